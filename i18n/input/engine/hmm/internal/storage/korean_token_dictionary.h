// The trie token dictionary adapted to Korean: precomposed syllables of the source text
// are decomposed into compatibility jamo before lookup, the trie may hold its keys
// reversed (flags bit 0, code-point order), and a token's encoded string is its source
// string behind a space. Registered as "KoreanTokenDictionary".
//
// File: the six sections of the trie token dictionary, the sixth holding the flags.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_KOREAN_TOKEN_DICTIONARY_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_KOREAN_TOKEN_DICTIONARY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/korean_data_utils.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary.h"

namespace z18a_vuvir::engine::hmm {

class KoreanTokenDictionary : public TokenDictionary {
 public:
  static constexpr std::string_view kTokenSeparator = " ";
  // Compatibility jamo by index, compound vowels and finals as their two parts.
  static constexpr const auto& kInitialConsonants = KoreanDataUtils::kCompatLeadJamos;
  static constexpr const auto& kVowels = KoreanDataUtils::kCompatVowelJamos;
  static constexpr const auto& kFinalConsonants = KoreanDataUtils::kCompatTailJamos;

  KoreanTokenDictionary() = default;
  KoreanTokenDictionary(int32_t category, int32_t language, bool reversed,
                        std::unique_ptr<MarisaTrie> trie, FlatVector<64> token_ids,
                        FlatVector<32> token_node_ids);

  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& load_option) override;
  std::string GetClassName() const override { return "KoreanTokenDictionary"; }
  TokenDictionaryBFSIterator* GetBFSIterator() const override;
  TokenDictionaryBFSIterator* GetBFSIterator(
      const DictionaryIteratorOptions& /*options*/) const override {
    return nullptr;
  }
  bool UpdateEncodedString(TokenValue* value) const override;
  bool GetTokenStringsFromEncodedString(int unused, std::string_view encoded, int* position,
                                        std::vector<std::string>* tokens,
                                        std::vector<int>* language_ids) const override;
  bool IsTokenStringReversed() const override { return false; }

  // The stored trie key of the id's token.
  bool GetTokenByTokenId(uint64_t token_id, std::string* token) const;
  bool reversed() const { return (last_field() & 1) != 0; }

  // The compatibility jamo of a text of precomposed syllables; false at the first other
  // character, the earlier syllables' jamo left in `out`.
  static bool GetJamoFromHangul(std::string_view text, std::string* out);
  // A space and the token for a code, the token alone for a literal.
  static void UpdateEncodedStringFromToken(std::string_view token, TokenValue* value);

 private:
  class BFSIterator;

  // The depth-first iterator looks up the jamo, reversed when the keys are, and encodes
  // the key as stored, reversed back.
  std::string_view SourceQuery(std::string_view text, std::string* buffer) const override;
  bool EncodeSourceEntry(const TrieInterface::Iterator& trie_iterator,
                         TokenValue* value) const override;
  // The trie's query for a source text: its jamo (reversed when asked) when it is all
  // syllables, else the text itself.
  static std::string JamoQuery(std::string_view text, bool reverse);
  // A token's encoded string from the key as stored.
  bool EncodeStoredKey(std::string_view key, TokenValue* value) const;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_KOREAN_TOKEN_DICTIONARY_H_
