// File helpers of the analysis framework: whole-file reading, existence tests and
// read-only mappings. Failures are logged through the framework logger and reported by
// value. Thread safety: every function may be called from any thread.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_FILE_UTILS_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_FILE_UTILS_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace nlp_pelk::mobile {
namespace file_utils {

// Maps the file and copies it into *content; false (logging "Error opening <path>") when
// it cannot be read.
bool GetFileContent(const std::string& path, std::string* content);
bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);

}  // namespace file_utils

// A mapping of (part of) a file; empty (start null, size 0) on failure.
class MmapHandle {
 public:
  MmapHandle() = default;
  MmapHandle(void* start, size_t size, void* mapping, size_t mapping_size)
      : start_(start), size_(size), mapping_(mapping), mapping_size_(mapping_size) {}

  bool ok() const { return start_ != nullptr; }
  void* start() const { return start_; }
  size_t num_bytes() const { return size_; }
  std::string_view to_stringview() const {
    return ok() ? std::string_view(static_cast<const char*>(start_), size_) : std::string_view();
  }

 private:
  friend bool Unmap(MmapHandle handle);
  void* start_ = nullptr;
  size_t size_ = 0;
  void* mapping_ = nullptr;  // page-aligned start of what munmap releases
  size_t mapping_size_ = 0;
};

// The whole file, privately mapped; the descriptor is closed again.
MmapHandle MmapFile(const std::string& path);
MmapHandle MmapFile(int fd);
// `size` bytes from `offset` (any offset: the mapping starts at the page below it).
MmapHandle MmapFile(int fd, size_t offset, size_t size);
// True for an empty handle; false (logged) when munmap fails.
bool Unmap(MmapHandle handle);

class ScopedMmap {
 public:
  explicit ScopedMmap(const std::string& path) : handle_(MmapFile(path)) {}
  ~ScopedMmap() { Unmap(handle_); }
  ScopedMmap(const ScopedMmap&) = delete;
  ScopedMmap& operator=(const ScopedMmap&) = delete;
  const MmapHandle& handle() const { return handle_; }

 private:
  MmapHandle handle_;
};

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_FILE_UTILS_H_
