// Scores words through word classes: an internal class bigram model holds bigrams over
// words and class ids together; a word without a bigram of its own scores the bigram of
// its class minus its cost inside the class.
//
// Blob (little-endian, sections padded to 8):
//   1. metadata    u32 length, a serialized ClassNGramModelMetadata
//   2. class map   u32 V (the last word id covered), u32 first class id, u32 class count,
//                  then per word id 0 ... V an i16 d (class id = first class id - d) and
//                  then per word id a u8 in-class cost code
//   3. the internal ClassBigramModelReader blob, to the end
//
// Ids above the internal model's MaxTermID are words from outside the vocabulary: with
// bit 23 set, bits 8 to 18 give the class index and bits 0 to 7 the in-class cost code;
// with it clear both are 0.
//
// Load refuses a class map that does not cover the internal model's vocabulary, so that
// no look-up reads outside it. Read-only after load; look-ups may run on many threads.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_CLASS_NGRAM_MODEL_READER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_CLASS_NGRAM_MODEL_READER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "i18n/input/engine/hmm/internal/storage/bigram_model_reader.h"
#include "i18n/input/engine/hmm/internal/storage/class_ngram_model_metadata.pb.h"
#include "i18n/input/engine/hmm/internal/storage/language_model_reader_base.h"
#include "i18n/input/engine/hmm/internal/storage/quantizer.h"
#include "i18n/input/engine/lib/memory_chunk.h"

namespace z18a_vuvir::engine::hmm {

class ClassNGramModelReader : public LanguageModelReaderBase {
 public:
  static constexpr WordId kEncodedClassBit = 0x800000;

  ClassNGramModelReader();
  ~ClassNGramModelReader() override;

  std::string LMType() const override { return "z18a_vuvir.engine.hmm.ClassNgramModelReader"; }
  std::string WordID2String(WordId id) const override;
  int VocSize() const override;
  WordId MaxTermID() const override { return term_limit_; }
  WordId SentenceStartID() const override;
  WordId SentenceEndID() const override;
  WordId UnkID() const override;
  WordId NoneID() const override;
  WordId UnkNotInTestvocID() const override;
  History NullHistory() const override;
  History SentenceStartHistory() const override;
  // n = 1: the unigram; n = 2: the word's own bigram, else its class's bigram minus its
  // in-class cost, else the backoff score. n = 0 gets the floor score.
  float LookupNGram(const WordId* words, int count, History* next_history,
                    int* words_found) const override;
  bool FindHistory(History history, WordId* words, int* count) const override;
  History GetHistoryFromNGram(const WordId* words, int count) const override;
  int StoredMaxOrder() const override;
  int UsedMaxOrder() const override;
  void SetMaxOrder(int order) override;
  bool has_lookup_nextwords() const override;
  // The internal model's next words without class ids, appended to the outputs.
  void LookupNGramNextWordsContinuedBackoff(const WordId* words, int count, int limit,
                                            int* found, std::vector<WordId>* ids,
                                            std::vector<float>* scores,
                                            std::vector<int>* orders) const override;
  bool IsValidWordId(WordId id) const override { return NoneID() != id; }
  WordId StringPiece2WordID(std::string_view word) const override;

  absl::StatusOr<size_t> LoadFromMemoryChunk(const MemoryChunk& chunk,
                                             const std::string& load_option) override;
  absl::Status LoadFromFile(const std::string& path, const std::string& load_option) override;

  // The class id of an encoded word and minus its in-class cost.
  void DecodeClassID(WordId word, WordId* class_id, float* score) const;
  // REQUIRES: word <= MaxTermID() (the class map covers it).
  WordId GetWordClassId(WordId word) const;

  const proto::ClassNGramModelMetadata& metadata() const { return metadata_; }
  WordId first_class_id() const { return first_class_id_; }
  uint32_t class_count() const { return class_count_; }

 private:
  float Value(uint32_t code) const {
    return code <= quantizer_.max_index() ? quantizer_.table()[code] : 0.0f;
  }
  uint8_t InClassCode(WordId word) const { return in_class_codes_[word]; }

  proto::ClassNGramModelMetadata metadata_;
  Quantizer quantizer_;
  std::unique_ptr<ClassBigramModelReader> internal_;
  MemoryChunk class_map_;  // keeps the two tables alive
  const uint8_t* word_classes_ = nullptr;
  const uint8_t* in_class_codes_ = nullptr;
  WordId first_class_id_ = 0;
  uint32_t class_count_ = 0;
  WordId term_limit_ = 0xFFFFFFFFu;
  WordId unk_id_ = 0xFFFFFFFFu;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_CLASS_NGRAM_MODEL_READER_H_
