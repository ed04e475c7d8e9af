/*
 * Reads and maps files through POSIX calls. The MmapFile overloads form a chain: the path version
 * opens the file, the descriptor version finds its size, and the last one maps the range.
 * GetFileContent copies out of such a mapping, which ScopedMmap releases on return.
 */
#include "nlp/pelk/components/common/mobile/file_utils.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "nlp/pelk/components/common/mobile/lite_logging.h"

namespace nlp_pelk::mobile {
namespace {

std::string ErrorText() { return std::strerror(errno); }

size_t PageSize() {
  static const size_t page_size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page_size;
}

}  // namespace

namespace file_utils {

// On failure *content keeps its old value.
bool GetFileContent(const std::string& path, std::string* content) {
  ScopedMmap mapped(path);
  if (!mapped.handle().ok()) {
    // An empty file cannot be mapped but has content all the same.
    struct stat info;
    if (stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0) {
      content->clear();
      return true;
    }
    PELKM_LOG(ERROR) << "Error opening " << path;
    return false;
  }
  content->assign(mapped.handle().to_stringview());
  return true;
}

bool FileExists(const std::string& path) {
  // stat follows symbolic links, so a link to a regular file counts as one.
  struct stat info;
  return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFREG;
}

bool DirectoryExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && (info.st_mode & S_IFMT) == S_IFDIR;
}

}  // namespace file_utils

MmapHandle MmapFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    PELKM_LOG(ERROR) << "Error opening " << path << ": " << ErrorText();
    return MmapHandle();
  }
  MmapHandle handle = MmapFile(fd);
  // A mapping outlives the descriptor it was made from, so the handle stays valid after the close,
  // even a failed one.
  if (close(fd) != 0) PELKM_LOG(ERROR) << "Error closing file descriptor: " << ErrorText();
  return handle;
}

// The descriptor stays open and remains the caller's.
MmapHandle MmapFile(int fd) {
  struct stat info;
  if (fstat(fd, &info) != 0) {
    PELKM_LOG(ERROR) << "Unable to stat fd: " << ErrorText();
    return MmapHandle();
  }
  return MmapFile(fd, 0, static_cast<size_t>(info.st_size));
}

MmapHandle MmapFile(int fd, size_t offset, size_t size) {
  // mmap accepts only page-aligned file offsets. With 4096-byte pages, offset 5000 and size 100,
  // in_page is 904: the mapping starts at file offset 4096, covers 1004 bytes, and the handle's
  // start lies 904 bytes into it.
  const size_t in_page = offset % PageSize();
  const size_t mapping_size = size + in_page;
  // Private pages may be written without changing the file, so a read-only descriptor is enough.
  void* mapping = mmap(nullptr, mapping_size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd,
                       static_cast<off_t>(offset - in_page));
  if (mapping == MAP_FAILED) {
    PELKM_LOG(ERROR) << "Error while mmapping: " << ErrorText();
    return MmapHandle();
  }
  return MmapHandle(static_cast<char*>(mapping) + in_page, size, mapping, mapping_size);
}

bool Unmap(MmapHandle handle) {
  if (!handle.ok()) return true;
  // start_ may lie inside a page, so the original mapping address and length are used.
  if (munmap(handle.mapping_, handle.mapping_size_) != 0) {
    PELKM_LOG(ERROR) << "Error during Unmap / munmap: " << ErrorText();
    return false;
  }
  return true;
}

}  // namespace nlp_pelk::mobile
