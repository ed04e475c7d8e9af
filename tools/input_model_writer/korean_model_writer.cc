/*
 * Makes the two Korean dictionaries. The composing one needs no word list, as its rules are
 * derived when it is built; the token one rewrites each source into its stored key and leaves the
 * trie and tables to BuildTokenTrie.
 */
#include "tools/input_model_writer/korean_model_writer.h"

#include <string>
#include <utility>

#include "i18n/input/engine/hmm/internal/decoder/testing/korean_combination_rules.h"
#include "i18n/input/engine/lib/string_utils.h"

namespace lexora::tools::input_model_writer {

std::unique_ptr<hmm::KoreanSMTokenDictionary> BuildKoreanSMTokenDictionary(int32_t category,
                                                                           int32_t language,
                                                                           unsigned input_mode) {
  // Only modes 0 and 1 exist, so a larger value is refused before anything is built.
  if (input_mode > 1) return nullptr;
  return std::make_unique<hmm::KoreanSMTokenDictionary>(
      category, language, input_mode, hmm::testing::DeriveKoreanCombinationRules());
}

std::unique_ptr<hmm::KoreanTokenDictionary> BuildKoreanTokenDictionary(
    const std::vector<SourceToken>& tokens, int32_t category, int32_t language, bool reversed) {
  std::vector<SourceToken> keys;
  keys.reserve(tokens.size());
  for (const SourceToken& token : tokens) {
    std::string key;
    // Decomposition has to come before reversal. "한국" becomes ㅎㅏㄴㄱㅜㄱ and then ㄱㅜㄱㄴㅏㅎ; reversing
    // the syllables first would leave the jamo within each one in forward order.
    if (!hmm::KoreanTokenDictionary::GetJamoFromHangul(token.source, &key)) key = token.source;
    if (reversed) key = ::z18a_vuvir::engine::string_utils::ReverseUTF8String(key);
    keys.push_back({std::move(key), token.code});
  }
  std::unique_ptr<hmm::MarisaTrie> trie;
  hmm::FlatVector<64> token_ids;
  hmm::FlatVector<32> node_ids;
  // Sources that differ can still meet here as equal keys, which makes the build fail.
  if (!BuildTokenTrie(keys, category, &trie, &token_ids, &node_ids)) return nullptr;
  auto dictionary = std::make_unique<hmm::KoreanTokenDictionary>(
      category, language, reversed, std::move(trie), std::move(token_ids), std::move(node_ids));
  if (dictionary->GetCategory() == hmm::TokenDictionaryInterface::kUnloadedCategory) return nullptr;
  return dictionary;
}

}  // namespace lexora::tools::input_model_writer
