/*
 * Gives access to files through URIs, each scheme served by a back end registered with
 * FileStorage. ParseUri turns text into a checked FileUri, and the calls on FileStorage look up
 * the back end by scheme and pass the URI on. One back end here opens paths, the other uses
 * descriptors that the caller has already opened, and both share the same mapping and writing
 * classes. What differs is ownership: a descriptor opened here is closed here, while one handed in
 * stays the caller's. Back ends must be registered before a URI of their scheme is parsed.
 */
#include "base/file_storage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/file.h"
#include "base/status.h"
#include "base/strings.h"

namespace lexora {
namespace {

// 2 << 20 is 2,097,152 bytes. A smaller file cannot fill one huge page, so it gets no advice.
constexpr size_t kHugePageBytes = size_t{2} << 20;

// Owns one mapping and unmaps it on destruction, so pointers from data() are valid only while the
// region lives. An empty file has null data and size 0.
class MappedRegion : public ReadOnlyMemoryRegion {
 public:
  MappedRegion(void* base, size_t size) : base_(base), size_(size) {}
  ~MappedRegion() override {
    if (base_ != nullptr) munmap(base_, size_);
  }
  const uint8_t* data() const override { return static_cast<const uint8_t*>(base_); }
  size_t size() const override { return size_; }

 private:
  void* base_;  // null for an empty file
  size_t size_;
};

// Maps the whole file open on fd; the caller keeps ownership of fd.
absl::StatusOr<std::unique_ptr<ReadOnlyMemoryRegion>> MapDescriptor(int fd,
                                                                    const std::string& name) {
  struct stat st;
  if (fstat(fd, &st) != 0) return ErrnoToStatus(errno, absl::StrCat("Cannot stat ", name));
  // A directory can be opened for reading but not mapped; testing for it here gives a clear
  // message in place of the one from mmap.
  if (S_ISDIR(st.st_mode)) {
    return absl::FailedPreconditionError(absl::StrCat(name, " is a directory"));
  }
  const size_t size = static_cast<size_t>(st.st_size);
  // mmap refuses a length of 0, so an empty file becomes a region without a mapping.
  if (size == 0) return std::make_unique<MappedRegion>(nullptr, 0);
  void* base = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  // mmap signals failure with MAP_FAILED, which is not a null pointer.
  if (base == MAP_FAILED) return ErrnoToStatus(errno, absl::StrCat("Cannot map ", name));
  // The package files come through here, and every load sums the segments it binds,
  // megabytes of them. What the kernel reads in for a mapping with this advice (after the
  // page cache let the file go, or after a restart) comes in huge pages, which a later
  // process maps 2 MB a fault where it maps 4 KB pages sixteen a fault: a sixth of a
  // one-shot translation's time. Only a hint: where the kernel or the file system keeps no
  // huge pages of files, the mapping works as before.
  if (size >= kHugePageBytes) madvise(base, size, MADV_HUGEPAGE);
  return std::make_unique<MappedRegion>(base, size);
}

// Writes to a descriptor that it may or may not own. An fd_ of -1 means closed; Append and Close
// then fail with FAILED_PRECONDITION.
class FdWritableFile : public WritableFile {
 public:
  FdWritableFile(int fd, bool owned, std::string name)
      : fd_(fd), owned_(owned), name_(std::move(name)) {}
  ~FdWritableFile() override {
    // Covers a file dropped without Close(). An error from this close is lost, so a caller who
    // needs to know that the data was accepted must call Close().
    if (owned_ && fd_ >= 0) close(fd_);
  }
  absl::Status Append(std::string_view bytes) override {
    if (fd_ < 0) return absl::FailedPreconditionError(absl::StrCat(name_, " is closed"));
    while (!bytes.empty()) {
      const ssize_t n = write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return ErrnoToStatus(errno, absl::StrCat("Cannot write ", name_));
      }
      // A short write moves the view on by what was taken, and the loop sends the rest. After an
      // error, part of the bytes may already be in the file.
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return absl::OkStatus();
  }
  absl::Status Close() override {
    if (fd_ < 0) return absl::FailedPreconditionError(absl::StrCat(name_, " is closed"));
    // The member is cleared before the close, so that neither a second Close() nor the destructor
    // closes the number again. Even after a failed close it may already belong to another file.
    const int fd = std::exchange(fd_, -1);
    if (owned_ && close(fd) != 0) return ErrnoToStatus(errno, absl::StrCat("Cannot close ", name_));
    return absl::OkStatus();
  }

