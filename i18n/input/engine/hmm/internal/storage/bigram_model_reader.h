// The compact back-off bigram model: a word id table, then a data section holding per
// word a unigram and a backoff cost code and the ascending list of the words seen after
// it, each with a bigram cost code. A history is the previous word id.
//
// Data section (little-endian; from the end of the word id table, 8-aligned):
//   u32 N                   words the tables cover (ids 0 to N - 1)
//   u32 end[N]              end[w]: bigram entries of words 0 ... w together (ascending)
//   u8  default unigram, u8 default backoff   (codes of ids >= N)
//   u8  unigram[N], u8 backoff[N]
//   u16 second[M]           M = end[N - 1]; each first word's list ascending
//   u8  bigram[M]
//   zero padding to 8, then the magic 6D 61 72 67 69 62 00 00
// A score is minus one dequantized code; a backoff score dequantizes the sum of the
// backoff and the unigram code in one read.
//
// ClassBigramModelReader is the same model over a word id table that also keeps the
// word-class id range (the internal model of ClassNGramModelReader).
//
// Load checks every table against the section (in 64 bits) and that the end offsets
// ascend, so that no look-up reads outside the blob. Read-only after load; look-ups
// may run on any number of threads.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_BIGRAM_MODEL_READER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_BIGRAM_MODEL_READER_H_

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

inline constexpr uint64_t kBigramModelMagic = 0x62696772616dull;  // "margib\0\0"

class BigramModelReader : public lm_internal::WordIdTableReaderBase {
 public:
  BigramModelReader() : BigramModelReader(false, "BigramModelReader") {}
  ~BigramModelReader() override = default;

  std::string LMType() const override { return "z18a_vuvir.engine.hmm.BigramModelReader"; }
  int VocSize() const override;
  History NullHistory() const override { return kNullHistory; }
  History SentenceStartHistory() const override { return SentenceStartID(); }
  // n = 1: the unigram score; n = 2: the bigram score, else the backoff score. Other
  // orders cannot be scored and get the floor score.
  float LookupNGram(const WordId* words, int count, History* next_history,
                    int* words_found) const override;
  bool FindHistory(History history, WordId* words, int* count) const override;
  History GetHistoryFromNGram(const WordId* words, int count) const override;
  int StoredMaxOrder() const override { return 2; }
  int UsedMaxOrder() const override { return -1; }
  void SetMaxOrder(int) override {}
  bool has_lookup_nextwords() const override { return true; }
  float Lookup(History history, WordId word, History* next_history,
               int* words_found) const override;
  // The words seen after the last one, best first (ties by smaller id); `limit` 0 asks for
  // all. No backoff to unigrams.
  void LookupNGramNextWordsContinuedBackoff(const WordId* words, int count, int limit,
                                            int* found, std::vector<WordId>* ids,
                                            std::vector<float>* scores,
                                            std::vector<int>* orders) const override;
  bool IsHistorySupported() const override { return true; }

  // The scaled scores of words[0] and words[1] (count and next_history are not read).
  // Backoff: backoff[w1] + unigram[w2] as one code; the order becomes 1 when w1 is covered.
  virtual float GetScaledBackoffScore(const WordId* words, int count, History* next_history,
                                      int* order) const;
  // The bigram score with order 2, or 0.0 with order 0 when there is no bigram: callers
  // tell the two apart by the order, since a bigram of code 0 also scores 0.0.
  virtual float GetScaledConnectScoreNoBackoff(const WordId* words, int count,
                                               History* next_history, int* order) const;
  // The order becomes 1 when the word is covered (else it is left alone).
  virtual float GetScaledUnigramScore(WordId word, int* order) const;

  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& load_option) override;
  absl::Status LoadFromFile(const std::string& path, const std::string& load_option) override;

  uint32_t covered_words() const { return n_; }

 protected:
  BigramModelReader(bool with_word_classes, std::string class_name);

 private:
  static constexpr History kNullHistory = 0xFFFFFFFFu;

  float Value(uint32_t code) const {
    return code <= quantizer_.max_index() ? quantizer_.table()[code] : 0.0f;
  }
  uint32_t Start(uint32_t w) const;
  uint32_t End(uint32_t w) const;
  // The bigram's entry index, or -1.
  int64_t FindBigram(WordId w1, WordId w2) const;
  float ConnectScore(WordId w1, WordId w2, int* order) const;

  std::string class_name_;
  Quantizer quantizer_{2};

  MemoryChunk data_;  // keeps the tables below alive
  uint32_t n_ = 0;
  uint8_t default_unigram_ = 0;
  uint8_t default_backoff_ = 0;
  const uint8_t* ends_ = nullptr;
  const uint8_t* unigrams_ = nullptr;
  const uint8_t* backoffs_ = nullptr;
  const uint8_t* seconds_ = nullptr;
  const uint8_t* bigrams_ = nullptr;
};

class ClassBigramModelReader : public BigramModelReader {
 public:
  ClassBigramModelReader() : BigramModelReader(true, "ClassBigramModelReader") {}
  ~ClassBigramModelReader() override = default;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_BIGRAM_MODEL_READER_H_
