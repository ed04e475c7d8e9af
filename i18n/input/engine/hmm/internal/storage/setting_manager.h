// The input engine's registry of settings. A setting is the serialised bytes of one
// sub-message of a setting scheme, stored under (engine id, user id, setting type); the
// engine id is already versioned ("ko-en" or "ko-en#2.1"). Components read settings
// through setting clients, which hold a counted reference on the stored bytes and fetch
// again once the manager has tagged their copy as replaced or withdrawn.
//
// Thread safety: every public operation takes the manager's mutex for its whole duration;
// holders are released by clients without it. Several engines and threads may share one
// manager.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_SETTING_MANAGER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_SETTING_MANAGER_H_

#include <set>
#include <string>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/container/node_hash_map.h"
#include "absl/synchronization/mutex.h"
#include "i18n/input/engine/hmm/internal/storage/tagged_refcounted_ptr.h"

namespace z18a_vuvir::engine::hmm {

// A stored setting: the serialised sub-message.
using SettingHolder = TaggedRefcountedPtr<std::string>;

class SettingManagerInterface {
 public:
  virtual ~SettingManagerInterface() = default;

  // False, and nothing stored, for setting type 0; otherwise stores a copy of `bytes`,
  // replacing (and tagging) an older setting of the same key.
  virtual bool EnrollSetting(const std::string& engine_id, const std::string& user_id,
                             int type, const std::string& bytes) = 0;
  // Splits a serialised setting scheme into one setting per type under each target id of
  // its version setting. False, and nothing changed, when the bytes do not parse.
  virtual bool EnrollSettingScheme(const std::string& engine_id, const std::string& user_id,
                                   const std::string& scheme_bytes) = 0;
  // Whether a setting is stored under exactly this key (no default-user fallback).
  virtual bool IsSettingEnrolled(const std::string& engine_id, const std::string& user_id,
                                 int type) const = 0;
  bool IsSettingVersionEnrolled(const std::string& engine_id, const std::string& user_id,
                                const std::string& version, int type) const;
  // False for type 0; otherwise removes (and tags) the setting when present and returns
  // true either way.
  virtual bool WithdrawSetting(const std::string& engine_id, const std::string& user_id,
                               int type) = 0;
  bool WithdrawSettingVersion(const std::string& engine_id, const std::string& user_id,
                              const std::string& version, int type);
  // The holder with one more reference for the caller (released with DecRef), or null:
  // the setting of the key, else that of the same engine id and type under the default
  // user.
  virtual SettingHolder* RefAndGetSetting(const std::string& engine_id,
                                          const std::string& user_id, int type) = 0;
  SettingHolder* RefAndGetSettingVersion(const std::string& engine_id,
                                         const std::string& user_id,
                                         const std::string& version, int type);
  // The distinct (versioned) engine ids that have at least one setting, sorted.
  virtual std::set<std::string> GetEnrolledEngineIds() const = 0;

  // "id#version", or the bare id when the version is empty.
  static std::string GetVersionedEngineID(const std::string& engine_id,
                                          const std::string& version);
};

class SettingManager : public SettingManagerInterface {
 public:
  // The user whose settings serve every user that has none of its own.
  static constexpr char kDefaultUserId[] = "default_user";

  SettingManager() = default;
  SettingManager(const SettingManager&) = delete;
  SettingManager& operator=(const SettingManager&) = delete;
  // Drops the manager's reference on every holder; the tags are left as they are.
  ~SettingManager() override;

  bool EnrollSetting(const std::string& engine_id, const std::string& user_id, int type,
                     const std::string& bytes) override;
  bool EnrollSettingScheme(const std::string& engine_id, const std::string& user_id,
                           const std::string& scheme_bytes) override;
  bool IsSettingEnrolled(const std::string& engine_id, const std::string& user_id,
                         int type) const override;
  bool WithdrawSetting(const std::string& engine_id, const std::string& user_id,
                       int type) override;
  SettingHolder* RefAndGetSetting(const std::string& engine_id, const std::string& user_id,
                                  int type) override;
  std::set<std::string> GetEnrolledEngineIds() const override;

 private:
  using Key = std::pair<std::pair<std::string, std::string>, int>;

  void StoreLocked(Key key, const std::string& bytes) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);
  void WithdrawLocked(const Key& key) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mu_);

  mutable absl::Mutex mu_;
  absl::node_hash_map<Key, SettingHolder*> settings_ ABSL_GUARDED_BY(mu_);
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_SETTING_MANAGER_H_