 private:
  int fd_;
  bool owned_;  // a descriptor handed in by a caller is not closed
  std::string name_;
};

// Reads the URI's path as a decimal descriptor number. It checks the form only, not whether the
// descriptor is open.
absl::StatusOr<int> ParseDescriptor(const FileUri& uri) {
  int fd = -1;
  const std::string& s = uri.path;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), fd);
  // The whole path must be used up: "3" gives 3, while "3x", "-1", an empty path and a number too
  // large for an int are refused.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || fd < 0) {
    return absl::InvalidArgumentError(absl::StrCat("Invalid descriptor URI ", uri.ToString()));
  }
  return fd;
}

}  // namespace

absl::StatusOr<std::unique_ptr<ReadOnlyMemoryRegion>> PosixBackend::MapReadOnly(
    const FileUri& uri) {
  // The files read here are a package's and the data home's: a link is not followed out of
  // them, and a special file (a pipe would block the open) is no file to read.
  const int fd = open(uri.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0 && errno == ELOOP) {
    return absl::FailedPreconditionError(
        absl::StrCat(uri.path, " is a symbolic link, which is not followed"));
  }
  if (fd < 0) return ErrnoToStatus(errno, absl::StrCat("Cannot open ", uri.path));
  struct stat st;
  // A directory is let through because MapDescriptor reports it with its own message. So is a
  // failed fstat, which MapDescriptor repeats and turns into a status.
  if (fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    close(fd);
    return absl::FailedPreconditionError(absl::StrCat(uri.path, " is not a regular file"));
  }
  auto region = MapDescriptor(fd, uri.path);
  close(fd);  // the mapping keeps the file's pages
  return region;
}

absl::StatusOr<FileStat> PosixBackend::Stat(const FileUri& uri) {
  struct stat st;
  // stat follows links, unlike MapReadOnly, so a link can be described here and still be refused
  // for mapping.
  if (stat(uri.path.c_str(), &st) != 0) {
    return ErrnoToStatus(errno, absl::StrCat("Cannot stat ", uri.path));
  }
  return FileStat{S_ISDIR(st.st_mode), static_cast<uint64_t>(st.st_size)};
}

absl::Status PosixBackend::RecursivelyCreateDir(const FileUri& uri) {
  return file::RecursivelyCreateDir(uri.path);
}

