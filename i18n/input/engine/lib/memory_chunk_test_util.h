// Test helpers for chunks and framing: the bytes of a chunk, a heap chunk of given bytes,
// and little-endian words spelled out as bytes.
#ifndef LEXORA_I18N_INPUT_ENGINE_LIB_MEMORY_CHUNK_TEST_UTIL_H_
#define LEXORA_I18N_INPUT_ENGINE_LIB_MEMORY_CHUNK_TEST_UTIL_H_

#include <cstdint>
#include <cstring>
#include <string>

#include "base/logging.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::testing {

inline std::string ChunkBytes(const MemoryChunk& chunk) {
  if (chunk.GetSize() == 0) return std::string();
  return std::string(reinterpret_cast<const char*>(chunk.GetConstBasePointer()),
                     static_cast<size_t>(chunk.GetSize()));
}

inline MemoryChunk ChunkOf(const std::string& bytes) {
  MemoryChunk chunk;
  MemoryChunkStoragePersister sink(&chunk);
  LX_CHECK(sink.Append(bytes.data(), bytes.size()));
  return chunk;
}

// A heap chunk of exactly these bytes (no spare capacity), so that the sanitizers see any
// read past them.
inline MemoryChunk ExactChunkOf(const std::string& bytes) {
  MemoryChunk chunk;
  if (!bytes.empty()) {
    LX_CHECK(chunk.Resize(bytes.size()));
    std::memcpy(chunk.GetBasePointer(), bytes.data(), bytes.size());
  }
  return chunk;
}

// The n low bytes of v, least significant first.
inline std::string LittleEndian(uint64_t v, int n) {
  std::string s(static_cast<size_t>(n), '\0');
  for (int i = 0; i < n; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
inline std::string U32(uint32_t v) { return LittleEndian(v, 4); }
inline std::string U64(uint64_t v) { return LittleEndian(v, 8); }

}  // namespace z18a_vuvir::engine::testing

#endif  // LEXORA_I18N_INPUT_ENGINE_LIB_MEMORY_CHUNK_TEST_UTIL_H_
