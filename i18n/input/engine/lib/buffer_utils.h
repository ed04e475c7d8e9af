// The framing every model file of the input engine is stored in: little-endian items,
// each padded with zero bytes to a multiple of the alignment (8 in every caller):
//
//   raw block             n bytes, pad(n)
//   string                u32 length L, L bytes, pad(4 + L)
//   type-name header      a string of at most 128 bytes, every byte below 0x80
//   chunk                 n bytes, pad(n)
//   length-prefixed chunk u64 n, pad(8), n bytes, pad(n)
//
// pad(n) is 0 when n is a multiple of the alignment, else alignment - n % alignment; it is
// taken from the item's own length, so a cursor that starts aligned stays aligned.
//
// Readers take a cursor (a byte offset from the start of the buffer), advance it on
// success and leave it where it was when they return false, with one exception: the
// length-prefixed chunk reader, after a good header, leaves the cursor past the header.
// Nothing is ever read outside the buffer. Writers stop at the first failing Append and
// return its result.
#ifndef LEXORA_I18N_INPUT_ENGINE_LIB_BUFFER_UTILS_H_
#define LEXORA_I18N_INPUT_ENGINE_LIB_BUFFER_UTILS_H_

#include <cstddef>
#include <cstdint>
#include <string>

#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::buffer_utils {

// Longest name a type-name header may hold.
inline constexpr uint32_t kMaxTypeNameLength = 128;

// Zero bytes that follow an item of n bytes.
inline size_t PaddingOf(size_t n, size_t alignment) {
  if (alignment <= 1) return 0;
  const size_t rest = n % alignment;
  return rest == 0 ? 0 : alignment - rest;
}

// Raw-buffer readers.
bool ReadFromPtr(const void* src, size_t size, size_t n, size_t* cursor, void* dst);
bool ReadFromPtrAligned(const void* src, size_t size, size_t n, size_t alignment,
                        size_t* cursor, void* dst);
// Append the string to `out`.
bool ReadStringFromPtrWithLengthHeader(const void* src, size_t size, size_t* cursor,
                                       std::string* out);
bool ReadStringFromPtrWithLengthHeaderAligned(const void* src, size_t size, size_t alignment,
                                              size_t* cursor, std::string* out);
// Refuses names longer than 128 bytes, headers whose padded end lies beyond the buffer,
// and names with a byte of 0x80 or more (leaving `out` empty).
bool ReadTypeNameFromPtrWithLengthHeaderAligned(const void* src, size_t size, size_t alignment,
                                                size_t* cursor, std::string* out);
// Copies n bytes to dst + cursor when they fit in `size`.
bool WriteToPtr(const void* src, size_t n, size_t size, size_t* cursor, void* dst);

// Chunk readers: the results share the source's bytes. n = 0 gives an empty handle.
bool GetSubMemoryChunk(const MemoryChunk& chunk, size_t n, size_t* cursor, MemoryChunk* out);
bool GetSubMemoryChunkAligned(const MemoryChunk& chunk, size_t n, size_t alignment,
                              size_t* cursor, MemoryChunk* out);
bool GetSubMemoryChunkWithLengthHeaderAligned(const MemoryChunk& chunk, size_t alignment,
                                              size_t* cursor, MemoryChunk* out);

// Writers.
// The pad(n) zero bytes that follow an item of n bytes.
bool PersistPaddingAligned(size_t n, size_t alignment, StoragePersisterInterface* persister);
bool PersistAligned(const void* data, size_t n, size_t alignment,
                    StoragePersisterInterface* persister);
bool PersistStringAligned(const std::string& text, size_t alignment,
                          StoragePersisterInterface* persister);
bool PersistMemoryChunkAligned(const MemoryChunk& chunk, size_t alignment,
                               StoragePersisterInterface* persister);
bool PersistMemoryChunkWith8BytesLengthHeaderAligned(const MemoryChunk& chunk,
                                                     size_t alignment,
                                                     StoragePersisterInterface* persister);

}  // namespace z18a_vuvir::engine::buffer_utils

#endif  // LEXORA_I18N_INPUT_ENGINE_LIB_BUFFER_UTILS_H_
