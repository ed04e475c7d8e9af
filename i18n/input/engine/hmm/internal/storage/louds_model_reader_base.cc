/*
 * Reads the two blob sections that the LOUDS readers share, the metadata and the word id table,
 * and answers word and id queries from that table. A derived reader's load passes one cursor
 * through both reads, with its own sections between them. The special ids are cached once the
 * table is in place, and failures come back as internal errors that open with the reader's class
 * name.
 */
#include "i18n/input/engine/hmm/internal/storage/louds_model_reader_base.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "i18n/input/engine/lib/buffer_utils.h"
#include "i18n/input/engine/lib/storage_utils.h"

namespace z18a_vuvir::engine::hmm {

std::string LoudsModelReaderBase::WordID2String(WordId id) const {
  std::string word;
  if (word_id_table_ == nullptr || !word_id_table_->GetWordString(id, &word)) return "";
  return word;
}

LoudsModelReaderBase::WordId LoudsModelReaderBase::StringPiece2WordID(
    std::string_view word) const {
  return word_id_table_ == nullptr ? WordIDTable::kNoId : word_id_table_->GetWordId(word);
}

bool LoudsModelReaderBase::FindHistory(History, WordId*, int*) const {
  LX_LOG(ERROR) << "FindHistory is not implemented.";
  return false;
}

LoudsModelReaderBase::History LoudsModelReaderBase::GetHistoryFromNGram(const WordId*,
                                                                         int) const {
  LX_LOG(ERROR) << "GetHistoryFromNGram is not implemented.";
  return 0;
}

void LoudsModelReaderBase::SetMaxOrder(int) {
  LX_LOG(ERROR) << "SetMaxOrder is not implemented.";
}

absl::Status LoudsModelReaderBase::LoadFromFile(const std::string& path,
                                                const std::string& load_option) {
  MemoryChunk chunk;
  if (!storage_utils::CreateMemoryChunkFromReadonlyFileMMap(path, &chunk)) {
    return LoadError("Create memory chunk failed.");
  }
  // The count of bytes consumed is dropped here; callers of the file form learn only whether the
  // load worked.
  return LoadFromMemoryChunk(chunk, load_option).status();
}

absl::Status LoudsModelReaderBase::LoadError(std::string_view message) const {
  return absl::InternalError(absl::StrCat("[", class_name_, "] ", std::string(message)));
}

absl::Status LoudsModelReaderBase::ReadMetadata(const MemoryChunk& chunk, size_t* cursor) {
  std::string bytes;
  if (!buffer_utils::ReadStringFromPtrWithLengthHeaderAligned(
          chunk.GetConstBasePointer(), static_cast<size_t>(chunk.GetSize()), 8, cursor,
          &bytes)) {
    return LoadError("Can't read meta data string.");
  }
  if (!metadata_.ParseFromString(bytes)) return LoadError("Parse meta data failed.");
  // Orders outside 1 to 64 make no model; they would only bound walks wrongly.
  if (metadata_.max_order() < 1 || metadata_.max_order() > 64) {
    return LoadError(absl::StrCat("Unsupported max order ", metadata_.max_order(), "."));
  }
  return absl::OkStatus();
}

absl::Status LoudsModelReaderBase::ReadWordIdTable(const MemoryChunk& chunk, size_t* cursor) {
  std::unique_ptr<DataModelInterface> model =
      DataModelInterfaceRegisterer::Global().Create("WordIDTable");
  // `table` only borrows the object that `model` owns, so each early return below still frees it.
  auto* table = dynamic_cast<WordIDTable*>(model.get());
  const uint64_t size = chunk.GetSize();
  // Testing the cursor first keeps `size - *cursor` from wrapping round to a huge length.
  if (table == nullptr || *cursor >= size) return LoadError("Failed to read word id table.");
  absl::StatusOr<size_t> used =
      table->LoadFromMemoryChunk(chunk.GetSubChunk(*cursor, size - *cursor), "");
  if (!used.ok()) return LoadError("Failed to read word id table.");
  *cursor += *used;
  // Ownership passes to the member only after a successful load, so a failed one leaves the former
  // table and cached ids in place.
  model.release();
  word_id_table_.reset(table);
  // TableId reads word_id_table_ and gives kNoId while that is null, so the ids can be cached only
  // after the reset above.
  none_id_ = TableId(WordIDTable::NoneID);
  unk_id_ = TableId(WordIDTable::UnkID);
  max_term_id_ = TableId(WordIDTable::MaxTermID);
  return absl::OkStatus();
}

}  // namespace z18a_vuvir::engine::hmm
