// What the forward and reverse LOUDS n-gram readers share: the metadata message, the
// default quantizer, the embedded word id table with the special ids cached from it, and
// the history operations neither reader supports.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_LOUDS_MODEL_READER_BASE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_LOUDS_MODEL_READER_BASE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "i18n/input/engine/hmm/internal/storage/language_model_reader_base.h"
#include "i18n/input/engine/hmm/internal/storage/louds_ngram_model_metadata.pb.h"
#include "i18n/input/engine/hmm/internal/storage/quantizer.h"
#include "i18n/input/engine/hmm/internal/storage/word_id_table.h"
#include "i18n/input/engine/lib/memory_chunk.h"

namespace z18a_vuvir::engine::hmm {

class LoudsModelReaderBase : public LanguageModelReaderBase {
 public:
  // The score a reader gives what it cannot score at all (no words, an order it lacks).
  static constexpr float kFloorScore = -100.0f;
  // A word no list holds scores this plus the backoff costs met.
  static constexpr float kUnknownWordScore = -50.0f;

  // `class_name` opens every load error: "[<class_name>] ...".
  explicit LoudsModelReaderBase(std::string class_name) : class_name_(std::move(class_name)) {}

  std::string WordID2String(WordId id) const override;
  WordId StringPiece2WordID(std::string_view word) const override;
  int VocSize() const override { return static_cast<int>(max_term_id_ + 1); }
  WordId MaxTermID() const override { return max_term_id_; }
  WordId SentenceStartID() const override { return TableId(WordIDTable::SentenceStartID); }
  WordId SentenceEndID() const override { return TableId(WordIDTable::SentenceEndID); }
  WordId UnkID() const override { return unk_id_; }
  WordId NoneID() const override { return none_id_; }
  WordId UnkNotInTestvocID() const override { return TableId(WordIDTable::UnkNotInTestvocID); }
  History NullHistory() const override { return 0; }
  History SentenceStartHistory() const override { return sentence_start_history_; }
  bool FindHistory(History history, WordId* words, int* count) const override;
  History GetHistoryFromNGram(const WordId* words, int count) const override;
  int StoredMaxOrder() const override { return metadata_.max_order(); }
  int UsedMaxOrder() const override { return metadata_.max_order(); }
  void SetMaxOrder(int order) override;
  bool has_lookup_nextwords() const override { return true; }
  bool IsHistorySupported() const override { return true; }
  bool IsValidWordId(WordId id) const override {
    return none_id_ == WordIDTable::kNoId || id != none_id_;
  }
  absl::Status LoadFromFile(const std::string& path, const std::string& load_option) override;

  const proto::LoudsNGramModelMetadata& metadata() const { return metadata_; }

 protected:
  // The internal error "[<class_name>] <message>".
  absl::Status LoadError(std::string_view message) const;
  // Reads and parses the metadata string at the cursor.
  absl::Status ReadMetadata(const MemoryChunk& chunk, size_t* cursor);
  // Loads the word id table from the rest of the chunk and caches its ids.
  absl::Status ReadWordIdTable(const MemoryChunk& chunk, size_t* cursor);
  // The cost a code stands for; 0 for codes past the table.
  float Value(uint8_t code) const {
    return code <= quantizer_.max_index() ? quantizer_.table()[code] : 0.0f;
  }
  WordId TableId(WordIDTable::SpecialWordIDType type) const {
    return word_id_table_ == nullptr ? WordIDTable::kNoId : word_id_table_->GetSpecialWordID(type);
  }

  std::string class_name_;
  Quantizer quantizer_;
  proto::LoudsNGramModelMetadata metadata_;
  std::unique_ptr<WordIDTable> word_id_table_;
  WordId max_term_id_ = WordIDTable::kNoId;
  WordId unk_id_ = WordIDTable::kNoId;
  WordId none_id_ = WordIDTable::kNoId;
  History sentence_start_history_ = 0;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_LOUDS_MODEL_READER_BASE_H_
