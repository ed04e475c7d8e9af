// A key-value store of the app's preferences: JSON values (strings and dictionaries in
// practice) per key. A store made on a path loads the file once and rewrites it
// atomically after every change, mode 0600; an in-memory store keeps nothing. The
// standard store lives in "<data root>/Preferences/<bundle identifier>.json" and can be
// replaced by tests. Thread-safe.
#ifndef LEXORA_PLATFORM_USER_DEFAULTS_H_
#define LEXORA_PLATFORM_USER_DEFAULTS_H_

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "nlohmann/json.hpp"
#include "platform/error.h"

namespace lexora::platform {

class UserDefaults {
 public:
  static std::shared_ptr<UserDefaults> Standard();
  // nullptr restores the file-backed standard store.
  static void SetStandardForTesting(std::shared_ptr<UserDefaults> defaults);

  static std::shared_ptr<UserDefaults> InMemory();
  // A file that is missing or not a JSON object starts an empty store (and is replaced
  // at the first change).
  static std::shared_ptr<UserDefaults> AtPath(std::string path);

  std::optional<nlohmann::json> ObjectForKey(const std::string& key) const;
  // The value when it is a string (or a dictionary), else std::nullopt.
  std::optional<std::string> StringForKey(const std::string& key) const;
  std::optional<nlohmann::json> DictionaryForKey(const std::string& key) const;

  // Storing std::nullopt removes the key.
  void SetObject(const std::string& key, std::optional<nlohmann::json> value);
  void SetString(const std::string& key, std::optional<std::string> value);
  void RemoveObject(const std::string& key) { SetObject(key, std::nullopt); }

  // The error of the last failed write, if any.
  ErrorPtr last_write_error() const;

 private:
  explicit UserDefaults(std::string path);
  void PersistLocked();

  const std::string path_;  // empty: in memory
  mutable std::mutex mu_;
  std::map<std::string, nlohmann::json> values_;
  ErrorPtr last_write_error_;
};

}  // namespace lexora::platform

#endif  // LEXORA_PLATFORM_USER_DEFAULTS_H_