absl::StatusOr<std::unique_ptr<WritableFile>> PosixBackend::OpenForWrite(const FileUri& uri) {
  // O_TRUNC empties an existing file at once, so readers can see it half written.
  // file::SetContents is the call that replaces a file in one step.
  const int fd = open(uri.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return ErrnoToStatus(errno, absl::StrCat("Cannot create ", uri.path));
  return std::make_unique<FdWritableFile>(fd, /*owned=*/true, uri.path);
}

absl::StatusOr<std::unique_ptr<ReadOnlyMemoryRegion>> FileDescriptorBackend::MapReadOnly(
    const FileUri& uri) {
  LX_ASSIGN_OR_RETURN(const int fd, ParseDescriptor(uri));
  // The descriptor is left open, and the mapping does not depend on it afterwards. The whole file
  // is mapped from its start, whatever the descriptor's current offset.
  return MapDescriptor(fd, uri.ToString());
}

absl::StatusOr<FileStat> FileDescriptorBackend::Stat(const FileUri& uri) {
  LX_ASSIGN_OR_RETURN(const int fd, ParseDescriptor(uri));
  struct stat st;
  if (fstat(fd, &st) != 0) return ErrnoToStatus(errno, absl::StrCat("Cannot stat ", uri.ToString()));
  return FileStat{S_ISDIR(st.st_mode), static_cast<uint64_t>(st.st_size)};
}

absl::Status FileDescriptorBackend::RecursivelyCreateDir(const FileUri& uri) {
  // A descriptor stands for one open file and carries no path under which a directory could be
  // made.
  return absl::UnimplementedError(
      absl::StrCat("Cannot create a directory through ", uri.ToString()));
}

absl::StatusOr<std::unique_ptr<WritableFile>> FileDescriptorBackend::OpenForWrite(
    const FileUri& uri) {
  LX_ASSIGN_OR_RETURN(const int fd, ParseDescriptor(uri));
  // Not owned: closing or destroying the returned file leaves the caller's descriptor open.
  // Writing begins at its current offset, and nothing is truncated.
  return std::make_unique<FdWritableFile>(fd, /*owned=*/false, uri.ToString());
}

absl::Status FileStorage::RegisterBackend(std::string_view scheme,
                                          std::unique_ptr<FileStorageBackend> backend) {
  if (scheme.empty() || backend == nullptr) {
    return absl::InvalidArgumentError("A back end needs a scheme and an implementation");
  }
  // emplace leaves an existing entry alone, so the first back end for a scheme stays and the new
  // one is destroyed on return.
  if (!backends_.emplace(std::string(scheme), std::move(backend)).second) {
    return absl::AlreadyExistsError(absl::StrCat("Scheme ", AsAbsl(scheme), " already has a back end"));
  }
  return absl::OkStatus();
}

absl::StatusOr<FileUri> FileStorage::ParseUri(std::string_view text) const {
  // Only the first colon separates the scheme; later ones belong to the path. A colon at index 0
  // would mean an empty scheme, which RegisterBackend does not accept either.
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) {
    return absl::InvalidArgumentError(absl::StrCat("Not a URI: ", AsAbsl(text)));
  }
  FileUri uri{std::string(text.substr(0, colon)), std::string(text.substr(colon + 1))};
  if (backends_.find(uri.scheme) == backends_.end()) {
    return absl::InvalidArgumentError(absl::StrCat("No back end for the scheme of ", AsAbsl(text)));
  }
  if (uri.scheme == PosixBackend::kDefaultName) {
    std::string_view rest = uri.path;
    // Reduces the forms of a local file URI to a plain path: after the scheme, "/a", "///a" and
    // "//localhost/a" all become "/a", while "//other/a" is refused for its host.
    if (rest.substr(0, 2) == "//") {
      rest.remove_prefix(2);
      const size_t slash = rest.find('/');
      const std::string_view host = rest.substr(0, slash);
      if (!host.empty() && host != "localhost") {
        return absl::InvalidArgumentError(absl::StrCat("A file URI with a host: ", AsAbsl(text)));
      }
      // A host with no path after it, as in "//localhost", leaves `rest` empty, and the next test
      // refuses it.
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (rest.empty() || rest.front() != '/') {
      return absl::InvalidArgumentError(absl::StrCat("A file URI needs an absolute path: ", AsAbsl(text)));
    }
    uri.path = std::string(rest);
  } else if (uri.scheme == FileDescriptorBackend::kDefaultName) {
    // Only the form is checked here. The path stays text, and the back end parses it again at each
    // use.
    LX_RETURN_IF_ERROR(ParseDescriptor(uri).status());
  }
  return uri;
}

FileUri FileStorage::UriFromPath(std::string_view path) {
  // The path is taken as it is: a relative one passes here, although ParseUri would refuse it.
  return FileUri{PosixBackend::kDefaultName, std::string(path)};
}

absl::StatusOr<std::string> FileStorage::PathFromUri(const FileUri& uri) {
  if (uri.scheme != PosixBackend::kDefaultName) {
    return absl::InvalidArgumentError(absl::StrCat("Not a file URI: ", uri.ToString()));
  }
  return uri.path;
}

// The pointer is borrowed: the storage keeps ownership, so it must not outlive the storage. A
// FileUri can be built without ParseUri, so the scheme may be unknown here and is looked up again.
absl::StatusOr<FileStorageBackend*> FileStorage::BackendFor(const FileUri& uri) const {
  const auto it = backends_.find(uri.scheme);
  if (it == backends_.end()) {
    return absl::InvalidArgumentError(absl::StrCat("No back end for ", uri.ToString()));
  }
  return it->second.get();
}

absl::StatusOr<std::unique_ptr<ReadOnlyMemoryRegion>> FileStorage::MapReadOnly(
    const FileUri& uri) const {
  LX_ASSIGN_OR_RETURN(FileStorageBackend * backend, BackendFor(uri));
  return backend->MapReadOnly(uri);
}

absl::StatusOr<FileStat> FileStorage::Stat(const FileUri& uri) const {
  LX_ASSIGN_OR_RETURN(FileStorageBackend * backend, BackendFor(uri));
  return backend->Stat(uri);
}

absl::Status FileStorage::RecursivelyCreateDir(const FileUri& uri) const {
  LX_ASSIGN_OR_RETURN(FileStorageBackend * backend, BackendFor(uri));
  return backend->RecursivelyCreateDir(uri);
}

// With the two back ends above, the returned file holds its own descriptor number and name and
// does not refer back to the storage.
absl::StatusOr<std::unique_ptr<WritableFile>> FileStorage::OpenForWrite(const FileUri& uri) const {
  LX_ASSIGN_OR_RETURN(FileStorageBackend * backend, BackendFor(uri));
  return backend->OpenForWrite(uri);
}

}  // namespace lexora
