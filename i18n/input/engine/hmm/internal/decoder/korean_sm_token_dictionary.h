// The token dictionary of Korean input: it stores no tokens but three jamo combiners,
// and composes the syllable of each input vertex as the input arrives.
//
// Blob (after the type-name header the data manager reads), every part 8-aligned: the
// lead, vowel and tail combiner blocks, then the serialised TokenDictionaryMetaData as an
// aligned string. Each failed part fails the load with a message naming it, and the
// dictionary keeps what it held.
//
// Its breadth-first iterator keeps one token data per input vertex (one source input per
// vertex) and lists at each vertex the one-character target tokens given there, then the
// syllable composed so far. Status id: vertex | index << 16 | target << 32.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_KOREAN_SM_TOKEN_DICTIONARY_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_KOREAN_SM_TOKEN_DICTIONARY_H_

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "i18n/input/engine/hmm/internal/decoder/korean_jamo_combiner.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"

namespace z18a_vuvir::engine::hmm {

inline constexpr char kKoreanSMTokenDictionaryName[] = "KoreanSMTokenDictionary";

class KoreanSMTokenDictionary : public TokenDictionaryInterface {
 public:
  KoreanSMTokenDictionary();
  // The blob's writer: metadata and combiners from the rules (first, second) → combined.
  KoreanSMTokenDictionary(
      int category, int language, unsigned input_mode,
      const std::map<std::pair<std::string, std::string>, std::string>& rules);

  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& load_option) override;
  std::string GetClassName() const override { return kKoreanSMTokenDictionaryName; }
  bool Persist(StoragePersisterInterface* persister) const override;
  size_t GetSerializedSizeInBytes() const override;
  int GetCategory() const override { return metadata_.category(); }
  int GetLanguage() const override { return metadata_.language(); }
  // No depth-first iterator: the dictionary cannot list tokens it does not store.
  TokenDictionaryIterator* GetIterator() const override { return nullptr; }
  TokenDictionaryBFSIterator* GetBFSIterator() const override;
  TokenDictionaryBFSIterator* GetBFSIterator(
      const DictionaryIteratorOptions& /*options*/) const override {
    return nullptr;
  }
  bool UpdateEncodedString(TokenValue* value) const override;
  bool GetToken(const TokenValue& value, std::string* token) const override;
  bool GetTokenStringsFromEncodedString(int unused, std::string_view encoded, int* position,
                                        std::vector<std::string>* tokens,
                                        std::vector<int>* language_ids) const override;
  bool IsTokenStringReversed() const override { return false; }
  const proto::TokenDictionaryMetaData* GetTokenDictionaryMetaData() const override {
    return &metadata_;
  }

  const KoreanJamoCombiner& lead_combiner() const { return lead_; }
  const KoreanJamoCombiner& vowel_combiner() const { return vowel_; }
  const KoreanJamoCombiner& tail_combiner() const { return tail_; }

 private:
  class BFSIterator;

  proto::TokenDictionaryMetaData metadata_;
  KoreanJamoCombiner lead_{KoreanDataUtils::LEAD};
  KoreanJamoCombiner vowel_{KoreanDataUtils::VOWEL};
  KoreanJamoCombiner tail_{KoreanDataUtils::OTHER_TAIL};
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_KOREAN_SM_TOKEN_DICTIONARY_H_
