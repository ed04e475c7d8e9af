/*
 * Stores setting bytes in one hash map keyed by engine id, user id and type, and hands them out as
 * counted holders. Enrolling and withdrawing end in StoreLocked or WithdrawLocked, which tag the
 * outgoing holder so that clients know to fetch again, then drop the manager's own reference. The
 * version variants only build the versioned id and call the plain operation. The mutex guards the
 * map, while the reference count keeps a holder alive for readers after it has left the map.
 */
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"

#include <memory>
#include <vector>

#include "base/logging.h"
#include "i18n/input/engine/formats/scheme_tables.h"
#include "i18n/input/engine/formats/setting_scheme.pb.h"

namespace z18a_vuvir::engine::hmm {

bool SettingManagerInterface::IsSettingVersionEnrolled(const std::string& engine_id,
                                                       const std::string& user_id,
                                                       const std::string& version,
                                                       int type) const {
  return IsSettingEnrolled(GetVersionedEngineID(engine_id, version), user_id, type);
}

bool SettingManagerInterface::WithdrawSettingVersion(const std::string& engine_id,
                                                     const std::string& user_id,
                                                     const std::string& version, int type) {
  return WithdrawSetting(GetVersionedEngineID(engine_id, version), user_id, type);
}

SettingHolder* SettingManagerInterface::RefAndGetSettingVersion(const std::string& engine_id,
                                                                const std::string& user_id,
                                                                const std::string& version,
                                                                int type) {
  return RefAndGetSetting(GetVersionedEngineID(engine_id, version), user_id, type);
}

std::string SettingManagerInterface::GetVersionedEngineID(const std::string& engine_id,
                                                          const std::string& version) {
  if (version.empty()) return engine_id;
  return engine_id + "#" + version;
}

SettingManager::~SettingManager() {
  absl::MutexLock lock(&mu_);
  for (auto& [key, holder] : settings_) holder->DecRef();
  settings_.clear();
}

void SettingManager::StoreLocked(Key key, const std::string& bytes) {
  // One lookup serves both cases: a new key gets a null slot, an existing key yields the holder to
  // be replaced.
  SettingHolder*& slot = settings_[std::move(key)];
  if (slot != nullptr) {
    // Clients that still hold the old bytes keep them until their next refresh.
    slot->set_tag(1);
    slot->DecRef();
  }
  slot = SettingHolder::Create(std::make_unique<std::string>(bytes));
}

void SettingManager::WithdrawLocked(const Key& key) {
  auto it = settings_.find(key);
  if (it == settings_.end()) return;
  // The tag is set before the release, because DecRef may free the holder when no client has a
  // reference.
  it->second->set_tag(1);
  it->second->DecRef();
  settings_.erase(it);
}

bool SettingManager::EnrollSetting(const std::string& engine_id, const std::string& user_id,
                                   int type, const std::string& bytes) {
  if (type == proto::UNKNOWN_SETTING_TYPE) return false;
  absl::MutexLock lock(&mu_);
  StoreLocked(Key({engine_id, user_id}, type), bytes);
  return true;
}

bool SettingManager::EnrollSettingScheme(const std::string& engine_id,
                                         const std::string& user_id,
                                         const std::string& scheme_bytes) {
  // Parsing comes before the lock and before any change, so a bad scheme leaves earlier settings
  // in place.
  proto::SettingScheme scheme;
  if (!scheme.ParseFromString(scheme_bytes)) {
    LX_LOG(ERROR) << "Parsing from setting scheme failed." << " (engine id " << engine_id
                  << ", " << scheme_bytes.size() << " bytes)";
    return false;
  }

  std::vector<std::string> targets;
  const std::string plain = GetVersionedEngineID(engine_id, "");
  const std::string& version = scheme.version_setting().version();
  // A version setting with an empty version counts as none. For "ko-en", version "2" gives
  // "ko-en#2" alone, or "ko-en" and "ko-en#2" when it is the default. The engine id comes from the
  // argument; the one inside the scheme is not consulted.
  if (!scheme.has_version_setting() || version.empty()) {
    targets.push_back(plain);
  } else {
    if (scheme.version_setting().is_default()) targets.push_back(plain);
    targets.push_back(GetVersionedEngineID(engine_id, version));
  }

  // One lock for the whole scheme, so that no reader sees it half applied.
  absl::MutexLock lock(&mu_);
  for (const std::string& target : targets) {
    for (const SchemeSetting& setting : SettingWalkOrder()) {
      Key key({target, user_id}, setting.type);
      if (const google::protobuf::MessageLite* field = setting.find(scheme)) {
        StoreLocked(std::move(key), field->SerializeAsString());
      } else {
        // A type the new scheme lacks must not survive from an earlier scheme under the same
        // target.
        WithdrawLocked(key);
      }
    }
  }
  return true;
}

bool SettingManager::IsSettingEnrolled(const std::string& engine_id,
                                       const std::string& user_id, int type) const {
  if (type == proto::UNKNOWN_SETTING_TYPE) return false;
  absl::MutexLock lock(&mu_);
  return settings_.contains(Key({engine_id, user_id}, type));
}

bool SettingManager::WithdrawSetting(const std::string& engine_id, const std::string& user_id,
                                     int type) {
  if (type == proto::UNKNOWN_SETTING_TYPE) return false;
  absl::MutexLock lock(&mu_);
  WithdrawLocked(Key({engine_id, user_id}, type));
  return true;
}

SettingHolder* SettingManager::RefAndGetSetting(const std::string& engine_id,
                                                const std::string& user_id, int type) {
  absl::MutexLock lock(&mu_);
  auto it = settings_.find(Key({engine_id, user_id}, type));
  // Only the user changes in the fallback: a miss under "ko-en#2" is not retried under "ko-en".
  if (it == settings_.end() && user_id != kDefaultUserId) {
    it = settings_.find(Key({engine_id, kDefaultUserId}, type));
  }
  if (it == settings_.end()) return nullptr;
  // The count is raised under the lock; otherwise another thread could replace the setting and
  // release the last reference after the lookup.
  it->second->IncRef();
  return it->second;
}

std::set<std::string> SettingManager::GetEnrolledEngineIds() const {
  absl::MutexLock lock(&mu_);
  std::set<std::string> ids;
  // The map is unordered and can hold many keys per engine id; the set sorts the ids and drops
  // repeats.
  for (const auto& [key, holder] : settings_) ids.insert(key.first.first);
  return ids;
}

}  // namespace z18a_vuvir::engine::hmm
