/*
 * Reads and writes whole files through POSIX calls and reports failures as statuses built from
 * errno. GetContents is the common entry for reading: ReadLines and GetBinaryProto go through it
 * and so also accept in-memory paths, which Exists knows as well. GetBoundedContents is a
 * separate, stricter reader that goes to the file system only. Loops around read and write repeat
 * a call that a signal interrupted and carry on after a short transfer.
 */
#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "absl/strings/str_cat.h"
#include "base/memfile.h"
#include "base/status.h"
#include "base/strings.h"
#include "google/protobuf/io/coded_stream.h"
#include "google/protobuf/io/zero_copy_stream_impl_lite.h"
#include "google/protobuf/message_lite.h"

namespace lexora::file {
namespace {

// Reads errno, so it must run before any other call that may change it. That is why the callers
// build the status first and close or unlink afterwards.
absl::Status ErrnoStatus(std::string_view what, std::string_view path) {
  return ErrnoToStatus(errno, absl::StrCat(AsAbsl(what), " ",
                                           AsAbsl(path)));
}

}  // namespace

absl::StatusOr<std::string> GetContents(std::string_view path) {
  if (memfile::IsMemfilePath(path)) {
    auto bytes = memfile::Find(path);
    if (!bytes) {
      return absl::NotFoundError(
          absl::StrCat("no such file ", AsAbsl(path)));
    }
    // Copies the bytes, so the caller owns the result just as it does for a file on disk.
    return std::string(*bytes);
  }
  const std::string p(path);
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ErrnoStatus("cannot open", path);
  std::string contents;
  char buffer[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      absl::Status status = ErrnoStatus("cannot read", path);
      ::close(fd);
      return status;
    }
    if (n == 0) break;
    contents.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return contents;
}

absl::StatusOr<std::string> GetBoundedContents(std::string_view path, size_t max_bytes) {
  const std::string p(path);
  // O_NOFOLLOW makes the open fail with ELOOP when the last part of the path is a link. O_NONBLOCK
  // keeps the open of a pipe from waiting for a writer, so that the type check below is reached.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0 && errno == ELOOP) {
    return absl::FailedPreconditionError(
        absl::StrCat(AsAbsl(path), " is a symbolic link, which is not followed"));
  }
  if (fd < 0) return ErrnoStatus("cannot open", path);
  // Closes the descriptor on each of the returns below, after the returned status has been built
  // from errno.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st;
  if (::fstat(fd, &st) != 0) return ErrnoStatus("cannot stat", path);
  // The type comes from the open descriptor, not from the path, so it describes the very file that
  // is read even if the path is renamed meanwhile.
  if (!S_ISREG(st.st_mode)) {
    return absl::FailedPreconditionError(absl::StrCat(AsAbsl(path), " is not a regular file"));
  }
  const auto too_large = [&] {
    return absl::FailedPreconditionError(
        absl::StrCat(AsAbsl(path), " is larger than ", max_bytes, " bytes"));
  };
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return too_large();
  std::string contents;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoStatus("cannot read", path);
    }
    if (n == 0) break;
    contents.append(buffer, static_cast<size_t>(n));
    // With max_bytes at 100, a file of 100 bytes passes and one of 101 does not. The contents can
    // pass the bound by at most one buffer before this stops them.
    if (contents.size() > max_bytes) return too_large();  // it grew while read
  }
  return contents;
}

absl::Status SetContents(std::string_view path, std::string_view contents) {
  const std::string p(path);
  // The temporary file sits beside the target because rename works only within one file system.
  // The process id keeps two processes from sharing a temporary file.
  const std::string tmp = p + ".tmp." + std::to_string(::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return ErrnoStatus("cannot create", tmp);
  const char* data = contents.data();
  size_t left = contents.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      absl::Status status = ErrnoStatus("cannot write", tmp);
      ::close(fd);
      ::unlink(tmp.c_str());
      return status;
    }
    // write may take fewer bytes than offered; the rest goes out in the next round.
    data += n;
    left -= static_cast<size_t>(n);
  }
  // Some file systems report a write error only at close. Checking it before the rename leaves the
  // old file in place when the new one is incomplete.
  if (::close(fd) != 0) {
    absl::Status status = ErrnoStatus("cannot close", tmp);
    ::unlink(tmp.c_str());
    return status;
  }
  if (::rename(tmp.c_str(), p.c_str()) != 0) {
    absl::Status status = ErrnoStatus("cannot rename to", path);
    ::unlink(tmp.c_str());
    return status;
  }
  return absl::OkStatus();
}

bool Exists(std::string_view path) {
  if (memfile::IsMemfilePath(path)) return memfile::Find(path).has_value();
  struct stat st;
  // stat follows links, so a link whose target is missing counts as not existing.
  return ::stat(std::string(path).c_str(), &st) == 0;
}

bool IsDirectory(std::string_view path) {
  struct stat st;
  return ::stat(std::string(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

absl::StatusOr<std::vector<std::string>> ReadLines(std::string_view path) {
  absl::StatusOr<std::string> contents = GetContents(path);
  if (!contents.ok()) return contents.status();
  std::vector<std::string> lines;
  // `rest` and `line` are views into `contents`; each line is copied as it is stored. "a\r\nb"
  // gives "a" and "b", "a\n\n" gives "a" and an empty line, and an empty file gives no lines.
  std::string_view rest = *contents;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    // A "\r" is dropped only as part of "\r\n"; on a last line without "\n" it is kept as text.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  return lines;
}

absl::Status GetBinaryProto(std::string_view path, google::protobuf::MessageLite* message) {
  absl::StatusOr<std::string> contents = GetContents(path);
  if (!contents.ok()) return contents.status();
  if (!message->ParseFromString(*contents)) {
    return absl::DataLossError(absl::StrCat("cannot parse ", message->GetTypeName(), " from ",
                                            AsAbsl(path)));
  }
  return absl::OkStatus();
}

std::string SerializeDeterministic(const google::protobuf::MessageLite& message) {
  std::string out;
  {
    // The block ends the life of both streams before `out` is returned: the coded stream hands
    // back the unused part of its buffer when destroyed, and until then `out` may have a wrong
    // length.
    google::protobuf::io::StringOutputStream stream(&out);
    google::protobuf::io::CodedOutputStream coded(&stream);
    coded.SetSerializationDeterministic(true);
    // The partial form writes the message even when required fields are unset.
    message.SerializePartialToCodedStream(&coded);
  }
  return out;
}

absl::Status RecursivelyCreateDir(std::string_view path) {
  std::string p(path);
  if (p.empty()) return absl::InvalidArgumentError("empty directory path");
  // Starting at 1 skips the root slash. "/a/b" creates "/a" at position 2 and "/a/b" at position
  // 4, the end of the path.
  for (size_t pos = 1; pos <= p.size(); ++pos) {
    if (pos != p.size() && p[pos] != '/') continue;
    std::string prefix = p.substr(0, pos);
    if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
      return ErrnoStatus("cannot create directory", prefix);
    }
  }
  // mkdir also gives EEXIST when a plain file has the name, so only this test tells whether the
  // path is really a directory.
  if (!IsDirectory(p)) return absl::FailedPreconditionError("not a directory: " + p);
  return absl::OkStatus();
}

}  // namespace lexora::file
