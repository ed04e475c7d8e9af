/*
 * Remembers in user defaults which model was incompatible and under which app version.
 * saveIncompatibleModelInfo writes two entries per context and model name, a dictionary with the
 * hash and a plain string with the version, and the two getters each read one of them back. Savers
 * and getters share userDefaultsKeyForModelInfo, so changing its format makes entries already
 * stored unreachable.
 */
#include "model_download/lxk_model_preferences_manager.h"

#include <mutex>

#include "model_download/lxk_format.h"
#include "model_download/lxk_log.h"
#include "platform/bundle.h"

namespace lexora {
namespace {

constexpr char kIncompatibleModelEntry[] = "incompatible_model";
constexpr char kPreviousAppVersionEntry[] = "previous_app_version";
constexpr char kHashKey[] = "hash";

std::string ContextName(const std::shared_ptr<LXKContext>& context) {
  // Calls without a context all share this literal name, and so the same keys for a given model.
  return context != nullptr ? context->name() : "(null)";
}

}  // namespace

std::shared_ptr<LXKModelPreferencesManager> LXKModelPreferencesManager::sharedManager() {
  static std::once_flag once;
  static std::shared_ptr<LXKModelPreferencesManager>* shared = nullptr;
  // Threads that arrive during the first call wait until the pointer is set, so the dereference
  // below doesn't see null.
  std::call_once(once, [] {
    shared = new std::shared_ptr<LXKModelPreferencesManager>(
        initWithUserDefaults(platform::UserDefaults::Standard()));
  });
  return *shared;
}

std::shared_ptr<LXKModelPreferencesManager> LXKModelPreferencesManager::initWithUserDefaults(
    std::shared_ptr<platform::UserDefaults> user_defaults) {
  return std::shared_ptr<LXKModelPreferencesManager>(
      new LXKModelPreferencesManager(std::move(user_defaults)));
}

std::string LXKModelPreferencesManager::userDefaultsKeyForModelInfo(
    const LXKRemoteModelInfo& info, const std::shared_ptr<LXKContext>& context,
    const std::string& name) {
  // The hash isn't part of the key, so saving another hash for the same context and model name
  // replaces the earlier record. Context "main", model "m1" and entry "incompatible_model" give a
  // key ending in "main.m1.incompatible_model".
  return LXKStringWithFormat("com.corvane.emberly.ml.cloud.%@.%@.%@", ContextName(context),
                             info.name(), name);
}

void LXKModelPreferencesManager::saveIncompatibleModelInfo(
    const LXKRemoteModelInfo& info, const std::shared_ptr<LXKContext>& context) {
  const std::string app_version = LXKModelDownloadUtilities::appVersion();
  // Nothing is written in this case, so an earlier record for the model stays as it was.
  if (info.sha256Hash().empty() || info.name().empty() || app_version.empty()) {
    LXKLog(LXKLogLevelWarning, 3000,
           "Invalid model info: (ModelHash: %@, ModelName: %@, AppVersion: %@).",
           info.sha256Hash(), info.name(), app_version);
    return;
  }
  LXKLog(LXKLogLevelWarning, 3001,
         "Saving an incompatible model with hash: %@, name: %@, app version: %@.",
         info.sha256Hash(), info.name(), app_version);
  user_defaults_->SetObject(
      userDefaultsKeyForModelInfo(info, context, kIncompatibleModelEntry),
      nlohmann::json{{kHashKey, info.sha256Hash()},
                     {"name", info.name()},
                     {"app_version", app_version}});
  // The dictionary above holds the version too, but appVersionForIncompatibleModelInfo reads this
  // separate entry, so both writes are needed.
  saveAppVersion(app_version, info, context);
}

std::optional<std::string> LXKModelPreferencesManager::modelHashForIncompatibleModelInfo(
    const LXKRemoteModelInfo& info, const std::shared_ptr<LXKContext>& context) const {
  auto record = user_defaults_->DictionaryForKey(
      userDefaultsKeyForModelInfo(info, context, kIncompatibleModelEntry));
  if (!record.has_value()) return std::nullopt;
  auto it = record->find(kHashKey);
  // A record whose hash is absent or not a string reads the same as no record.
  if (it == record->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<std::string> LXKModelPreferencesManager::appVersionForIncompatibleModelInfo(
    const LXKRemoteModelInfo& info, const std::shared_ptr<LXKContext>& context) const {
  return user_defaults_->StringForKey(
      userDefaultsKeyForModelInfo(info, context, kPreviousAppVersionEntry));
}

void LXKModelPreferencesManager::saveAppVersion(const std::string& app_version,
                                                const LXKRemoteModelInfo& info,
                                                const std::shared_ptr<LXKContext>& context) {
  user_defaults_->SetString(userDefaultsKeyForModelInfo(info, context, kPreviousAppVersionEntry),
                            app_version);
}

// Falls back from the bundle version to the short version to the numeric one, treating an empty
// string as missing. An empty bundle version with a short version of "2.1" gives "2.1"; with
// neither, a numeric version of 7 gives "7".
std::string LXKModelDownloadUtilities::appVersion() {
  const platform::Bundle& bundle = platform::Bundle::Main();
  if (auto version = bundle.InfoValue(platform::kBundleVersionKey);
      version.has_value() && !version->empty()) {
    return *version;
  }
  if (auto version = bundle.InfoValue(platform::kBundleShortVersionKey);
      version.has_value() && !version->empty()) {
    return *version;
  }
  return LXKStringWithFormat("%u", bundle.numeric_version());
}

}  // namespace lexora
