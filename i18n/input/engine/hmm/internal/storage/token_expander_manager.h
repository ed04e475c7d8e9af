// An engine's token expanders, named by its token-expander data setting, and one iterator
// over the combined expansions of a token for the expansion types a decoder asks for.
//
// Thread safety: none; the owner calls it from one thread at a time. The expanders are
// shared with the data manager and other engines through counted holders.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_EXPANDER_MANAGER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_EXPANDER_MANAGER_H_

#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "i18n/input/engine/formats/setting_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/setting_client.h"
#include "i18n/input/engine/hmm/internal/storage/token_expander.h"
#include "i18n/input/engine/hmm/internal/storage/token_value.h"

namespace z18a_vuvir::engine::hmm {

class TokenExpanderManager : public SettingDelegate {
 public:
  using ExpanderHandle = refcount::ReffedBasePtr<DataModelHolder, TokenExpanderInterface>;

  // Runs every expander of the requested types, in order, over the whole result set: each
  // applicable expander replaces a value by its expansions (scores add up; a value reached
  // twice keeps its best score).
  class ManagerIterator : public TokenExpanderInterface::Iterator {
   public:
    explicit ManagerIterator(std::vector<TokenExpanderInterface::Iterator*> iterators);
    ~ManagerIterator() override;

    bool Reset(const TokenValue& value) override;
    bool Get(TokenValue* value, float* score) const override;
    void Next() override;
    bool Done() const override;

   private:
    using Results = std::map<TokenValue, float, TokenValueComparator>;

    std::vector<TokenExpanderInterface::Iterator*> iterators_;  // owned
    Results results_;
    Results::const_iterator position_ = results_.end();
  };

  // The managers are not owned and must outlive this one. Nothing is loaded before the
  // first RefreshData.
  TokenExpanderManager(DataManagerInterface* data_manager,
                       SettingManagerInterface* setting_manager, const std::string& engine_id,
                       const std::string& user_id);

  void OnSettingChanged(proto::SettingType type, const std::string& setting) override;
  // Refreshes the setting, then reloads when a held expander has been made obsolete.
  void RefreshData();
  void ResetUserId(const std::string& user_id);
  // Drops every expander.
  void Reset() { expanders_.clear(); }

  // A new iterator (never null) owned by the caller and ended with Destroy(); a type
  // listed twice runs its expanders twice.
  ManagerIterator* GetIterator(std::span<const proto::TokenExpansionType> types) const;
  bool IsExpanderSupported(proto::TokenExpansionType type) const;

 private:
  void ReloadTokenExpansionData(const std::string& setting);
  void ReloadIfObsolete();

  std::map<proto::TokenExpansionType, std::vector<ExpanderHandle>> expanders_;
  DataManagerInterface* data_manager_;
  SettingClient setting_client_;
  std::string engine_id_;
  std::string user_id_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_EXPANDER_MANAGER_H_
