// Memory chunks over read-only memory maps of model files.
#ifndef LEXORA_I18N_INPUT_ENGINE_LIB_STORAGE_UTILS_H_
#define LEXORA_I18N_INPUT_ENGINE_LIB_STORAGE_UTILS_H_

#include <string>

#include "i18n/input/engine/lib/memory_chunk.h"

namespace z18a_vuvir::engine::storage_utils {

// Maps the whole file read-only; on success `out` refers to a new chunk that owns the map,
// on failure it is unchanged.
bool CreateMemoryChunkFromReadonlyFileMMap(const std::string& path, MemoryChunk* out);
// The same mapping; a chunk of size 0, and a warning, when the file cannot be mapped.
MemoryChunk CreateMemoryChunkFromFileNameByMMap(const std::string& path);
// [offset, offset + length) of the descriptor, read-only; a chunk of size 0, and a
// warning, on failure. The descriptor stays the caller's.
MemoryChunk CreateMemoryChunkFromFileFdByMMap(int fd, int offset, int length);

}  // namespace z18a_vuvir::engine::storage_utils

#endif  // LEXORA_I18N_INPUT_ENGINE_LIB_STORAGE_UTILS_H_
