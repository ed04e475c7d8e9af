/*
 * Keeps the preferences in a map and, for a store with a path, writes the whole map out as JSON at
 * each change. The file is read once, in AtPath(); later reads are answered from the map. The
 * typed getters go through ObjectForKey() and the setters through SetObject(), which persists
 * before it releases the lock, so the file is written in the order of the changes.
 */
#include "platform/user_defaults.h"

#include "base/logging.h"
#include "base/strings.h"
#include "platform/bundle.h"
#include "platform/files.h"

namespace lexora::platform {
namespace {

// The override wins while it is set. The file store is kept beside it, so clearing the override
// brings back the same object.
struct StandardState {
  std::mutex mu;
  std::shared_ptr<UserDefaults> override_store;
  std::shared_ptr<UserDefaults> file_store;
};

StandardState& GetStandardState() {
  static StandardState* state = new StandardState();
  return *state;
}

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::Standard() {
  StandardState& state = GetStandardState();
  std::lock_guard<std::mutex> lock(state.mu);
  if (state.override_store != nullptr) return state.override_store;
  // Made once and then shared: two stores on one path would each write out their own map and lose
  // the other's changes.
  if (state.file_store == nullptr) {
    const std::string dir = file::JoinPath(files::DataRoot(), "Preferences");
    std::string name = Bundle::Main().identifier();
    if (name.empty()) name = "lexora";
    state.file_store = AtPath(file::JoinPath(dir, name + ".json"));
  }
  return state.file_store;
}

void UserDefaults::SetStandardForTesting(std::shared_ptr<UserDefaults> defaults) {
  StandardState& state = GetStandardState();
  std::lock_guard<std::mutex> lock(state.mu);
  state.override_store = std::move(defaults);
}

std::shared_ptr<UserDefaults> UserDefaults::InMemory() {
  // The private constructor rules out std::make_shared. The empty path is what makes
  // PersistLocked() return early.
  return std::shared_ptr<UserDefaults>(new UserDefaults(""));
}

std::shared_ptr<UserDefaults> UserDefaults::AtPath(std::string path) {
  std::shared_ptr<UserDefaults> defaults(new UserDefaults(std::move(path)));
  ErrorPtr error;
  // Preferences are a few keys; a larger file, a link or a special file is none.
  constexpr uint64_t kMaxPreferencesBytes = 1 << 20;
  std::optional<std::string> contents =
      files::ReadBoundedFile(defaults->path_, kMaxPreferencesBytes, &error);
  // Having no contents is not an error for the caller: the store starts empty and
  // last_write_error_ stays unset.
  if (!contents.has_value()) return defaults;
  nlohmann::json parsed = nlohmann::json::parse(*contents, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, malformed text gives a discarded value, which is not an object, so it
  // takes the same branch as valid JSON such as [1].
  if (!parsed.is_object()) {
    LX_LOG(WARNING) << "Ignoring unreadable preferences file " << defaults->path_;
    return defaults;
  }
  // No lock is taken, since no other thread can have this store yet.
  for (auto it = parsed.begin(); it != parsed.end(); ++it) {
    defaults->values_[it.key()] = it.value();
  }
  return defaults;
}

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {}

std::optional<nlohmann::json> UserDefaults::ObjectForKey(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> UserDefaults::StringForKey(const std::string& key) const {
  std::optional<nlohmann::json> value = ObjectForKey(key);
  if (!value.has_value() || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<nlohmann::json> UserDefaults::DictionaryForKey(const std::string& key) const {
  std::optional<nlohmann::json> value = ObjectForKey(key);
  if (!value.has_value() || !value->is_object()) return std::nullopt;
  return value;
}

void UserDefaults::SetObject(const std::string& key, std::optional<nlohmann::json> value) {
  std::lock_guard<std::mutex> lock(mu_);
  // A JSON null erases the key just as std::nullopt does, so this method never stores a null.
  if (value.has_value() && !value->is_null()) {
    values_[key] = std::move(*value);
  } else {
    values_.erase(key);
  }
  PersistLocked();
}

void UserDefaults::SetString(const std::string& key, std::optional<std::string> value) {
  if (value.has_value()) {
    // Must not hold mu_ here, because SetObject() locks it.
    SetObject(key, nlohmann::json(std::move(*value)));
  } else {
    SetObject(key, std::nullopt);
  }
}

ErrorPtr UserDefaults::last_write_error() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_write_error_;
}

// REQUIRES: mu_ held. A failed write is logged and recorded, but the change stays in the map and
// goes out with the next successful write.
void UserDefaults::PersistLocked() {
  if (path_.empty()) return;
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [key, value] : values_) object[key] = value;
  ErrorPtr error = files::CreateDirectory(files::DirectoryName(path_), true);
  if (error == nullptr) error = files::WriteFileAtomically(path_, object.dump(2), 0600);
  if (error != nullptr) {
    LX_LOG(WARNING) << "Failed to write preferences: " << error->DebugString();
  }
  // Assigned after a success too, so a good write clears an earlier error.
  last_write_error_ = error;
}

}  // namespace lexora::platform
