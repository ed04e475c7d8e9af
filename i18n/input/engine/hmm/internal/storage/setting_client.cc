/*
 * Keeps one component's copies of its settings in step with a shared manager. Construction only
 * records the ids and types; a refresh then fetches holders, compares their texts with the held
 * ones and reports the differences to the delegate. Each entry owns at most one reference, which a
 * refresh swaps for a fresh one and the destructor drops.
 */
#include "i18n/input/engine/hmm/internal/storage/setting_client.h"

namespace z18a_vuvir::engine::hmm {
namespace {

// What a client compares when it holds nothing for a type.
const std::string& EmptySettingText() {
  static const std::string* empty = new std::string;
  return *empty;
}

// A missing setting and a present but empty one both read as empty text, so a step from one to the
// other is not reported.
const std::string& SettingTextOf(const SettingHolder* holder) {
  return holder == nullptr || holder->get() == nullptr ? EmptySettingText() : *holder->get();
}

}  // namespace

SettingClient::SettingClient(SettingManagerInterface* setting_manager,
                             const std::string& engine_id, const std::string& user_id,
                             const proto::SettingType* types, int count,
                             SettingDelegate* delegate)
    : SettingClient(setting_manager, engine_id, user_id, std::string(), types, count,
                    delegate) {}

SettingClient::SettingClient(SettingManagerInterface* setting_manager,
                             const std::string& engine_id, const std::string& user_id,
                             const std::string& setting_version,
                             const proto::SettingType* types, int count,
                             SettingDelegate* delegate)
    : setting_manager_(setting_manager),
      versioned_engine_id_(
          SettingManagerInterface::GetVersionedEngineID(engine_id, setting_version)),
      user_id_(user_id),
      delegate_(delegate) {
  for (int i = 0; i < count; ++i) settings_.push_back(Entry{types[i]});
}

SettingClient::~SettingClient() {
  for (Entry& entry : settings_) {
    if (entry.holder != nullptr) entry.holder->DecRef();
  }
}

// The held copies belong to the previous user and need not be tagged, so an unforced refresh could
// skip them.
bool SettingClient::ResetUserId(const std::string& user_id) {
  if (user_id != user_id_) user_id_ = user_id;
  return Refresh(/*force=*/true);
}

bool SettingClient::RefreshSetting() { return Refresh(/*force=*/false); }

bool SettingClient::Refresh(bool force) {
  bool changed_any = false;
  for (Entry& entry : settings_) {
    if (!force && entry.holder != nullptr && entry.holder->tag() != 1) continue;
    SettingHolder* fresh =
        setting_manager_->RefAndGetSetting(versioned_engine_id_, user_id_, entry.type);
    // The texts are compared before the old reference goes, since DecRef may free the old one.
    const bool changed = SettingTextOf(fresh) != SettingTextOf(entry.holder);
    if (entry.holder != nullptr) entry.holder->DecRef();
    entry.holder = fresh;
    if (changed) {
      // The entry already holds the fresh text, so GetSetting called from the delegate agrees with
      // this report.
      if (delegate_ != nullptr) delegate_->OnSettingChanged(entry.type, SettingTextOf(fresh));
      changed_any = true;
    }
  }
  if (changed_any && delegate_ != nullptr) delegate_->AfterSettingsChanged();
  return changed_any;
}

const std::string* SettingClient::GetSetting(proto::SettingType type) const {
  SettingHolder* holder = FindSettingPtr(type);
  return holder == nullptr ? nullptr : holder->get();
}

// No reference is added for the caller; the holder stays the client's and may go at the next
// refresh.
SettingHolder* SettingClient::FindSettingPtr(proto::SettingType type) const {
  for (const Entry& entry : settings_) {
    if (entry.type == type) return entry.holder;
  }
  return nullptr;
}

}  // namespace z18a_vuvir::engine::hmm
