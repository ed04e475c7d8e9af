// Small values held in memory chunks: trie and dictionary values are stored as the
// little-endian bytes of one integer.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MEMORY_CHUNK_UTILS_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MEMORY_CHUNK_UTILS_H_

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "i18n/input/engine/lib/memory_chunk.h"

namespace z18a_vuvir::engine::memory_chunk_utils {

// The chunk becomes exactly the little-endian bytes of the value (resized when its size
// differs); false, the chunk's bytes unchanged, when memory cannot be had.
template <typename T>
bool ResizeAndCopy(const T& value, MemoryChunk* chunk) {
  static_assert(std::is_integral_v<T>);
  if (chunk->GetSize() != sizeof(T) && !chunk->Resize(sizeof(T))) return false;
  uint8_t* bytes = chunk->GetBasePointer();
  if (bytes == nullptr) return false;
  using Unsigned = std::make_unsigned_t<T>;
  const auto bits = static_cast<Unsigned>(value);
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
  return true;
}

// A new chunk of the value's little-endian bytes; an empty chunk when memory cannot be had.
template <typename T>
MemoryChunk ToMemoryChunk(const T& value) {
  MemoryChunk chunk;
  if (!ResizeAndCopy(value, &chunk)) return MemoryChunk();
  return chunk;
}

// The chunk itself when it holds n bytes; empty for n = 0; its first n bytes when longer;
// a copy padded with zero bytes when shorter (empty when memory cannot be had).
inline MemoryChunk ToMemoryChunkOfSize(const MemoryChunk& chunk, uint64_t n) {
  if (chunk.GetSize() == n) return chunk;
  if (n == 0) return MemoryChunk();
  if (chunk.GetSize() > n) return chunk.GetSubChunk(0, n);
  MemoryChunk padded;
  if (!padded.Resize(n)) return MemoryChunk();
  uint8_t* bytes = padded.GetBasePointer();
  if (bytes == nullptr) return MemoryChunk();
  if (chunk.GetSize() != 0) {
    std::memcpy(bytes, chunk.GetConstBasePointer(), static_cast<size_t>(chunk.GetSize()));
  }
  return padded;
}

}  // namespace z18a_vuvir::engine::memory_chunk_utils

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_MEMORY_CHUNK_UTILS_H_
