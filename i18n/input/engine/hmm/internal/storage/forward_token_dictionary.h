// The token dictionary for prefix input: its trie keys are source strings and every prefix
// of them, each naming the range of token positions whose source starts with it, so that
// a typed prefix offers all those tokens with a score. Source strings are stored forward
// (not reversed). Registered as "ForwardTokenDictionary".
//
// Tokens are numbered by position (sources in byte order, so a prefix's tokens are
// contiguous). A trie value is a u32: low 16 bits the first position, high 16 bits the end
// position (exclusive); a key without value stands for the position equal to its key id.
//
// File (8-aligned sections): trie; metadata message as a u32-length string; token IDs
// (FlatVector<64>), token scores, token meta (source length), token codes (ascending),
// token node ids (FlatVector<32> each); for the CUSTOM encoding its name-headed model; the
// prefix scores as a u64-length chunk (one quantized cost per traversable trie node).
//
// Load refuses a blob whose trie, tables and prefix scores disagree, so lookups never read
// outside the tables.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_FORWARD_TOKEN_DICTIONARY_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_FORWARD_TOKEN_DICTIONARY_H_

#include <bit>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/input/engine/formats/forward_token_dictionary_metadata.pb.h"
#include "i18n/input/engine/hmm/internal/storage/flat_vector.h"
#include "i18n/input/engine/hmm/internal/storage/marisa_trie.h"
#include "i18n/input/engine/hmm/internal/storage/quantizer.h"
#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"
#include "i18n/input/engine/hmm/internal/storage/token_encoding.h"

namespace z18a_vuvir::engine::hmm {

class ForwardTokenDictionary : public TokenDictionaryInterface {
 public:
  using MetaData = proto::ForwardTokenDictionaryMetaData;

  // ln 0.9 and ln 0.1, bit-exact.
  static constexpr float kFullMatchGenerationLogProb = std::bit_cast<float>(0xBDD7C741u);
  static constexpr float kPrefixMatchGenerationLogProb = std::bit_cast<float>(0xC0135D8Eu);
  static constexpr float kDefaultGenerationLogProb = 0.0f;
  static constexpr int32_t kDefaultMaxNumTokens = 128;
  static constexpr size_t kMaxTokens = 65536;

  ForwardTokenDictionary();
  // Loaded only when the parts pass the checks a load makes.
  ForwardTokenDictionary(MetaData meta_data, std::unique_ptr<MarisaTrie> trie,
                         FlatVector<64> token_ids, FlatVector<32> token_scores,
                         FlatVector<32> token_meta, FlatVector<32> token_codes,
                         FlatVector<32> token_node_ids, MemoryChunk prefix_scores,
                         std::unique_ptr<TokenEncodingInterface> custom_encoding);
  ~ForwardTokenDictionary() override;

  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& load_option) override;
  std::string GetClassName() const override { return "ForwardTokenDictionary"; }
  bool Persist(StoragePersisterInterface* persister) const override;
  size_t GetSerializedSizeInBytes() const override;
  int GetCategory() const override {
    return loaded_ ? meta_data_.token_category() : kUnloadedCategory;
  }
  int GetLanguage() const override {
    return loaded_ ? meta_data_.language() : TokenValue::kUnknownLanguage;
  }
  bool IsTokenStringReversed() const override { return false; }
  TokenDictionaryIterator* GetIterator() const override;
  using TokenDictionaryInterface::GetBFSIterator;
  TokenDictionaryBFSIterator* GetBFSIterator(
      const DictionaryIteratorOptions& options) const override;
  bool UpdateEncodedString(TokenValue* value) const override;
  bool GetToken(const TokenValue& value, std::string* token) const override;
  bool GetTokenStringsFromEncodedString(int unused, std::string_view encoded, int* position,
                                        std::vector<std::string>* tokens,
                                        std::vector<int>* language_ids) const override;
  keyboard::decoder::LexiconInterface* GetTraversableLexiconInterface(
      const std::string& name) const override;

  void SetMaxNumTokens(int8_t count) { max_num_tokens_ = count; }
  int32_t max_num_tokens() const { return max_num_tokens_; }

  // Position of a token code in the codes table, or -1.
  int GetPosByTokenCode(uint64_t code) const;
  bool GetNodeIdByTokenCode(uint64_t code, uint32_t* node_id) const;
  bool GetSourceTokenFromTokenCode(uint64_t code, std::string* source) const;
  uint64_t empty_token_id() const { return empty_token_id_; }
  const MetaData& meta_data() const { return meta_data_; }

  // The token score of a position (0 without token scores) and the match score of a key
  // of `key_length` bytes against it (0 without match scores).
  float TokenScore(size_t position) const;
  float MatchScore(size_t key_length, size_t position) const;

 private:
  class IteratorBase;
  class DFSIterator;
  class BFSIterator;
  class TraversableLexiconImpl;

  // The positions a trie key stands for, [*first, *end).
  void GetPosRange(uint32_t node_id, const MemoryChunk& value, uint32_t* first,
                   uint32_t* end) const;
  // The checks a load makes: every table, trie value and prefix score agree.
  bool PartsAgree() const;
  void LookUpEmptyToken();

  bool loaded_ = false;
  int32_t max_num_tokens_ = kDefaultMaxNumTokens;
  MetaData meta_data_;
  std::unique_ptr<MarisaTrie> trie_;
  FlatVector<64> token_ids_;
  FlatVector<32> token_scores_;
  FlatVector<32> token_meta_;
  FlatVector<32> token_codes_;
  FlatVector<32> token_node_ids_;
  MemoryChunk prefix_scores_;
  std::unique_ptr<TokenEncodingInterface> custom_encoding_;
  Quantizer quantizer_;
  uint64_t empty_token_id_ = 0;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_FORWARD_TOKEN_DICTIONARY_H_
