// The backoff n-gram model whose LOUDS trie holds contexts backwards (the edge out of the
// root is the most recent word, the next edge the word before it), each context with the
// ascending list of the words seen after it and their costs, and its own backoff cost.
// A history packs the one-word context's node in its low and the two-word context's node
// in its high 32 bits.
//
// Blob (little-endian, every section padded to 8):
//   1. metadata          u32 length, a serialized LoudsNGramModelMetadata
//   2. backoff costs     u64 length, one quantized cost byte per trie node
//   3. successor counts  a 32-bit flat vector, one count per trie node
//   4. successor words   a SimpleArray (8 or 16 bits) or a 32-bit flat vector
//   5. successor costs   u64 length, one byte per successor
//   6. the context trie  a LoudsTrie of the same label width
//   7. word id table     the rest
//
// Load checks every section against the trie's node count and the successor total, so
// that no look-up reads outside the blob.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_LOUDS_REVERSE_NGRAM_MODEL_READER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_LOUDS_REVERSE_NGRAM_MODEL_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/inlined_vector.h"
#include "absl/status/statusor.h"
#include "i18n/input/engine/hmm/internal/storage/flat_vector.h"
#include "i18n/input/engine/hmm/internal/storage/louds_model_reader_base.h"
#include "i18n/input/engine/hmm/internal/storage/louds_trie.h"
#include "i18n/input/engine/lib/memory_chunk.h"

namespace z18a_vuvir::engine::hmm {

template <typename Labels>
class LoudsReverseNgramModelReader : public LoudsModelReaderBase {
 public:
  using Trie = LoudsTrie<Labels>;
  using Label = typename Trie::Label;

  LoudsReverseNgramModelReader() : LoudsModelReaderBase("LoudsReverseNgramModelReader") {}

  std::string LMType() const override;
  float LookupNGram(const WordId* words, int count, History* next_history,
                    int* words_found) const override;
  float Lookup(History history, WordId word, History* next_history,
               int* words_found) const override;
  void LookupNGramNextWordsContinuedBackoff(const WordId* words, int count, int limit,
                                            int* found, std::vector<WordId>* ids,
                                            std::vector<float>* scores,
                                            std::vector<int>* orders) const override;
  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& load_option) override;

 private:
  using Nodes = absl::InlinedVector<uint32_t, 8>;

  // The root, then the contexts the words end with, shortest first.
  Nodes FindParentNodes(const WordId* words, int count) const;
  Nodes GetParentNodes(History history) const;
  History UpdateHistory(WordId word, const Nodes& nodes) const;
  bool FindLastWord(uint32_t node, WordId word, float* score) const;
  void LookupNextWordWithBackoff(WordId word, Nodes nodes, float* score, int* order,
                                 History* history) const;
  size_t SuccessorsBegin(uint32_t node) const {
    return node == 0 ? 0 : successor_ends_->at(node - 1);
  }
  size_t SuccessorsEnd(uint32_t node) const { return successor_ends_->at(node); }
  uint8_t BackoffCode(uint32_t node) const { return backoff_codes_.GetConstBasePointer()[node]; }

  MemoryChunk backoff_codes_;
  std::unique_ptr<FlatVector<32>> successor_ends_;  // prefix sums of the counts
  std::unique_ptr<Labels> last_words_;
  MemoryChunk ngram_codes_;
  std::unique_ptr<Trie> trie_;
  uint32_t num_nodes_ = 0;
};

using LoudsReverse8NgramModelReader = LoudsReverseNgramModelReader<SimpleArray<uint8_t>>;
using LoudsReverse16NgramModelReader = LoudsReverseNgramModelReader<SimpleArray<uint16_t>>;
using CompactLoudsReverseNgramModelReader = LoudsReverseNgramModelReader<FlatVector<32>>;

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_LOUDS_REVERSE_NGRAM_MODEL_READER_H_
