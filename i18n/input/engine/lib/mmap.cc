/*
 * Maps files into memory, either by path or from a descriptor that the caller holds open. The
 * factory functions check their arguments, build a map object and call its Initialize(); they
 * release the object to the caller only on kOpened, and on failure the unique_ptr deletes it.
 * Reset() returns an object to its unmapped state and runs at the start of Initialize() and in the
 * destructor. FileMMap owns and closes the descriptor it opens, while FileMMapByFileDescriptor
 * never closes the one it was given.
 */
#include "i18n/input/engine/lib/mmap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <limits>
#include <memory>

namespace z18a_vuvir::engine {
namespace {

// Mapping lengths and descriptor offsets are 32-bit signed numbers: a map reaches at most
// this many bytes.
constexpr int64_t kMaxMappedBytes = std::numeric_limits<int32_t>::max();

int ProtectionOf(MMap::AccessAttribute access) {
  return access == MMap::kReadOnly ? PROT_READ : PROT_READ | PROT_WRITE;
}

// Writes to a MAP_PRIVATE mapping stay in this process, while those to a writable MAP_SHARED
// mapping reach the file.
int SharingOf(MMap::AccessAttribute access) {
  return access == MMap::kCopyOnWrite ? MAP_PRIVATE : MAP_SHARED;
}

void SetStatus(FileMMapFactory::Status* out, FileMMapFactory::Status status) {
  // Callers may pass null when they do not need the reason for a failure.
  if (out != nullptr) *out = status;
}

}  // namespace

const int64_t kPageSize = ::sysconf(_SC_PAGESIZE);

FileMMap::~FileMMap() { Reset(); }

// The null pointer and the -1 left behind make a repeated call do nothing.
void FileMMap::Reset() {
  if (base_pointer_ != nullptr) {
    ::munmap(const_cast<uint8_t*>(base_pointer_), static_cast<size_t>(size_));
  }
  base_pointer_ = nullptr;
  size_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FileMMap::FileExists() const {
  struct stat st;
  return ::stat(path_.c_str(), &st) == 0;
}

int FileMMap::Initialize(AccessAttribute access) {
  Reset();
  access_attribute_ = access;
  // A private writable mapping needs only read access to the file, so kCopyOnWrite opens it
  // read-only too.
  fd_ = ::open(path_.c_str(), (access == kReadWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (fd_ < 0) return FileMMapFactory::kOpenFailed;
  struct stat st;
  // mmap refuses a length of 0, so an empty file gets a status of its own here.
  if (::fstat(fd_, &st) != 0 || st.st_size <= 0) {
    Reset();
    return FileMMapFactory::kStatFailedOrEmpty;
  }
  if (st.st_size > kMaxMappedBytes) {
    Reset();
    return FileMMapFactory::kMapFailed;
  }
  void* address = ::mmap(nullptr, static_cast<size_t>(st.st_size), ProtectionOf(access),
                         SharingOf(access), fd_, 0);
  if (address == MAP_FAILED) {
    Reset();
    return FileMMapFactory::kMapFailed;
  }
  base_pointer_ = static_cast<const uint8_t*>(address);
  size_ = static_cast<uint64_t>(st.st_size);
  return FileMMapFactory::kOpened;
}

FileMMapByFileDescriptor::~FileMMapByFileDescriptor() { Reset(); }

void FileMMapByFileDescriptor::Reset() {
  // munmap needs the address and length that mmap worked with, so they are kept apart from
  // base_pointer_, which may lie further into the first page.
  if (mapping_ != nullptr) ::munmap(mapping_, static_cast<size_t>(mapped_length_));
  mapping_ = nullptr;
  mapped_length_ = 0;
  base_pointer_ = nullptr;
  size_ = 0;
}

int FileMMapByFileDescriptor::Initialize(AccessAttribute access) {
  Reset();
  access_attribute_ = access;
  // mmap takes only page-aligned file offsets, so the start is rounded down and the extra bytes
  // are skipped in base_pointer_. With 4096-byte pages, offset 10000 and length 100 give a delta
  // of 1808 and a mapping of 1908 bytes from file offset 8192.
  const int64_t delta = offset_ % kPageSize;
  // The sum is taken in 64 bits because the length plus the delta can exceed a 32-bit int.
  const int64_t mapped = int64_t{length_} + delta;
  if (mapped > kMaxMappedBytes) return FileMMapFactory::kMapFailed;
  // Pages of a file beyond its end cannot be read (the access faults): a range that does
  // not lie within a regular file is refused.
  struct stat st;
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) &&
      int64_t{offset_} + int64_t{length_} > st.st_size) {
    return FileMMapFactory::kMapFailed;
  }
  void* address = ::mmap(nullptr, static_cast<size_t>(mapped), ProtectionOf(access),
                         SharingOf(access), fd_, static_cast<off_t>(offset_ - delta));
  if (address == MAP_FAILED) return FileMMapFactory::kMapFailed;
  mapping_ = address;
  mapped_length_ = static_cast<int>(mapped);
  base_pointer_ = static_cast<const uint8_t*>(address) + delta;
  size_ = static_cast<uint64_t>(length_);
  return FileMMapFactory::kOpened;
}

MMap* FileMMapFactory::Create(const std::string& path, MMap::AccessAttribute access,
                              bool create_if_missing, size_t size, Status* status) {
  if (path.empty()) {
    SetStatus(status, kEmptyPath);
    return nullptr;
  }
  auto map = std::make_unique<FileMMap>(path);
  // Read before the file may be created, because it decides between kOpened and kCreated at the
  // end.
  const bool existed = map->FileExists();
  if (!existed) {
    if (!create_if_missing) {
      SetStatus(status, kNotFound);
      return nullptr;
    }
    if (size == 0) {
      SetStatus(status, kNoSizeForNewFile);
      return nullptr;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
      SetStatus(status, kCreateFailed);
      return nullptr;
    }
    const char zero = 0;
    // Writing one byte at the last position sets the length: size 10 seeks to 9. The check for
    // size 0 above keeps size - 1 from wrapping.
    const bool sized = ::lseek(fd, static_cast<off_t>(size - 1), SEEK_SET) >= 0 &&
                       ::write(fd, &zero, 1) == 1;
    // The descriptor is closed even when sizing failed, and a failed close also counts as a failed
    // creation.
    const bool closed = ::close(fd) == 0;
    if (!sized || !closed) {
      SetStatus(status, kCreateFailed);
      return nullptr;
    }
  }
  const int result = map->Initialize(access);
  if (result != kOpened) {
    SetStatus(status, static_cast<Status>(result));
    return nullptr;
  }
  SetStatus(status, existed ? kOpened : kCreated);
  return map.release();
}

MMap* FileMMapFactory::CreateByFileDescriptor(int fd, int offset, int length,
                                              MMap::AccessAttribute access, Status* status) {
  // Negative numbers are stopped before Initialize(), where a negative offset would give a
  // negative delta.
  if (offset < 0) {
    SetStatus(status, kNegativeOffset);
    return nullptr;
  }
  if (length < 0) {
    SetStatus(status, kNegativeLength);
    return nullptr;
  }
  auto map = std::make_unique<FileMMapByFileDescriptor>(fd, offset, length);
  const int result = map->Initialize(access);
  SetStatus(status, static_cast<Status>(result));
  return result == kOpened ? map.release() : nullptr;
}

}  // namespace z18a_vuvir::engine
