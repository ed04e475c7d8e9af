// Read-only model files as every loader of model data receives them.
#ifndef LEXORA_QUORREL_DEVICE_MT_EMBEDDED_FILE_HANDLE_H_
#define LEXORA_QUORREL_DEVICE_MT_EMBEDDED_FILE_HANDLE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"

namespace quorrel::device::mt::embedded {

// The immutable bytes of one model file. Handles are always held as
// `std::shared_ptr<const FileHandle>`; a component that keeps using the bytes after loading
// keeps its own owner, and the bytes stay valid until the last owner lets go. Any number of
// threads may read a handle at once.
class FileHandle : public std::enable_shared_from_this<FileHandle> {
 public:
  virtual ~FileHandle() = default;

  // First byte of the file contents (may be null for an empty file).
  virtual const uint8_t* data() const = 0;
  // Number of bytes.
  virtual size_t length() const = 0;

  std::string_view contents() const {
    return std::string_view(reinterpret_cast<const char*>(data()), length());
  }
};

// A handle over bytes it owns, for files that are not on disk (tests, generated data).
class InMemoryFileHandle final : public FileHandle {
 public:
  static std::shared_ptr<const FileHandle> Create(std::string bytes) {
    return std::make_shared<const InMemoryFileHandle>(std::move(bytes));
  }
  explicit InMemoryFileHandle(std::string bytes) : bytes_(std::move(bytes)) {}

  const uint8_t* data() const override { return reinterpret_cast<const uint8_t*>(bytes_.data()); }
  size_t length() const override { return bytes_.size(); }

 private:
  const std::string bytes_;
};

namespace internal {
struct FileNameHash {
  using is_transparent = void;
  size_t operator()(std::string_view name) const { return std::hash<std::string_view>()(name); }
};
struct FileNameEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};
}  // namespace internal

// Bare file name (as the model specification names it, never joined with a directory) to the
// shared handle of that file. Looked up by std::string_view.
using ModelFileMap = absl::flat_hash_map<std::string, std::shared_ptr<const FileHandle>,
                                         internal::FileNameHash, internal::FileNameEq>;

}  // namespace quorrel::device::mt::embedded

#endif  // LEXORA_QUORREL_DEVICE_MT_EMBEDDED_FILE_HANDLE_H_
