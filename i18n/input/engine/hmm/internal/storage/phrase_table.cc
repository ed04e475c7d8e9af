/*
 * Keeps equal-sized records back to back in one chunk and hands out their byte offsets as
 * addresses. Initialize starts an empty table and Load takes one from an image; until one of them
 * succeeds, reads, appends and Persist all fail. The count, the used byte total and the chunk move
 * together: the total is count times phrase size, while the chunk may be larger because appends
 * reserve room ahead.
 */
#include "i18n/input/engine/hmm/internal/storage/phrase_table.h"

#include <algorithm>
#include <cstring>

#include "i18n/input/engine/lib/buffer_utils.h"

namespace z18a_vuvir::engine {
namespace {

constexpr char kFixedPhraseTableName[] = "FixedPhraseTable";

}  // namespace

// The factory makes a table with phrase size 0, so Initialize fails on it and Load has to supply
// the size.
LX_REGISTER_FACTORY(PhraseTableRegistry, kFixedPhraseTableName,
                    []() -> std::unique_ptr<PhraseTableInterface> {
                      return std::make_unique<FixedPhraseTable>();
                    });

std::string FixedPhraseTable::GetClassName() const { return kFixedPhraseTableName; }

// Also serves to empty a table in use: the phrases go, the phrase size stays.
bool FixedPhraseTable::Initialize() {
  if (meta_.phrase_size == 0) return false;
  meta_.count = 0;
  used_ = 0;
  data_.Free();
  valid_ = true;
  return true;
}

// Everything is parsed into locals and the members are set last, so a failed load keeps the
// previous table. The result is the cursor after the padding, where a following section would
// begin.
size_t FixedPhraseTable::Load(const MemoryChunk& chunk) {
  size_t cursor = 0;
  MetaData meta;
  const size_t size = static_cast<size_t>(chunk.GetSize());
  if (!buffer_utils::ReadFromPtrAligned(chunk.GetConstBasePointer(), size, sizeof(meta), 8,
                                        &cursor, &meta) ||
      meta.phrase_size == 0) {
    return 0;
  }
  // The stored product is a 32-bit number: a count and size whose product does not fit
  // describe no table that could have been written.
  const uint64_t used = uint64_t{meta.count} * meta.phrase_size;
  // The product is formed in 64 bits because 0x10000 phrases of 0x10000 bytes would wrap to 0 in
  // 32 bits and pass for an empty table.
  if (used > UINT32_MAX) return 0;
  MemoryChunk data;
  if (!buffer_utils::GetSubMemoryChunkAligned(chunk, static_cast<size_t>(used), 8, &cursor,
                                              &data)) {
    return 0;
  }
  meta_ = meta;
  data_ = data;
  used_ = used;
  valid_ = true;
  return cursor;
}

bool FixedPhraseTable::Persist(StoragePersisterInterface* persister) const {
  if (!valid_ || persister == nullptr) return false;
  // Only the used bytes are written; spare room left by growth stays out of the image.
  return buffer_utils::PersistAligned(&meta_, sizeof(meta_), 8, persister) &&
         buffer_utils::PersistMemoryChunkAligned(data_.GetSubChunk(0, used_), 8, persister);
}

size_t FixedPhraseTable::GetSerializedSizeInBytes() const {
  if (!valid_) return 0;
  // The 8 is the two-word header. With 12 bytes of phrases the size is 12 + 4 + 8 = 24.
  return static_cast<size_t>(used_ + buffer_utils::PaddingOf(used_, 8) + 8);
}

// Validity comes first because a valid table has a nonzero phrase size, which the modulo needs.
// Testing offset <= used_ keeps the subtraction from wrapping. With size 6 and 12 bytes used,
// offsets 0 and 6 pass, 3 is misaligned and 12 has nothing left.
bool FixedPhraseTable::HoldsPhraseAt(size_t offset) const {
  return valid_ && offset % meta_.phrase_size == 0 && offset <= used_ &&
         meta_.phrase_size <= used_ - offset;
}

bool FixedPhraseTable::GetPhrase(size_t offset, const void** data, size_t* size) const {
  if (!HoldsPhraseAt(offset)) return false;
  if (data != nullptr) *data = data_.GetConstBasePointer() + offset;
  if (size != nullptr) *size = meta_.phrase_size;
  return true;
}

bool FixedPhraseTable::GetMutablePhrase(size_t offset, void** data, size_t* size) {
  if (!HoldsPhraseAt(offset)) return false;
  if (data != nullptr) {
    // Asking for the writable pointer can fail where a read would not, and then neither output is
    // written.
    uint8_t* base = data_.GetBasePointer();
    if (base == nullptr) return false;
    *data = base + offset;
  }
  if (size != nullptr) *size = meta_.phrase_size;
  return true;
}

bool FixedPhraseTable::AddPhrase(const void* data, size_t size, size_t* offset) {
  if (!valid_ || data == nullptr || size != meta_.phrase_size) return false;
  const uint64_t end = used_ + size;
  if (end > UINT32_MAX) return false;  // the stored count x size must stay a 32-bit number
  // Growing by a quarter keeps a long run of appends from resizing each time. A full 100-byte
  // chunk that needs 105 grows to 125; a full 5-byte one that needs 10 grows to just 10.
  if (data_.GetSize() < end) {
    const uint64_t grown = std::max<uint64_t>(end, data_.GetSize() * 5 / 4);
    if (!data_.Resize(grown)) return false;
  }
  uint8_t* base = data_.GetBasePointer();
  if (base == nullptr) return false;
  std::memcpy(base + used_, data, size);
  if (offset != nullptr) *offset = static_cast<size_t>(used_);
  // The total and count advance only after the bytes are in place, so every failed append leaves
  // both as they were.
  used_ = end;
  ++meta_.count;
  return true;
}

std::unique_ptr<PhraseTableInterface> PhraseTableFactory::CreateByTypeName(
    const std::string& type_name) {
  return PhraseTableRegistry::Global().Create(type_name);
}

}  // namespace z18a_vuvir::engine
