// The incompatible-model records of the user-defaults store, and the app version.
// Thread-safe (the store is).
#ifndef LEXORA_MODEL_DOWNLOAD_LXK_MODEL_PREFERENCES_MANAGER_H_
#define LEXORA_MODEL_DOWNLOAD_LXK_MODEL_PREFERENCES_MANAGER_H_

#include <memory>
#include <optional>
#include <string>

#include "model_download/lxk_context.h"
#include "model_download/lxk_remote_model.h"
#include "platform/user_defaults.h"

namespace lexora {

class LXKModelPreferencesManager {
 public:
  // One instance for the process, on the standard store at first use.
  static std::shared_ptr<LXKModelPreferencesManager> sharedManager();
  static std::shared_ptr<LXKModelPreferencesManager> initWithUserDefaults(
      std::shared_ptr<platform::UserDefaults> user_defaults);

  const std::shared_ptr<platform::UserDefaults>& userDefaults() const { return user_defaults_; }

  // "com.corvane.emberly.ml.cloud.<context name>.<info name>.<entry name>".
  static std::string userDefaultsKeyForModelInfo(const LXKRemoteModelInfo& info,
                                                 const std::shared_ptr<LXKContext>& context,
                                                 const std::string& name);

  // Stores nothing unless the hash, the name and the app version are all non-empty.
  void saveIncompatibleModelInfo(const LXKRemoteModelInfo& info,
                                 const std::shared_ptr<LXKContext>& context);
  std::optional<std::string> modelHashForIncompatibleModelInfo(
      const LXKRemoteModelInfo& info, const std::shared_ptr<LXKContext>& context) const;
  std::optional<std::string> appVersionForIncompatibleModelInfo(
      const LXKRemoteModelInfo& info, const std::shared_ptr<LXKContext>& context) const;
  void saveAppVersion(const std::string& app_version, const LXKRemoteModelInfo& info,
                      const std::shared_ptr<LXKContext>& context);

 private:
  explicit LXKModelPreferencesManager(std::shared_ptr<platform::UserDefaults> user_defaults)
      : user_defaults_(std::move(user_defaults)) {}

  std::shared_ptr<platform::UserDefaults> user_defaults_;
};

struct LXKModelDownloadUtilities {
  // "CFBundleVersion" of the app bundle, else "CFBundleShortVersionString", else the
  // numeric bundle version in decimal.
  static std::string appVersion();
};

}  // namespace lexora

#endif  // LEXORA_MODEL_DOWNLOAD_LXK_MODEL_PREFERENCES_MANAGER_H_
