/*
 * Loads the token dictionaries that a serialized setting names and answers lookups over them as
 * one. A changed setting arrives through OnSettingChanged, and a superseded dictionary is noticed
 * by RefreshTokenDictionaryDataIfObsoleted; both lead to ReloadTokenDictionaryData, which drops
 * what is held and rebuilds the map, the iterator options and the summary category, language and
 * reversal. Value lookups then go through GetTokenDictionary to a single dictionary, while
 * iterators and key decoding run over the map in key order.
 */
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_manager.h"

#include <utility>

#include "base/logging.h"
#include "i18n/input/engine/formats/dictionary_setting.pb.h"
#include "i18n/input/engine/hmm/internal/storage/merged_token_dictionary_iterators.h"
#include "i18n/input/engine/hmm/internal/storage/token_coding_utils.h"

namespace z18a_vuvir::engine::hmm {
namespace {

// One type per array, matching the count of 1 the constructor passes; a longer list needs that
// count changed too.
constexpr proto::SettingType kBackwardSetting[] = {proto::TOKEN_DICTIONARY_DATA_SETTING};
constexpr proto::SettingType kForwardSetting[] = {proto::FORWARD_TOKEN_DICTIONARY_DATA_SETTING};

}  // namespace

// The array picked here must agree with setting_type(), or OnSettingChanged would ignore the very
// setting the client follows.
TokenDictionaryManager::TokenDictionaryManager(DataManagerInterface* data_manager,
                                               SettingManagerInterface* setting_manager,
                                               const std::string& engine_id,
                                               const std::string& user_id, bool forward_order)
    : engine_id_(engine_id),
      user_id_(user_id),
      forward_order_(forward_order),
      data_manager_(data_manager),
      setting_client_(setting_manager, engine_id, user_id,
                      forward_order ? kForwardSetting : kBackwardSetting, 1, this) {}

proto::SettingType TokenDictionaryManager::setting_type() const {
  return forward_order_ ? proto::FORWARD_TOKEN_DICTIONARY_DATA_SETTING
                        : proto::TOKEN_DICTIONARY_DATA_SETTING;
}

void TokenDictionaryManager::OnSettingChanged(proto::SettingType type,
                                              const std::string& setting) {
  if (type == setting_type()) ReloadTokenDictionaryData(setting);
}

bool TokenDictionaryManager::RefreshData() {
  // A changed setting has already reloaded every dictionary, so the obsolescence check is needed
  // just when the setting stayed the same.
  if (setting_client_.RefreshSetting()) return true;
  return RefreshTokenDictionaryDataIfObsoleted();
}

bool TokenDictionaryManager::ResetUserId(const std::string& user_id) {
  user_id_ = user_id;
  setting_client_.ResetUserId(user_id);
  // The result tells whether an obsolete dictionary forced a reload, not whether the new user's
  // setting differs.
  return RefreshTokenDictionaryDataIfObsoleted();
}

bool TokenDictionaryManager::RefreshTokenDictionaryDataIfObsoleted() {
  for (const auto& [key, handle] : dictionaries_) {
    // Tag 1 marks a holder whose data has been superseded, as happens when its id is enrolled
    // again.
    if (handle.handle()->tag() != 1) continue;
    const std::string* setting = setting_client_.GetSetting(setting_type());
    if (setting == nullptr) {
      LX_LOG(ERROR) << "Unable to get token dictionary data setting.";
      // The old dictionaries stay in place and go on serving.
      return false;
    }
    // The reload replaces the map this loop walks: copy the text and stop here.
    const std::string text = *setting;
    ReloadTokenDictionaryData(text);
    return true;
  }
  return false;
}

// Both containers go together: the options are keyed by dictionary address, and a stale address
// could match a dictionary loaded later.
void TokenDictionaryManager::ReleaseTokenDictionaries() {
  dictionaries_.clear();
  iterator_options_.clear();
}

TokenDictionaryManager::DictionaryHandle TokenDictionaryManager::RefTokenDictionary(
    const std::string& data_id) const {
  DataModelHolder* holder = data_manager_->RefAndGetDataModel(data_id);
  // A model of another kind under the id is as unusable as none.
  if (holder != nullptr && dynamic_cast<TokenDictionaryInterface*>(holder->get()) == nullptr) {
    // The reference taken above is given back here, or else passes to the returned handle; a path
    // doing neither would leak the holder.
    holder->DecRef();
    holder = nullptr;
  }
  return DictionaryHandle(holder);
}

void TokenDictionaryManager::ReloadTokenDictionaryData(const std::string& setting) {
  // Released before parsing, so text that does not parse leaves the manager with no dictionaries
  // rather than the old ones.
  ReleaseTokenDictionaries();
  proto::TokenDictionaryDataSetting parsed;
  if (!parsed.ParseFromString(setting)) {
    LX_LOG(ERROR) << "Unable to parse dictionary setting string.";
    return;
  }
  for (const proto::DictionaryIteratorOptions& options : parsed.iterator_options()) {
    const DictionaryHandle handle = RefTokenDictionary(options.data_id());
    if (!handle) {
      LX_LOG(ERROR) << "Unknown token dictionary data id (in dict iter options) : "
                    << options.data_id();
      continue;
    }
    // GetBFSIterator finds these options by the same address. A repeated id keeps its last
    // options.
    iterator_options_[handle.get()] = GetDictionaryIteratorOptions(options);
  }
  if (parsed.token_dictionary_id().empty()) {
    category_ = kUnloadedCategory;
    language_ = TokenValue::kUnknownLanguage;
    return;
  }
  // Two "nothing seen yet" marks: kUnloadedCategory for the category, since -1 there means mixed,
  // and -1 for the language. Pairs (1, 3) and (1, 5) end as category 1 and unknown language; (1,
  // 3) and (2, 3) end as category -1 and language 3.
  int category = kUnloadedCategory;
  int language = -1;
  for (const std::string& data_id : parsed.token_dictionary_id()) {
    DictionaryHandle handle = RefTokenDictionary(data_id);
    if (!handle) {
      LX_LOG(ERROR) << "Unknown token dictionary data id : " << data_id;
      continue;
    }
    // Read before the handle is moved into the map, since the merging below still needs both.
    const int c = handle->GetCategory();
    const int l = handle->GetLanguage();
    // A second dictionary under a taken (category, language) is not used.
    dictionaries_.emplace(std::make_pair(c, l), std::move(handle));
    if (category == kUnloadedCategory) {
      category = c;
    } else if (category != c) {
      category = -1;
    }
    if (language == -1) {
      language = l;
    } else if (language != l) {
      language = TokenValue::kUnknownLanguage;
    }
  }
  category_ = category;
  // -1 is left over when no listed id gave a dictionary.
  language_ = language == -1 ? TokenValue::kUnknownLanguage : language;
  if (dictionaries_.empty()) return;
  // The lowest (category, language) pair decides the reversal, whatever the order in the setting.
  // A dictionary that disagrees is logged but stays in use.
  auto it = dictionaries_.begin();
  token_string_reversed_ = it->second->IsTokenStringReversed();
  for (++it; it != dictionaries_.end(); ++it) {
    if (it->second->IsTokenStringReversed() != token_string_reversed_) {
      LX_LOG(ERROR) << "All underlying token dictionaries must have the same"
                       " IsUsingReversedToken setting.";
    }
  }
}

std::vector<const proto::TokenDictionaryMetaData*>
TokenDictionaryManager::GetTokenDictionaryMetaDatas() const {
  std::vector<const proto::TokenDictionaryMetaData*> meta_datas;
  for (const auto& [key, handle] : dictionaries_) {
    if (const proto::TokenDictionaryMetaData* meta = handle->GetTokenDictionaryMetaData()) {
      meta_datas.push_back(meta);
    }
  }
  return meta_datas;
}

const TokenDictionaryInterface* TokenDictionaryManager::GetTokenDictionary(
    const TokenValue& value) const {
  const int category = value.category();
  // For these codes the language is ignored: the first dictionary of the category with a
  // non-negative language serves. With (1, 3) and (2, 5) loaded, an unknown of category 2 and
  // language 9 goes to (2, 5).
  if ((value.token_code & (token_id::kLiteralBit | token_id::kUnknownBit)) != 0) {
    for (const auto& [key, handle] : dictionaries_) {
      if (key.first == category && key.second >= 0) return handle.get();
    }
    return nullptr;
  }
  // An ordinary code means something just within its own dictionary, so the pair must match
  // exactly, with no fallback to another language.
  auto it = dictionaries_.find({category, value.language});
  return it == dictionaries_.end() ? nullptr : it->second.get();
}

bool TokenDictionaryManager::UpdateEncodedString(TokenValue* value) const {
  const TokenDictionaryInterface* dictionary = GetTokenDictionary(*value);
  return dictionary != nullptr && dictionary->UpdateEncodedString(value);
}

bool TokenDictionaryManager::GetToken(const TokenValue& value, std::string* token) const {
  const TokenDictionaryInterface* dictionary = GetTokenDictionary(value);
  return dictionary != nullptr && dictionary->GetToken(value, token);
}

bool TokenDictionaryManager::GetTokenStringsFromEncodedString(
    int category, std::string_view encoded, int* position, std::vector<std::string>* tokens,
    std::vector<int>* language_ids) const {
  // Both numbers are summaries from GetCategory, not the category of one dictionary; the position
  // is left alone.
  if (category == -1 || category == kUnloadedCategory) return false;
  // A dictionary may decode part of the text, move the position and return false, leaving the rest
  // to another. Passes repeat while the position moves; one that moves nothing ends the loop,
  // which would otherwise run forever. Tokens already appended are not taken back here.
  for (;;) {
    const int start = *position;
    for (const auto& [key, handle] : dictionaries_) {
      if (handle->GetCategory() != category) continue;
      if (handle->GetTokenStringsFromEncodedString(category, encoded, position, tokens,
                                                   language_ids)) {
        return true;
      }
    }
    if (*position == start) return false;
  }
}

TokenDictionaryIterator* TokenDictionaryManager::GetIterator() const {
  auto* merged = new ManagerIterator();
  for (const auto& [key, handle] : dictionaries_) {
    if (TokenDictionaryIterator* iterator = handle->GetIterator()) {
      merged->AddIterator(iterator, key.first, key.second);
    }
  }
  merged->Reset();
  if (merged->empty()) {
    // With no sub-iterators the caller gets null instead of an iterator that yields nothing.
    merged->Destroy();
    return nullptr;
  }
  return merged;
}

TokenDictionaryBFSIterator* TokenDictionaryManager::GetBFSIterator() const {
  // The order here sets the index that a merged status id carries from bit 48 up, so the third
  // entry has index 2.
  std::vector<BFSMergedIterator::Entry> iterators;
  for (const auto& [key, handle] : dictionaries_) {
    auto options = iterator_options_.find(handle.get());
    TokenDictionaryBFSIterator* iterator = options != iterator_options_.end()
                                               ? handle->GetBFSIterator(options->second)
                                               : handle->GetBFSIterator();
    if (iterator != nullptr) iterators.push_back({iterator, key.first, key.second});
  }
  if (iterators.empty()) return nullptr;
  return new BFSMergedIterator(std::move(iterators));
}

}  // namespace z18a_vuvir::engine::hmm
