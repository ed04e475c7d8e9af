/*
 * Opens files and descriptor ranges as read-only maps and hands each map to a MemoryChunk, which
 * owns it from then on. A null map becomes false in one function, and a logged warning with an
 * empty chunk in the other two.
 */
#include "i18n/input/engine/lib/storage_utils.h"

#include "base/logging.h"
#include "i18n/input/engine/lib/mmap.h"

namespace z18a_vuvir::engine::storage_utils {
namespace {

// With creation off, a missing file yields null instead of a new file.
MMap* MapReadOnly(const std::string& path) {
  return FileMMapFactory::Create(path, MMap::kReadOnly, /*create_if_missing=*/false, 0,
                                 nullptr);
}

}  // namespace

bool CreateMemoryChunkFromReadonlyFileMMap(const std::string& path, MemoryChunk* out) {
  MMap* map = MapReadOnly(path);
  if (map == nullptr) return false;
  *out = MemoryChunk(map);
  return true;
}

MemoryChunk CreateMemoryChunkFromFileNameByMMap(const std::string& path) {
  MMap* map = MapReadOnly(path);
  if (map == nullptr) {
    LX_LOG(WARNING) << "Cannot create mmap from the file: " << path;
    return MemoryChunk();
  }
  return MemoryChunk(map);
}

MemoryChunk CreateMemoryChunkFromFileFdByMMap(int fd, int offset, int length) {
  MMap* map = FileMMapFactory::CreateByFileDescriptor(fd, offset, length, MMap::kReadOnly,
                                                      nullptr);
  if (map == nullptr) {
    LX_LOG(WARNING) << "Cannot create mmap from fd: " << fd;
    return MemoryChunk();
  }
  return MemoryChunk(map);
}

}  // namespace z18a_vuvir::engine::storage_utils
