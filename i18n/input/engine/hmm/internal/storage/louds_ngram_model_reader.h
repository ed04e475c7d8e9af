// The backoff n-gram model whose n-grams are the nodes of a LOUDS trie: node 0 the empty
// context, node w + 1 the unigram of word w, deeper levels the longer n-grams, a history
// being a node id.
//
// Blob (little-endian, every piece padded to 8):
//   1. metadata        u32 length, a serialized LoudsNGramModelMetadata
//   2. n-gram costs    u64 length, one quantized cost byte per node
//   3. backoff costs   u64 length, one byte per history node (0 to max_history_node_id)
//   4. the trie        labels (8-bit, 16-bit or a 32-bit flat vector) and the tree bits
//   5. backoff nodes   a 32-bit flat vector: per node, the node of its n-gram without its
//                      first word
//   6. word id table   the rest
// The 8- and 16-bit forms compare only the low bits of a word id with the labels.
//
// Load checks every section against the trie's node count, so that no look-up reads
// outside the blob; a backoff walk is bounded by the model's order.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_LOUDS_NGRAM_MODEL_READER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_LOUDS_NGRAM_MODEL_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "i18n/input/engine/hmm/internal/storage/flat_vector.h"
#include "i18n/input/engine/hmm/internal/storage/louds_model_reader_base.h"
#include "i18n/input/engine/hmm/internal/storage/louds_trie.h"
#include "i18n/input/engine/lib/memory_chunk.h"

namespace z18a_vuvir::engine::hmm {

template <typename Labels>
class LoudsNgramModelReader : public LoudsModelReaderBase {
 public:
  using Trie = LoudsTrie<Labels>;
  using Label = typename Trie::Label;

  LoudsNgramModelReader() : LoudsModelReaderBase("LoudsNgramModelReader") {}

  std::string LMType() const override;
  float LookupNGram(const WordId* words, int count, History* next_history,
                    int* words_found) const override;
  float Lookup(History history, WordId word, History* next_history,
               int* words_found) const override;
  void LookupNGramNextWordsContinuedBackoff(const WordId* words, int count, int limit,
                                            int* found, std::vector<WordId>* ids,
                                            std::vector<float>* scores,
                                            std::vector<int>* extra) const override;
  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& load_option) override;

  const Trie* trie() const { return trie_.get(); }

 private:
  // The node of word after node, backing off (and adding the backoff costs to *score)
  // while node has no such child; 0 for a word outside the vocabulary.
  uint32_t LookupNextWordWithBackoff(uint32_t node, WordId word, float* score) const;
  // The backoff node of node, adding its backoff cost when it is a history.
  uint32_t Backoff(uint32_t node, float* score) const;

  MemoryChunk ngram_codes_;
  MemoryChunk backoff_codes_;
  std::unique_ptr<Trie> trie_;
  std::unique_ptr<FlatVector<32>> backoff_nodes_;
  uint32_t num_nodes_ = 0;
};

using Louds8NgramModelReader = LoudsNgramModelReader<SimpleArray<uint8_t>>;
using Louds16NgramModelReader = LoudsNgramModelReader<SimpleArray<uint16_t>>;
using CompactLoudsNgramModelReader = LoudsNgramModelReader<FlatVector<32>>;

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_LOUDS_NGRAM_MODEL_READER_H_
