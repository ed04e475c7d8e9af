// A URI-addressed file store: names are URIs ("file:///a/b", "fd:3") resolved by the back
// end registered for their scheme. The engine reaches package and model files through it.
//
// Thread safety: back ends are registered before use; after that every operation may be
// called from several threads at once.
#ifndef LEXORA_BASE_FILE_STORAGE_H_
#define LEXORA_BASE_FILE_STORAGE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

namespace lexora {

// A parsed URI: the scheme and the rest after "scheme:". For "file" the rest is the POSIX
// path (any empty "//" authority removed); for "fd" it is the descriptor number.
struct FileUri {
  std::string scheme;
  std::string path;

  std::string ToString() const { return scheme + ":" + path; }
};

// Read-only bytes of a whole file, valid until the region is destroyed.
class ReadOnlyMemoryRegion {
 public:
  virtual ~ReadOnlyMemoryRegion() = default;
  virtual const uint8_t* data() const = 0;
  virtual size_t size() const = 0;
};

struct FileStat {
  bool is_directory = false;
  uint64_t size = 0;
};

// A file open for writing; Close reports the final error.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual absl::Status Append(std::string_view bytes) = 0;
  virtual absl::Status Close() = 0;
};

class FileStorageBackend {
 public:
  virtual ~FileStorageBackend() = default;
  virtual absl::StatusOr<std::unique_ptr<ReadOnlyMemoryRegion>> MapReadOnly(
      const FileUri& uri) = 0;
  virtual absl::StatusOr<FileStat> Stat(const FileUri& uri) = 0;
  // Creates the directory and its missing parents; an existing directory is success.
  virtual absl::Status RecursivelyCreateDir(const FileUri& uri) = 0;
  // Creates or truncates the file.
  virtual absl::StatusOr<std::unique_ptr<WritableFile>> OpenForWrite(const FileUri& uri) = 0;
};

// POSIX paths under the "file" scheme. Files are mapped with mmap (an empty file gives an
// empty region without a mapping).
class PosixBackend : public FileStorageBackend {
 public:
  static constexpr char kDefaultName[] = "file";
  absl::StatusOr<std::unique_ptr<ReadOnlyMemoryRegion>> MapReadOnly(const FileUri& uri) override;
  absl::StatusOr<FileStat> Stat(const FileUri& uri) override;
  absl::Status RecursivelyCreateDir(const FileUri& uri) override;
  absl::StatusOr<std::unique_ptr<WritableFile>> OpenForWrite(const FileUri& uri) override;
};

// Open file descriptors under the "fd" scheme ("fd:<number>"). The descriptor stays the
// caller's: it is never closed here, and a mapping outlives a later close of it.
class FileDescriptorBackend : public FileStorageBackend {
 public:
  static constexpr char kDefaultName[] = "fd";
  absl::StatusOr<std::unique_ptr<ReadOnlyMemoryRegion>> MapReadOnly(const FileUri& uri) override;
  absl::StatusOr<FileStat> Stat(const FileUri& uri) override;
  // Directories cannot be made through a descriptor: UNIMPLEMENTED.
  absl::Status RecursivelyCreateDir(const FileUri& uri) override;
  // Writes at the descriptor's current position.
  absl::StatusOr<std::unique_ptr<WritableFile>> OpenForWrite(const FileUri& uri) override;
};

class FileStorage {
 public:
  FileStorage() = default;
  FileStorage(const FileStorage&) = delete;
  FileStorage& operator=(const FileStorage&) = delete;

  // ALREADY_EXISTS when the scheme has a back end; INVALID_ARGUMENT for an empty scheme or
  // a null back end.
  absl::Status RegisterBackend(std::string_view scheme, std::unique_ptr<FileStorageBackend> backend);

  // "scheme:rest"; INVALID_ARGUMENT when there is no scheme, the scheme is not registered,
  // a "file" URI names a host or a relative path, or an "fd" URI is not a number.
  absl::StatusOr<FileUri> ParseUri(std::string_view text) const;
  // The "file" URI of a POSIX path. A relative path is kept as it is: it resolves against
  // the working directory.
  static FileUri UriFromPath(std::string_view path);
  // The POSIX path of a "file" URI; INVALID_ARGUMENT for any other scheme.
  static absl::StatusOr<std::string> PathFromUri(const FileUri& uri);

  absl::StatusOr<std::unique_ptr<ReadOnlyMemoryRegion>> MapReadOnly(const FileUri& uri) const;
  absl::StatusOr<FileStat> Stat(const FileUri& uri) const;
  absl::Status RecursivelyCreateDir(const FileUri& uri) const;
  absl::StatusOr<std::unique_ptr<WritableFile>> OpenForWrite(const FileUri& uri) const;

 private:
  absl::StatusOr<FileStorageBackend*> BackendFor(const FileUri& uri) const;

  std::map<std::string, std::unique_ptr<FileStorageBackend>, std::less<>> backends_;
};

}  // namespace lexora

#endif  // LEXORA_BASE_FILE_STORAGE_H_
