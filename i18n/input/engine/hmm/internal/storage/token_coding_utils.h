// Conversions between token values and the key strings dictionaries are keyed by, lookups
// of single tokens through either kind of token dictionary iterator, and the token
// category of enrolled data. They work on any token dictionary, the merged one included.
//
// Thread safety: the functions keep no state; an iterator serves one caller at a time.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_CODING_UTILS_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_CODING_UTILS_H_

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/input/engine/formats/dictionary_setting.pb.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"

namespace z18a_vuvir::engine::hmm {

// Whether lookups that take no reverse argument push token strings reversed; true unless
// changed.
extern std::atomic<bool> uses_reverse_token_dict;

// The message's fields 1 and 2, in that order.
DictionaryIteratorOptions GetDictionaryIteratorOptions(
    const proto::DictionaryIteratorOptions& options);

namespace token_coding_utils {

// The token strings of the range, in its order.
template <typename It>
void EncodeTokenValues(It first, It last, std::string* key) {
  key->clear();
  for (; first != last; ++first) key->append(first->text);
}

// The values' strings in span order when `in_span_order`, else last value first.
void EncodeReversedTokenValuesToKeyString(std::span<const TokenValue> values, bool in_span_order,
                                          std::string* key);

// The tokens of the key through the dictionary's own category, their characters reversed
// back when the dictionary stores them reversed, in reverse order when `reverse_order`.
// False, with both vectors emptied, when the key does not decode to its end.
bool DecodeTokensFromKeyString(const TokenDictionaryInterface* dict, std::string_view key,
                               bool reverse_order, std::vector<std::string>* tokens,
                               std::vector<int>* language_ids);

// The source tokens' values, last token first (values[0] is the last token's); false at
// the first token not found, the values of the later tokens already filled.
bool GetReversedTokenValuesFromSourceTokens(const TokenDictionaryInterface* dict,
                                            bool reverse_strings,
                                            std::span<const std::string> tokens,
                                            std::span<const int> language_ids,
                                            std::vector<TokenValue>* values);
bool GetReversedTokenValuesFromSourceTokens(TokenDictionaryIterator* it, bool reverse_strings,
                                            std::span<const std::string> tokens,
                                            std::span<const int> language_ids,
                                            std::vector<TokenValue>* values);
bool GetReversedTokenValuesFromSourceTokens(TokenDictionaryBFSIterator* it, bool reverse_strings,
                                            std::span<const std::string> tokens,
                                            std::span<const int> language_ids,
                                            std::vector<TokenValue>* values);

// One target value per character of the target, last character first.
bool GetReversedTokenValuesFromTargetString(const TokenDictionaryInterface* dict,
                                            std::string_view target,
                                            std::vector<TokenValue>* values);
bool GetReversedTokenValuesFromTargetString(TokenDictionaryIterator* it, std::string_view target,
                                            std::vector<TokenValue>* values);
bool GetReversedTokenValuesFromTargetString(TokenDictionaryBFSIterator* it,
                                            std::string_view target,
                                            std::vector<TokenValue>* values);

void ResetTokenDictIterator(TokenDictionaryIterator* it);
void ResetTokenDictIterator(TokenDictionaryBFSIterator* it);

}  // namespace token_coding_utils

namespace token_dict_utils {

// Looks one token up (reversed first when `reverse_string`) with any category; a token
// not found is logged and leaves the iterator reset. `value` may be null.
bool GetTokenValue(TokenDictionaryIterator* it, std::string_view token, bool reverse_string,
                   int language, bool is_source, TokenValue* value);
bool GetTokenValue(TokenDictionaryBFSIterator* it, std::string_view token, bool reverse_string,
                   int language, bool is_source, TokenValue* value);
// The same, reversed as uses_reverse_token_dict says.
bool GetTokenValue(TokenDictionaryIterator* it, std::string_view token, int language,
                   bool is_source, TokenValue* value);
bool GetTokenValue(TokenDictionaryBFSIterator* it, std::string_view token, int language,
                   bool is_source, TokenValue* value);

// The id of a source token the dictionary holds. A token it lacks is logged and gives 0:
// package data must not stop the process.
uint64_t GetTokenIdOrDie(TokenDictionaryIterator* it, std::string_view token);

}  // namespace token_dict_utils

namespace token_category {

// The token category of the data under the id: a dictionary's supported category or a
// token dictionary's category; -2 for other data or none.
int GetTokenCategory(const std::string& data_id, DataManagerInterface* data_manager);

}  // namespace token_category

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_CODING_UTILS_H_
