/*
 * Reads and writes length-prefixed, padded items in flat buffers, with lengths stored
 * little-endian. Readers share one cursor convention: the caller owns the cursor, it moves past an
 * item and its padding on success, and the next read starts there. The persist functions append
 * the same layouts in the order the readers expect, stopping at the first failed append without
 * taking back earlier ones. A reader and its writer must therefore use the same alignment.
 */
#include "i18n/input/engine/lib/buffer_utils.h"

#include <cstring>

namespace z18a_vuvir::engine::buffer_utils {
namespace {

// Padding is appended from here, up to 8 bytes at a time.
constexpr uint8_t kZeroes[8] = {};

// A cursor past the end counts as nothing left. Aligned reads can put it there, because they add
// padding without checking that the buffer holds it: size 5 and cursor 8 give 0 here, not a
// wrapped difference.
size_t Remaining(size_t size, size_t cursor) { return cursor <= size ? size - cursor : 0; }

uint64_t LoadLittleEndian(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= uint64_t{p[i]} << (8 * i);
  return value;
}

// Reads the u32 length and checks that the header and the string fit; `*total` is the
// item's length with its padding, which the caller may or may not need in the buffer.
bool StringHeader(const void* src, size_t size, size_t alignment, size_t cursor,
                  uint32_t* length, size_t* total) {
  const size_t remaining = Remaining(size, cursor);
  if (remaining < 4) return false;
  *length = static_cast<uint32_t>(LoadLittleEndian(static_cast<const uint8_t*>(src) + cursor, 4));
  // Subtracting from the remaining bytes, at least 4 by now, avoids a sum that could overflow.
  // With 10 bytes remaining a length of 6 fits and 7 fails.
  if (*length > remaining - 4) return false;
  *total = 4 + size_t{*length} + PaddingOf(4 + size_t{*length}, alignment);
  return true;
}

}  // namespace

bool ReadFromPtr(const void* src, size_t size, size_t n, size_t* cursor, void* dst) {
  if (n > Remaining(size, *cursor)) return false;
  // With n at 0 the copy is skipped, so neither pointer has to be valid for an empty read.
  if (n != 0) std::memcpy(dst, static_cast<const uint8_t*>(src) + *cursor, n);
  *cursor += n;
  return true;
}

bool ReadFromPtrAligned(const void* src, size_t size, size_t n, size_t alignment,
                        size_t* cursor, void* dst) {
  // The padding depends on n alone, not on the cursor, so items stay aligned only if the first one
  // starts aligned.
  if (!ReadFromPtr(src, size, n, cursor, dst)) return false;
  *cursor += PaddingOf(n, alignment);
  return true;
}

bool ReadStringFromPtrWithLengthHeader(const void* src, size_t size, size_t* cursor,
                                       std::string* out) {
  return ReadStringFromPtrWithLengthHeaderAligned(src, size, 1, cursor, out);
}

bool ReadStringFromPtrWithLengthHeaderAligned(const void* src, size_t size, size_t alignment,
                                              size_t* cursor, std::string* out) {
  uint32_t length = 0;
  size_t total = 0;
  if (!StringHeader(src, size, alignment, *cursor, &length, &total)) return false;
  // Appends to the string rather than replacing it, so a caller that reuses one string must clear
  // it between reads.
  out->append(static_cast<const char*>(src) + *cursor + 4, length);
  *cursor += total;
  return true;
}

bool ReadTypeNameFromPtrWithLengthHeaderAligned(const void* src, size_t size, size_t alignment,
                                                size_t* cursor, std::string* out) {
  uint32_t length = 0;
  size_t total = 0;
  if (!StringHeader(src, size, alignment, *cursor, &length, &total)) return false;
  // Unlike the plain string reader, this one also requires the padding to be inside the buffer, so
  // a name cut off right after its text fails.
  if (length > kMaxTypeNameLength || total > Remaining(size, *cursor)) return false;
  // Remembers where the new text begins, so text already in the string is not checked for ASCII.
  const size_t start = out->size();
  out->append(static_cast<const char*>(src) + *cursor + 4, length);
  for (size_t i = start; i < out->size(); ++i) {
    if (static_cast<uint8_t>((*out)[i]) >= 0x80) {
      // This clears the whole string, including what it held before the call, while the earlier
      // failures leave it alone. The cursor has not moved in either case.
      out->clear();
      return false;
    }
  }
  *cursor += total;
  return true;
}

bool WriteToPtr(const void* src, size_t n, size_t size, size_t* cursor, void* dst) {
  if (n > Remaining(size, *cursor)) return false;
  if (n != 0) std::memcpy(static_cast<uint8_t*>(dst) + *cursor, src, n);
  *cursor += n;
  return true;
}

bool GetSubMemoryChunk(const MemoryChunk& chunk, size_t n, size_t* cursor, MemoryChunk* out) {
  // An empty request succeeds wherever the cursor is, even past the end, and leaves the output
  // freed instead of holding an earlier chunk.
  if (n == 0) {
    out->Free();
    return true;
  }
  if (n > Remaining(chunk.GetSize(), *cursor)) return false;
  // The cursor moves only after the sub-chunk has been obtained, so a failure here can be retried
  // from the same place.
  if (!chunk.GetSubChunk(*cursor, n, out)) return false;
  *cursor += n;
  return true;
}

bool GetSubMemoryChunkAligned(const MemoryChunk& chunk, size_t n, size_t alignment,
                              size_t* cursor, MemoryChunk* out) {
  if (!GetSubMemoryChunk(chunk, n, cursor, out)) return false;
  *cursor += PaddingOf(n, alignment);
  return true;
}

bool GetSubMemoryChunkWithLengthHeaderAligned(const MemoryChunk& chunk, size_t alignment,
                                              size_t* cursor, MemoryChunk* out) {
  if (Remaining(chunk.GetSize(), *cursor) < 8) return false;
  const uint64_t n = LoadLittleEndian(chunk.GetConstBasePointer() + *cursor, 8);
  // Stored files keep the cursor past a good header even when the chunk it announces does
  // not fit; readers report that section as failed either way.
  *cursor += 8 + PaddingOf(8, alignment);
  // The length is compared as 64 bits before it is narrowed to size_t, so a huge value cannot be
  // cut down to one that seems to fit.
  if (n > Remaining(chunk.GetSize(), *cursor)) return false;
  return GetSubMemoryChunkAligned(chunk, static_cast<size_t>(n), alignment, cursor, out);
}

bool PersistPaddingAligned(size_t n, size_t alignment, StoragePersisterInterface* persister) {
  size_t pad = PaddingOf(n, alignment);
  // Alignments above 8 pad in several appends.
  do {
    // A padding of 12 goes out as 8 and then 4. With no padding the loop still makes one append of
    // zero bytes, and its result decides the return value.
    const size_t step = pad < sizeof(kZeroes) ? pad : sizeof(kZeroes);
    if (!persister->Append(kZeroes, step)) return false;
    pad -= step;
  } while (pad != 0);
  return true;
}

bool PersistAligned(const void* data, size_t n, size_t alignment,
                    StoragePersisterInterface* persister) {
  return persister->Append(data, n) && PersistPaddingAligned(n, alignment, persister);
}

bool PersistStringAligned(const std::string& text, size_t alignment,
                          StoragePersisterInterface* persister) {
  const auto length = static_cast<uint32_t>(text.size());
  const uint8_t header[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                             static_cast<uint8_t>(length >> 16),
                             static_cast<uint8_t>(length >> 24)};
  // The padding is computed over the header and text together, just as StringHeader computes the
  // total; padding the text alone would put the next item where the reader does not look.
  return persister->Append(header, sizeof(header)) &&
         persister->Append(text.data(), text.size()) &&
         PersistPaddingAligned(4 + text.size(), alignment, persister);
}

bool PersistMemoryChunkAligned(const MemoryChunk& chunk, size_t alignment,
                               StoragePersisterInterface* persister) {
  const auto size = static_cast<size_t>(chunk.GetSize());
  return persister->Append(chunk.GetConstBasePointer(), size) &&
         PersistPaddingAligned(size, alignment, persister);
}

bool PersistMemoryChunkWith8BytesLengthHeaderAligned(const MemoryChunk& chunk,
                                                     size_t alignment,
                                                     StoragePersisterInterface* persister) {
  const uint64_t size = chunk.GetSize();
  uint8_t header[8];
  for (int i = 0; i < 8; ++i) header[i] = static_cast<uint8_t>(size >> (8 * i));
  // The header is padded by itself before the data, matching the reader, which skips 8 bytes and
  // their padding before it takes the chunk.
  return persister->Append(header, sizeof(header)) &&
         PersistPaddingAligned(8, alignment, persister) &&
         PersistMemoryChunkAligned(chunk, alignment, persister);
}

}  // namespace z18a_vuvir::engine::buffer_utils
