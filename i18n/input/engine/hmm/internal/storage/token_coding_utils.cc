/*
 * Converts token strings to dictionary token values and encoded keys, and keys back to strings. A
 * call with a dictionary borrows a depth-first or breadth-first iterator, resets it, and looks up
 * the tokens one by one from last to first, which yields the values in reversed order. Each lookup
 * leaves the iterator ready for the next, so one iterator serves a whole sequence. A separate
 * function at the end finds the token category of a data item through the data manager.
 */
#include "i18n/input/engine/hmm/internal/storage/token_coding_utils.h"

#include <algorithm>

#include "base/logging.h"
#include "i18n/input/engine/hmm/public/dictionary_interface.h"
#include "i18n/input/engine/lib/string_utils.h"

namespace z18a_vuvir::engine::hmm {

// Default for the GetTokenValue overloads without a reverse_string argument, read anew at each
// call. It has to agree with how the dictionary in use stores its strings, or lookups search for
// the wrong spelling.
std::atomic<bool> uses_reverse_token_dict{true};

DictionaryIteratorOptions GetDictionaryIteratorOptions(
    const proto::DictionaryIteratorOptions& options) {
  DictionaryIteratorOptions result;
  result.accept_empty_input = options.field_1() ? 1 : 0;
  result.accept_duplicate_input = options.field_2() ? 1 : 0;
  return result;
}

namespace token_dict_utils {
namespace {

std::string LookupString(std::string_view token, bool reverse_string) {
  return reverse_string ? string_utils::ReverseUTF8String(token) : std::string(token);
}

void LogNotFound(std::string_view token, int language, bool is_source) {
  LX_LOG(WARNING) << "Failed to look up token: " << token << ", language: " << language
                  << ", is_source: " << is_source;
}

}  // namespace

// Pushes the token and a separator as one level, reads the value there and pops the level again. A
// null `value` makes this a plain existence test. Success keeps the levels the caller had pushed
// before, while a miss resets the iterator and drops them too.
bool GetTokenValue(TokenDictionaryIterator* it, std::string_view token, bool reverse_string,
                   int language, bool is_source, TokenValue* value) {
  if (it == nullptr) return false;
  const std::string lookup = LookupString(token, reverse_string);
  if (is_source) {
    it->PushSource(-1, language, lookup);
  } else {
    it->PushTarget(-1, language, lookup);
  }
  it->PushSeparator();
  if (it->Done()) {
    LogNotFound(token, language, is_source);
    it->Reset();
    return false;
  }
  // The value has to be read before Pop, which leaves the token's level. A failed Pop is only
  // logged, and the token still counts as found.
  if (value != nullptr) it->GetTokenValue(value);
  if (!it->Pop()) {
    LX_LOG(ERROR) << "Internal error: cannot pop the level of the token " << token;
  }
  return true;
}

// Feeds the token as a chain of one-character edges: ab gives 0 to 1 and 1 to 2, then
// PrepareEntries(2). Unlike the depth-first version it clears the iterator from position 0 on
// success as well, so input the caller added earlier does not survive the call.
bool GetTokenValue(TokenDictionaryBFSIterator* it, std::string_view token, bool reverse_string,
                   int language, bool is_source, TokenValue* value) {
  if (it == nullptr) return false;
  const std::string lookup = LookupString(token, reverse_string);
  // These are views into `lookup`, which therefore has to stay alive until the iterator is reset.
  std::vector<std::string_view> characters;
  string_utils::SplitToUTF8Chars(lookup, &characters);
  for (size_t i = 0; i < characters.size(); ++i) {
    TokenDictionaryBFSIterator::TokenDictBFSIteratorInput input;
    input.from = static_cast<int32_t>(i);
    input.to = static_cast<int32_t>(i + 1);
    input.text = characters[i];
    input.prefix_length = 1;
    // Only the first edge starts out reachable, so a match has to begin at the token's first
    // character.
    input.reachable = i == 0;
    input.separator_flags[0] = true;
    input.separator_flags[1] = true;
    input.input_type = is_source ? 0 : TokenDictionaryBFSIterator::kTargetInput;
    input.category = -1;
    input.language = language;
    it->Add(input);
  }
  it->PrepareEntries(static_cast<int>(characters.size()));
  const bool found = !it->Done();
  if (!found) {
    LogNotFound(token, language, is_source);
  } else if (value != nullptr) {
    it->GetTokenValue(value);
  }
  // Done and the value must be read before this, since the reset discards the prepared entries.
  it->ResetFrom(0);
  return found;
}

bool GetTokenValue(TokenDictionaryIterator* it, std::string_view token, int language,
                   bool is_source, TokenValue* value) {
  return GetTokenValue(it, token, uses_reverse_token_dict.load(), language, is_source, value);
}

bool GetTokenValue(TokenDictionaryBFSIterator* it, std::string_view token, int language,
                   bool is_source, TokenValue* value) {
  return GetTokenValue(it, token, uses_reverse_token_dict.load(), language, is_source, value);
}

// Looks the token up as a source token of unknown language, with the default string direction. A
// null iterator or a missing token gives 0, so a caller cannot tell these from a token whose code
// is 0.
uint64_t GetTokenIdOrDie(TokenDictionaryIterator* it, std::string_view token) {
  TokenValue value;
  if (!GetTokenValue(it, token, TokenValue::kUnknownLanguage, true, &value)) return 0;
  return value.token_code;
}

}  // namespace token_dict_utils

namespace token_coding_utils {
namespace {

// Runs `lookup` with the dictionary's depth-first iterator, else its breadth-first one.
template <typename Lookup>
bool WithIterator(const TokenDictionaryInterface* dict, bool log_missing, Lookup lookup) {
  // The depth-first iterator wins when the dictionary has one, and a failed lookup there is not
  // retried breadth-first. `lookup` must accept both iterator types and must not keep the pointer,
  // because the iterator is destroyed right after it returns.
  if (dict == nullptr) return false;
  if (TokenDictionaryIterator* it = dict->GetIterator()) {
    const bool result = lookup(it);
    it->Destroy();
    return result;
  }
  if (TokenDictionaryBFSIterator* it = dict->GetBFSIterator()) {
    const bool result = lookup(it);
    it->Destroy();
    return result;
  }
  if (log_missing) LX_LOG(WARNING) << " Both DFS and BFS iterator are NULL.";
  return false;
}

// Stores token i at values[n - 1 - i]: for the tokens a, b, c the values are those of c, b, a. If
// b is missing, the call returns false with c's value in front and two default values behind it,
// so `values` is meaningful only after true. No tokens give true and an empty list.
template <typename Iterator>
bool SourceTokensToReversedValues(Iterator* it, bool reverse_strings,
                                  std::span<const std::string> tokens,
                                  std::span<const int> language_ids,
                                  std::vector<TokenValue>* values) {
  if (it == nullptr || values == nullptr) return false;
  // One language per token; a missing one would be read past the caller's span.
  if (language_ids.size() < tokens.size()) return false;
  ResetTokenDictIterator(it);
  const size_t n = tokens.size();
  values->assign(n, TokenValue());
  // The test comes before the decrement, so the unsigned i runs from n - 1 down to 0 and n = 0
  // skips the loop.
  for (size_t i = n; i-- > 0;) {
    if (!token_dict_utils::GetTokenValue(it, tokens[i], reverse_strings, language_ids[i], true,
                                         &(*values)[n - 1 - i])) {
      return false;
    }
  }
  return true;
}

// Treats each UTF-8 character of `target` as a target token of its own, with no language given.
// String reversal is off because a single character reads the same both ways. A missing character
// ends the call with false and a partly filled list.
template <typename Iterator>
bool TargetStringToReversedValues(Iterator* it, std::string_view target,
                                  std::vector<TokenValue>* values) {
  if (it == nullptr || values == nullptr) return false;
  ResetTokenDictIterator(it);
  std::vector<std::string_view> characters;
  string_utils::SplitToUTF8Chars(target, &characters);
  const size_t n = characters.size();
  values->assign(n, TokenValue());
  for (size_t i = n; i-- > 0;) {
    if (!token_dict_utils::GetTokenValue(it, characters[i], false, TokenValue::kUnknownLanguage,
                                         false, &(*values)[n - 1 - i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

// The values normally arrive last token first. For c, b, a, passing true encodes them as they
// stand, and false walks the span backwards to encode a, b, c.
void EncodeReversedTokenValuesToKeyString(std::span<const TokenValue> values, bool in_span_order,
                                          std::string* key) {
  if (in_span_order) {
    EncodeTokenValues(values.begin(), values.end(), key);
  } else {
    EncodeTokenValues(values.rbegin(), values.rend(), key);
  }
}

bool DecodeTokensFromKeyString(const TokenDictionaryInterface* dict, std::string_view key,
                               bool reverse_order, std::vector<std::string>* tokens,
                               std::vector<int>* language_ids) {
  if (dict == nullptr || tokens == nullptr || language_ids == nullptr) return false;
  int position = 0;
  if (!dict->GetTokenStringsFromEncodedString(dict->GetCategory(), key, &position, tokens,
                                              language_ids)) {
    // No partial token list: the caller would take it for the key's tokens.
    tokens->clear();
    language_ids->clear();
    return false;
  }
  // Two separate reversals: this one turns the characters within each token, the next one the
  // order of tokens. The stored tokens ba, dc become ab, cd here, and cd, ab if reverse_order is
  // set too.
  if (dict->IsTokenStringReversed()) {
    for (std::string& token : *tokens) token = string_utils::ReverseUTF8String(token);
  }
  if (reverse_order) {
    std::reverse(tokens->begin(), tokens->end());
    // Languages are matched to tokens by index, so both lists have to turn together.
    std::reverse(language_ids->begin(), language_ids->end());
  }
  return true;
}

bool GetReversedTokenValuesFromSourceTokens(const TokenDictionaryInterface* dict,
                                            bool reverse_strings,
                                            std::span<const std::string> tokens,
                                            std::span<const int> language_ids,
                                            std::vector<TokenValue>* values) {
  // The generic lambda is compiled for both iterator types, and overload resolution picks the
  // function for each. A dictionary that offers neither iterator gives false and a warning.
  return WithIterator(dict, true, [&](auto* it) {
    return GetReversedTokenValuesFromSourceTokens(it, reverse_strings, tokens, language_ids,
                                                  values);
  });
}

bool GetReversedTokenValuesFromSourceTokens(TokenDictionaryIterator* it, bool reverse_strings,
                                            std::span<const std::string> tokens,
                                            std::span<const int> language_ids,
                                            std::vector<TokenValue>* values) {
  return SourceTokensToReversedValues(it, reverse_strings, tokens, language_ids, values);
}

bool GetReversedTokenValuesFromSourceTokens(TokenDictionaryBFSIterator* it, bool reverse_strings,
                                            std::span<const std::string> tokens,
                                            std::span<const int> language_ids,
                                            std::vector<TokenValue>* values) {
  return SourceTokensToReversedValues(it, reverse_strings, tokens, language_ids, values);
}

bool GetReversedTokenValuesFromTargetString(const TokenDictionaryInterface* dict,
                                            std::string_view target,
                                            std::vector<TokenValue>* values) {
  // Works like the source version, except that a dictionary without an iterator gives false with
  // no warning.
  return WithIterator(dict, false, [&](auto* it) {
    return GetReversedTokenValuesFromTargetString(it, target, values);
  });
}

bool GetReversedTokenValuesFromTargetString(TokenDictionaryIterator* it, std::string_view target,
                                            std::vector<TokenValue>* values) {
  return TargetStringToReversedValues(it, target, values);
}

bool GetReversedTokenValuesFromTargetString(TokenDictionaryBFSIterator* it,
                                            std::string_view target,
                                            std::vector<TokenValue>* values) {
  return TargetStringToReversedValues(it, target, values);
}

// These two overloads let the templates above reset either iterator type by one name; for the
// breadth-first one that means dropping everything from position 0.
void ResetTokenDictIterator(TokenDictionaryIterator* it) { it->Reset(); }
void ResetTokenDictIterator(TokenDictionaryBFSIterator* it) { it->ResetFrom(0); }

}  // namespace token_coding_utils

namespace token_category {

// Returns kUnloadedCategory for an unknown id, a type that is not a dictionary, a model that
// cannot be had, or a model of an unexpected class. `data_manager` must not be null.
int GetTokenCategory(const std::string& data_id, DataManagerInterface* data_manager) {
  const std::optional<DataInfo> info = data_manager->GetDataInfo(data_id);
  if (!info) return TokenDictionaryInterface::kUnloadedCategory;
  // Checking the type first means that a model is requested only for dictionary data.
  switch (info->data_type) {
    case proto::STATIC_DICTIONARY_DATA:
    case proto::USER_DICTIONARY_DATA:
    case proto::OPTIONAL_DICTIONARY_DATA:
    case proto::SINGLE_TRIE_STATIC_DICTIONARY_DATA:
    case proto::SINGLE_TRIE_USER_DICTIONARY_DATA:
    case proto::SINGLE_TRIE_OPTIONAL_DICTIONARY_DATA:
    case proto::TOKEN_DICTIONARY_DATA:
      break;
    default:
      return TokenDictionaryInterface::kUnloadedCategory;
  }
  // The handle has to stay in scope while the raw `dictionary` pointers below are used, as they
  // point into its model.
  const DataModelHandle model(data_manager->RefAndGetDataModel(data_id));
  if (!model) return TokenDictionaryInterface::kUnloadedCategory;
  // A token dictionary reports its own category; the other dictionary types report the category of
  // the tokens they support.
  if (info->data_type == proto::TOKEN_DICTIONARY_DATA) {
    const auto* dictionary = dynamic_cast<const TokenDictionaryInterface*>(model->get());
    return dictionary != nullptr ? dictionary->GetCategory()
                                 : TokenDictionaryInterface::kUnloadedCategory;
  }
  const auto* dictionary = dynamic_cast<const DictionaryInterface*>(model->get());
  return dictionary != nullptr ? static_cast<int>(dictionary->GetSupportedTokenCategory())
                               : TokenDictionaryInterface::kUnloadedCategory;
}

}  // namespace token_category

}  // namespace z18a_vuvir::engine::hmm
