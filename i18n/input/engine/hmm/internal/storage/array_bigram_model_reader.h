// The dense bigram model: after the word id table (T bytes) a V x V matrix of bigram cost
// codes, then V unigram and V backoff codes, V = MaxTermID + 1; code 255 means absent.
//
//   T + h * V + w          bigram code of w after h
//   T + V * V + w          unigram code of w
//   T + V * V + V + h      backoff code of history word h
//
// No history state: callers score with LookupNGram over the last two word ids. Ids
// beyond the vocabulary score as the unknown word, or as absent when the table names no
// unknown word inside the vocabulary. Read-only after load; look-ups may run on many
// threads.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_ARRAY_BIGRAM_MODEL_READER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_ARRAY_BIGRAM_MODEL_READER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "i18n/input/engine/hmm/internal/storage/internal/word_id_table_reader_base.h"
#include "i18n/input/engine/hmm/internal/storage/quantizer.h"
#include "i18n/input/engine/hmm/internal/storage/word_id_table.h"
#include "i18n/input/engine/lib/memory_chunk.h"

namespace z18a_vuvir::engine::hmm {

class ArrayBigramModelReader : public lm_internal::WordIdTableReaderBase {
 public:
  static constexpr uint8_t kAbsent = 255;

  ArrayBigramModelReader() : WordIdTableReaderBase(false) {}

  std::string LMType() const override {
    return "z18a_vuvir.engine.hmm.ArrayBigramModelReader";
  }
  int VocSize() const override { return static_cast<int>(MaxTermID() + 1); }
  History NullHistory() const override { return 0; }
  History SentenceStartHistory() const override { return 0; }
  // n = 1 scores the unigram, otherwise the bigram of the last two words (backing off to
  // backoff + unigram); an absent unigram scores -100. `words_found` counts the matched
  // words; `next_history` is not written.
  float LookupNGram(const WordId* words, int count, History* next_history,
                    int* words_found) const override;
  bool FindHistory(History, WordId*, int*) const override { return false; }
  History GetHistoryFromNGram(const WordId*, int) const override { return 0; }
  int StoredMaxOrder() const override { return 2; }
  int UsedMaxOrder() const override { return -1; }
  void SetMaxOrder(int) override {}
  bool has_lookup_nextwords() const override { return false; }
  void LookupNGramNextWordsContinuedBackoff(const WordId*, int, int, int*, std::vector<WordId>*,
                                            std::vector<float>*,
                                            std::vector<int>*) const override {}

  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& load_option) override;
  absl::Status LoadFromFile(const std::string& path, const std::string& load_option) override;

 private:
  float Value(uint8_t code) const {
    return code <= quantizer_.max_index() ? quantizer_.table()[code] : 0.0f;
  }
  // The word itself inside the vocabulary, else the unknown word; V (no row) when that
  // is outside the vocabulary too.
  uint64_t Clamp(WordId word) const;
  uint8_t UnigramCode(uint64_t w) const { return w < v_ ? unigrams_[w] : kAbsent; }

  Quantizer quantizer_{2};
  MemoryChunk chunk_;  // keeps the arrays alive
  const uint8_t* bigrams_ = nullptr;
  const uint8_t* unigrams_ = nullptr;
  const uint8_t* backoffs_ = nullptr;
  uint64_t v_ = 0;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_ARRAY_BIGRAM_MODEL_READER_H_
