// What the bigram and array-bigram readers share: a word id table embedded at the start
// of their blobs, the identity queries it answers, and the special ids cached at load.
// Before a load every id is -1 and every string empty.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_INTERNAL_WORD_ID_TABLE_READER_BASE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_INTERNAL_WORD_ID_TABLE_READER_BASE_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "absl/status/statusor.h"
#include "i18n/input/engine/hmm/internal/storage/language_model_reader_base.h"
#include "i18n/input/engine/hmm/internal/storage/word_id_table.h"
#include "i18n/input/engine/lib/memory_chunk.h"

namespace z18a_vuvir::engine::hmm::lm_internal {

class WordIdTableReaderBase : public LanguageModelReaderBase {
 public:
  std::string WordID2String(WordId id) const override {
    std::string word;
    if (!loaded_ || !word_id_table_.GetWordString(id, &word)) return "";
    return word;
  }
  WordId StringPiece2WordID(std::string_view word) const override {
    return loaded_ ? word_id_table_.GetWordId(word) : WordIDTable::kNoId;
  }
  WordId MaxTermID() const override { return TableId(WordIDTable::MaxTermID); }
  WordId SentenceStartID() const override { return TableId(WordIDTable::SentenceStartID); }
  WordId SentenceEndID() const override { return TableId(WordIDTable::SentenceEndID); }
  WordId UnkID() const override { return TableId(WordIDTable::UnkID); }
  WordId NoneID() const override { return TableId(WordIDTable::NoneID); }
  WordId UnkNotInTestvocID() const override { return TableId(WordIDTable::UnkNotInTestvocID); }
  bool IsValidWordId(WordId id) const override { return id != none_id_; }

 protected:
  explicit WordIdTableReaderBase(bool with_word_classes) : word_id_table_(with_word_classes) {}

  // Loads the table from the start of the chunk and caches its ids; the reader counts as
  // loaded only once its subclass sets loaded_.
  absl::StatusOr<size_t> LoadWordIdTable(const MemoryChunk& chunk) {
    loaded_ = false;
    absl::StatusOr<size_t> used = word_id_table_.LoadFromMemoryChunk(chunk, "");
    unk_id_ = word_id_table_.GetSpecialWordID(WordIDTable::UnkID);
    none_id_ = word_id_table_.GetSpecialWordID(WordIDTable::NoneID);
    max_term_id_ = word_id_table_.GetSpecialWordID(WordIDTable::MaxTermID);
    return used;
  }

  WordId TableId(WordIDTable::SpecialWordIDType type) const {
    return loaded_ ? word_id_table_.GetSpecialWordID(type) : WordIDTable::kNoId;
  }

  WordIDTable word_id_table_;
  bool loaded_ = false;
  WordId unk_id_ = WordIDTable::kNoId;
  WordId none_id_ = WordIDTable::kNoId;
  WordId max_term_id_ = WordIDTable::kNoId;
};

}  // namespace z18a_vuvir::engine::hmm::lm_internal

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_INTERNAL_WORD_ID_TABLE_READER_BASE_H_
