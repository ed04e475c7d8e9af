/*
 * Maps a file by opening it, taking its size from fstat, mapping that many bytes and closing the
 * descriptor. Open sets the members after the last step has succeeded, and Close resets them, so
 * text_ is null whenever nothing is mapped.
 */
#include "i18n/cjk/ja/i18n_kestrun/base/mmap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "base/logging.h"

namespace i18n_kestrun {

Mmap::~Mmap() { Close(); }

bool Mmap::Open(const char* filename, const char* mode) {
  Close();
  int flags;
  int prot;
  if (std::strcmp(mode, "r") == 0) {
    flags = O_RDONLY;
    prot = PROT_READ;
  } else if (std::strcmp(mode, "r+") == 0) {
    flags = O_RDWR;
    prot = PROT_READ | PROT_WRITE;
  } else {
    LX_LOG(WARNING) << "unknown open mode: " << filename;
    return false;
  }
  const int fd = ::open(filename, flags | O_CLOEXEC);
  if (fd < 0) {
    LX_LOG(WARNING) << "open failed: " << filename;
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    LX_LOG(WARNING) << "failed to get file size: " << filename;
    ::close(fd);
    return false;
  }
  const size_t size = static_cast<size_t>(st.st_size);
  // mmap refuses a zero length, so an empty file goes straight to the failure path. A mapping
  // outlives its descriptor, which can therefore be closed at once.
  void* p = size == 0 ? MAP_FAILED : ::mmap(nullptr, size, prot, MAP_SHARED, fd, 0);
  ::close(fd);
  if (p == MAP_FAILED) {
    LX_LOG(WARNING) << "mmap() failed: " << filename;
    return false;
  }
  text_ = static_cast<char*>(p);
  size_ = size;
  return true;
}

void Mmap::Close() {
  if (text_ != nullptr) ::munmap(text_, size_);
  text_ = nullptr;
  size_ = 0;
}

}  // namespace i18n_kestrun
