// A component's subscription to its settings: one engine id, one user id and a fixed list
// of setting types in a shared SettingManagerInterface. The client holds a reference on
// the current bytes of each type; a refresh fetches again the types whose copy the manager
// tagged (or that hold nothing), and tells the delegate which texts changed, in
// subscription order, then AfterSettingsChanged.
//
// Thread safety: none of its own; a client is used by its owner's thread. Clients of
// different engines may refresh concurrently against one manager.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_SETTING_CLIENT_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_SETTING_CLIENT_H_

#include <string>
#include <vector>

#include "i18n/input/engine/formats/setting_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"

namespace z18a_vuvir::engine::hmm {

class SettingDelegate {
 public:
  virtual ~SettingDelegate() = default;
  // The serialised setting of `type` changed; empty text when it disappeared.
  virtual void OnSettingChanged(proto::SettingType type, const std::string& setting) = 0;
  // After the last OnSettingChanged of one refresh.
  virtual void AfterSettingsChanged() {}
};

class SettingClient {
 public:
  // Records the subscription only; nothing is fetched before the first refresh. The
  // manager and the delegate are not owned and must outlive the client.
  SettingClient(SettingManagerInterface* setting_manager, const std::string& engine_id,
                const std::string& user_id, const proto::SettingType* types, int count,
                SettingDelegate* delegate);
  SettingClient(SettingManagerInterface* setting_manager, const std::string& engine_id,
                const std::string& user_id, const std::string& setting_version,
                const proto::SettingType* types, int count, SettingDelegate* delegate);
  SettingClient(const SettingClient&) = delete;
  SettingClient& operator=(const SettingClient&) = delete;
  // Releases every held setting.
  virtual ~SettingClient();

  // Stores a different user id; refreshes with forcing in both cases.
  virtual bool ResetUserId(const std::string& user_id);
  // Fetches the types that hold nothing or whose holder is tagged; true when some text
  // changed (the delegate has then heard of it).
  virtual bool RefreshSetting();

  // The held bytes of the type; null when it is not subscribed or nothing is held.
  const std::string* GetSetting(proto::SettingType type) const;
  SettingHolder* FindSettingPtr(proto::SettingType type) const;

  const std::string& versioned_engine_id() const { return versioned_engine_id_; }
  const std::string& user_id() const { return user_id_; }

 private:
  struct Entry {
    proto::SettingType type;
    SettingHolder* holder = nullptr;  // one reference, or none
  };

  bool Refresh(bool force);

  SettingManagerInterface* setting_manager_;
  std::string versioned_engine_id_;
  std::string user_id_;
  std::vector<Entry> settings_;
  SettingDelegate* delegate_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_SETTING_CLIENT_H_
