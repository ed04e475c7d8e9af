// An engine's token dictionaries, named by its token-dictionary data setting, merged into
// one TokenDictionaryInterface: kept in (category, language) order, a token value routed
// to the dictionary that owns it, merged depth-first and breadth-first iterators over all.
// One manager follows the token-dictionary setting, another (forward order) the
// forward-order one.
//
// Thread safety: none; the owner calls it from one thread at a time. The dictionaries are
// shared with the data manager and other engines through counted holders. Iterators must
// be destroyed before the manager reloads.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_DICTIONARY_MANAGER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_DICTIONARY_MANAGER_H_

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "i18n/input/engine/formats/setting_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/setting_client.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"

namespace z18a_vuvir::engine::hmm {

class TokenDictionaryManager : public SettingDelegate, public TokenDictionaryInterface {
 public:
  using DictionaryHandle = refcount::ReffedBasePtr<DataModelHolder, TokenDictionaryInterface>;

  // The managers are not owned and must outlive this one. Nothing is loaded before the
  // first RefreshData.
  TokenDictionaryManager(DataManagerInterface* data_manager,
                         SettingManagerInterface* setting_manager, const std::string& engine_id,
                         const std::string& user_id, bool forward_order);

  void OnSettingChanged(proto::SettingType type, const std::string& setting) override;
  // True when the setting changed (and the manager reloaded); otherwise whether a held
  // dictionary was obsolete and the manager reloaded.
  bool RefreshData();
  bool ResetUserId(const std::string& user_id);
  bool RefreshTokenDictionaryDataIfObsoleted();
  void ReleaseTokenDictionaries();
  // The non-null metadata of the dictionaries, in dictionary order.
  std::vector<const proto::TokenDictionaryMetaData*> GetTokenDictionaryMetaDatas() const;
  // The dictionary that owns the value, or null.
  const TokenDictionaryInterface* GetTokenDictionary(const TokenValue& value) const;

  std::string GetClassName() const override { return "TokenDictionaryManager"; }
  // The manager stores nothing.
  bool Persist(StoragePersisterInterface* /*persister*/) const override { return false; }
  size_t GetSerializedSizeInBytes() const override { return 0; }
  // The common category, -1 when the dictionaries differ, -2 when there is none.
  int GetCategory() const override { return category_; }
  // The common language, 26 when they differ or there is none.
  int GetLanguage() const override { return language_; }
  // Null when no dictionary gives an iterator; the caller ends it with Destroy().
  TokenDictionaryIterator* GetIterator() const override;
  TokenDictionaryBFSIterator* GetBFSIterator() const override;
  bool UpdateEncodedString(TokenValue* value) const override;
  bool GetToken(const TokenValue& value, std::string* token) const override;
  // Passes over the dictionaries of the category, in order, while they move the position;
  // false for category -1 or -2.
  bool GetTokenStringsFromEncodedString(int category, std::string_view encoded, int* position,
                                        std::vector<std::string>* tokens,
                                        std::vector<int>* language_ids) const override;
  bool IsTokenStringReversed() const override { return token_string_reversed_; }

  using TokenDictionaryInterface::GetBFSIterator;

 private:
  proto::SettingType setting_type() const;
  void ReloadTokenDictionaryData(const std::string& setting);
  // The id's token dictionary with a reference, or an empty handle.
  DictionaryHandle RefTokenDictionary(const std::string& data_id) const;

  std::string engine_id_;
  std::string user_id_;
  bool forward_order_;
  DataManagerInterface* data_manager_;
  SettingClient setting_client_;
  int category_ = kUnloadedCategory;
  int language_ = TokenValue::kUnknownLanguage;
  bool token_string_reversed_ = true;
  std::map<std::pair<int, int>, DictionaryHandle> dictionaries_;
  absl::flat_hash_map<const TokenDictionaryInterface*, DictionaryIteratorOptions>
      iterator_options_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_DICTIONARY_MANAGER_H_
