/*
 * Wraps POSIX and std::filesystem calls in functions that report failure either as a non-null
 * ErrorPtr or as std::nullopt with the error handed to SaveError. Directory roots come from test
 * overrides first and the environment second, and the overrides sit in one mutex-guarded object.
 * Many error texts go through DisplayPath, which takes that mutex by way of DataRoot, so they must
 * not be built while it is held. Changes that readers must not see half done are prepared under a
 * sibling name and put in place by rename; for directory trees, a lock file beside the target also
 * keeps writers apart.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/strings.h"

namespace lexora::platform::files {
namespace {

// Linux lets ordinary processes set extended attributes on files only in the "user." namespace,
// hence the prefix. Marks already on disk are found by this exact name, so changing it would make
// them read as absent.
constexpr char kBackupExclusionAttribute[] = "user.lexora.exclude_from_backup";

// `mu` guards the three overrides below. An empty optional or an empty function means no override,
// so the environment or statvfs decides.
struct Overrides {
  std::mutex mu;
  std::optional<std::string> data_root;
  std::optional<std::string> temporary_directory;
  std::function<std::optional<int64_t>(std::string_view, ErrorPtr*)> free_space;
};

// Allocated once and never destroyed, so calls made while static objects are being torn down still
// find a live mutex.
Overrides& GetOverrides() {
  static Overrides* overrides = new Overrides();
  return *overrides;
}

// An unset variable and one set to the empty string look the same to callers, which then fall
// through to their next choice.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string ToString(std::string_view path) { return std::string(path); }

ErrorPtr FromErrorCode(const std::error_code& code, std::string_view context) {
  return PosixError(code.value(), context);
}

// `rest` when `path` is `root` + "/" + `rest`.
std::optional<std::string> Below(std::string_view path, std::string root) {
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  // The separator check keeps lookalike names out: with root "/data", "/data/models/m" gives
  // "models/m", while "/database/x" fails because its character 5 is 'b'. The root itself, with or
  // without one trailing slash, is not below itself.
  if (root.empty() || path.size() <= root.size() + 1 || path.substr(0, root.size()) != root ||
      path[root.size()] != '/') {
    return std::nullopt;
  }
  return std::string(path.substr(root.size() + 1));
}

// A hidden name beside `path` that no other process or call uses.
std::string SiblingPath(const std::string& path, std::string_view purpose) {
  // The process id separates processes and the counter separates calls within one. For "/d/m" with
  // purpose "new" in process 42, the first call gives "/d/.m.new.42.1". Staying in the same
  // directory keeps a later rename on one file system.
  static std::atomic<uint64_t> counter{0};
  return file::JoinPath(DirectoryName(path), "." + BaseName(path) + "." + std::string(purpose) +
                                                 "." + std::to_string(getpid()) + "." +
                                                 std::to_string(++counter));
}

// An exclusive advisory lock on the hidden file ".<name>.lock" beside `path`, across
// processes (and across threads, each of which opens the file anew).
class SiblingLock {
 public:
  explicit SiblingLock(const std::string& path)
      : lock_path_(file::JoinPath(DirectoryName(path), "." + BaseName(path) + ".lock")) {
    // flock belongs to the open file description, so this fresh open is what makes two threads of
    // one process exclude each other. O_CLOEXEC keeps a program started meanwhile from inheriting
    // the descriptor and prolonging the lock.
    fd_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) {
      error_ = PosixError(errno, "open lock " + DisplayPath(lock_path_));
      return;
    }
    // Blocks until the holder lets go; a signal merely restarts the wait. On failure the object
    // holds no lock, so callers must look at error() before touching the target.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      error_ = PosixError(errno, "lock " + DisplayPath(lock_path_));
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
  ~SiblingLock() {
    // Closing the descriptor releases the lock. The lock file stays on disk: if it were unlinked,
    // a waiter could gain the lock on the removed file while a newcomer locks a new one of the
    // same name.
    if (fd_ >= 0) ::close(fd_);
  }
  SiblingLock(const SiblingLock&) = delete;
  SiblingLock& operator=(const SiblingLock&) = delete;
  const ErrorPtr& error() const { return error_; }

 private:
  std::string lock_path_;
  int fd_ = -1;
  ErrorPtr error_;
};

}  // namespace

std::string DataRoot() {
  {
    Overrides& overrides = GetOverrides();
    std::lock_guard<std::mutex> lock(overrides.mu);
    if (overrides.data_root.has_value()) return *overrides.data_root;
  }
  if (std::string root = Env("LEXORA_DATA_HOME"); !root.empty()) return root;
  if (std::string xdg = Env("XDG_DATA_HOME"); !xdg.empty()) {
    return file::JoinPath(xdg, "lexora");
  }
  std::string home = Env("HOME");
  // With no HOME, the data root becomes /tmp/.local/share/lexora instead of a relative path.
  if (home.empty()) home = "/tmp";
  return file::JoinPath(home, ".local/share/lexora");
}

std::string ApplicationSupportDirectory() {
  return file::JoinPath(DataRoot(), "Application Support");
}

std::string TemporaryDirectory() {
  {
    Overrides& overrides = GetOverrides();
    std::lock_guard<std::mutex> lock(overrides.mu);
    if (overrides.temporary_directory.has_value()) return *overrides.temporary_directory;
  }
  if (std::string dir = Env("LEXORA_TMPDIR"); !dir.empty()) return dir;
  if (std::string dir = Env("TMPDIR"); !dir.empty()) return dir;
  return "/tmp";
}

// Builds a name without creating anything. The same name asked for twice in one process gives the
// same path, unlike SiblingPath, so callers within a process must choose distinct names.
std::string ProcessTemporaryPath(std::string_view name) {
  return file::JoinPath(TemporaryDirectory(),
                        std::string(name) + "." + std::to_string(static_cast<long>(getpid())));
}

void SetDataRootForTesting(std::optional<std::string> path) {
  Overrides& overrides = GetOverrides();
  std::lock_guard<std::mutex> lock(overrides.mu);
  overrides.data_root = std::move(path);
}

void SetTemporaryDirectoryForTesting(std::optional<std::string> path) {
  Overrides& overrides = GetOverrides();
  std::lock_guard<std::mutex> lock(overrides.mu);
  overrides.temporary_directory = std::move(path);
}

bool IsReachable(std::string_view path) {
  struct stat st;
  return ::stat(ToString(path).c_str(), &st) == 0;
}

bool IsDirectory(std::string_view path) {
  struct stat st;
  return ::stat(ToString(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

ErrorPtr RemoveItem(std::string_view path) {
  const std::string p = ToString(path);
  struct stat st;
  // remove_all reports no error for a missing path, so this check is what yields ENOENT. lstat
  // looks at a link itself, which lets a dangling link be removed.
  if (::lstat(p.c_str(), &st) != 0) return PosixError(errno, "remove " + DisplayPath(p));
  std::error_code code;
  std::filesystem::remove_all(p, code);
  if (code) return FromErrorCode(code, "remove " + DisplayPath(p));
  return nullptr;
}

std::optional<std::vector<DirectoryEntry>> ListDirectory(std::string_view path,
                                                          ErrorPtr* error) {
  const std::string p = ToString(path);
  DIR* dir = ::opendir(p.c_str());
  if (dir == nullptr) {
    SaveError(error, PosixError(errno, "list " + p));
    return std::nullopt;
  }
  std::vector<DirectoryEntry> entries;
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    DirectoryEntry item;
    item.name = name;
    item.path = file::JoinPath(p, name);
    struct stat st;
    // lstat does not follow links, so a link to a directory is listed as a non-directory, and so
    // is an entry that vanished since readdir returned it. A caller that recurses on this flag
    // stays inside the tree.
    item.is_directory = ::lstat(item.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    entries.push_back(std::move(item));
  }
  ::closedir(dir);
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  SaveError(error, nullptr);
  return entries;
}

ErrorPtr CreateDirectory(std::string_view path, bool intermediates) {
  const std::string p = ToString(path);
  if (intermediates) {
    std::error_code code;
    std::filesystem::create_directories(p, code);
    if (code) return FromErrorCode(code, "create directory " + DisplayPath(p));
    // Success promises a directory at the path, so this is confirmed separately after
    // create_directories, which also succeeds when nothing had to be made.
    if (!IsDirectory(p)) return PosixError(ENOTDIR, "create directory " + DisplayPath(p));
    return nullptr;
  }
  // Plain mkdir fails with EEXIST when anything is there already and with ENOENT when the parent
  // is missing.
  if (::mkdir(p.c_str(), 0700) != 0) return PosixError(errno, "create directory " + DisplayPath(p));
  return nullptr;
}

ErrorPtr MoveItem(std::string_view from, std::string_view to) {
  const std::string source = ToString(from);
  const std::string target = ToString(to);
  struct stat st;
  const std::string what = "move " + DisplayPath(source) + " to " + DisplayPath(target);
  if (::lstat(source.c_str(), &st) != 0) return PosixError(errno, what);
  // rename would silently replace an existing file or empty directory, so the destination is
  // checked first. With lstat even a dangling link counts as existing.
  if (::lstat(target.c_str(), &st) == 0) return PosixError(EEXIST, what);
  if (::rename(source.c_str(), target.c_str()) == 0) return nullptr;
  // EXDEV, a move between file systems, is the one failure that copying can get round; others are
  // returned as they are.
  if (errno != EXDEV) return PosixError(errno, what);
  std::error_code code;
  std::filesystem::copy(source, target,
                        std::filesystem::copy_options::recursive |
                            std::filesystem::copy_options::copy_symlinks,
                        code);
  // The source is still untouched here, so dropping the partial copy brings back the state before
  // the call.
  if (code) {
    std::error_code ignored;
    std::filesystem::remove_all(target, ignored);
    return FromErrorCode(code, what);
  }
  std::filesystem::remove_all(source, code);
  // At this point the target is complete, so an error here means that the source, or a part of it,
  // is left over, not that the move was lost.
  if (code) return FromErrorCode(code, "remove " + DisplayPath(source));
  return nullptr;
}

ErrorPtr ReplaceDirectory(std::string_view from, std::string_view to) {
  const std::string target = ToString(to);
  const std::string what = "install " + DisplayPath(from) + " at " + DisplayPath(target);
  if (!IsDirectory(from)) return PosixError(ENOTDIR, what);
  // Beside the target first: the swap below must be one rename on one file system, and a
  // copy across file systems must never be what a reader sees at `to`.
  if (ErrorPtr created = CreateDirectory(DirectoryName(target), /*intermediates=*/true)) {
    return created;
  }
  // Staging runs before the lock is taken, so a slow copy does not hold up other writers. The
  // unique name keeps concurrent installs apart.
  const std::string staged = SiblingPath(target, "new");
  if (ErrorPtr moved = MoveItem(from, staged)) return moved;
  std::string old;
  {
    SiblingLock lock(target);
    if (lock.error() != nullptr) {
      RemoveItem(staged);
      return lock.error();
    }
    // This rename is enough when nothing, or an empty directory, is at the target. The errno
    // values tested next are those that mean something else is in the way; others end the install.
    if (::rename(staged.c_str(), target.c_str()) != 0) {
      if (errno != EEXIST && errno != ENOTEMPTY && errno != ENOTDIR && errno != EISDIR) {
        // errno is kept because the clean-up makes system calls of its own that may overwrite it.
        const int saved = errno;
        RemoveItem(staged);
        return PosixError(saved, what);
      }
      // Something is installed: swap the two trees in one step; the old one ends up at
      // `staged`. File systems without the exchange move the old tree away first, so that
      // a reader finds nothing for a moment, never a part.
      if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) ==
          0) {
        old = staged;
      } else {
        old = SiblingPath(target, "old");
        if (::rename(target.c_str(), old.c_str()) != 0 ||
            ::rename(staged.c_str(), target.c_str()) != 0) {
          const int saved = errno;
          // When the second rename failed, the old tree is away and the target is empty, so the
          // old tree goes back. When the first failed, `old` does not exist and nothing is moved.
          if (!IsReachable(target) && IsReachable(old)) ::rename(old.c_str(), target.c_str());
          RemoveItem(staged);
          return PosixError(saved, what);
        }
      }
    }
  }
  // Deletion happens after the lock is released, as it may take long and the unique name keeps
  // others off it. Its result is ignored because the new tree is already installed.
  if (!old.empty()) RemoveItem(old);
  return nullptr;
}

ErrorPtr RemoveDirectoryAtomically(std::string_view path) {
  const std::string target = ToString(path);
  const std::string away = SiblingPath(target, "old");
  {
    SiblingLock lock(target);
    if (lock.error() != nullptr) return lock.error();
    if (::rename(target.c_str(), away.c_str()) != 0) {
      return PosixError(errno, "remove " + DisplayPath(target));
    }
  }
  // The target name is free by now, so a failure here still reports an error although readers no
  // longer see the tree; its remains stay under the hidden name.
  return RemoveItem(away);
}

std::string DisplayPath(std::string_view path) {
  if (auto rest = Below(path, DataRoot())) return *rest;
  if (auto rest = Below(path, TemporaryDirectory())) return "<tmp>/" + *rest;
  return std::string(path);
}

std::optional<bool> IsExcludedFromBackup(std::string_view path, ErrorPtr* error) {
  const std::string p = ToString(path);
  char value = 0;
  // With room for one byte, a longer value fails with ERANGE and is reported as an error. An empty
  // value gives n == 0 and reads as not excluded.
  const ssize_t n = ::getxattr(p.c_str(), kBackupExclusionAttribute, &value, 1);
  if (n >= 0) {
    SaveError(error, nullptr);
    return n == 1 && value == '1';
  }
  if (errno == ENODATA || errno == ENOTSUP) {
    if (!IsReachable(p)) {
      SaveError(error, PosixError(ENOENT, "read attribute of " + p));
      return std::nullopt;
    }
    SaveError(error, nullptr);
    return false;
  }
  SaveError(error, PosixError(errno, "read attribute of " + p));
  return std::nullopt;
}

ErrorPtr SetExcludedFromBackup(std::string_view path, bool excluded) {
  const std::string p = ToString(path);
  // Clearing the mark stores '0' instead of removing the attribute; IsExcludedFromBackup treats
  // both alike.
  const char value = excluded ? '1' : '0';
  if (::setxattr(p.c_str(), kBackupExclusionAttribute, &value, 1, 0) == 0) return nullptr;
  if (errno == ENOTSUP && IsReachable(p)) return nullptr;
  return PosixError(errno, "set attribute of " + p);
}

std::optional<int64_t> FreeSpace(std::string_view path, ErrorPtr* error) {
  std::function<std::optional<int64_t>(std::string_view, ErrorPtr*)> override_fn;
  {
    Overrides& overrides = GetOverrides();
    std::lock_guard<std::mutex> lock(overrides.mu);
    // The function is copied out so that it runs without the mutex; an override that calls
    // DataRoot or DisplayPath would otherwise deadlock.
    override_fn = overrides.free_space;
  }
  if (override_fn) return override_fn(path, error);
  const std::string p = ToString(path);
  struct statvfs st;
  if (::statvfs(p.c_str(), &st) != 0) {
    SaveError(error, PosixError(errno, "statvfs " + p));
    return std::nullopt;
  }
  SaveError(error, nullptr);
  // f_bavail counts blocks open to unprivileged users in units of f_frsize: 1000 blocks of 4096
  // bytes give 4096000. Both are widened before multiplying.
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

void SetFreeSpaceForTesting(
    std::function<std::optional<int64_t>(std::string_view path, ErrorPtr* error)> fn) {
  Overrides& overrides = GetOverrides();
  std::lock_guard<std::mutex> lock(overrides.mu);
  overrides.free_space = std::move(fn);
}

std::optional<int64_t> FileSize(std::string_view path, ErrorPtr* error) {
  const std::string p = ToString(path);
  struct stat st;
  if (::stat(p.c_str(), &st) != 0) {
    SaveError(error, PosixError(errno, "stat " + p));
    return std::nullopt;
  }
  SaveError(error, nullptr);
  return static_cast<int64_t>(st.st_size);
}

std::optional<std::string> ReadFile(std::string_view path, ErrorPtr* error) {
  const std::string p = ToString(path);
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SaveError(error, PosixError(errno, "open " + p));
    return std::nullopt;
  }
  std::string contents;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      SaveError(error, PosixError(saved, "read " + p));
      return std::nullopt;
    }
    if (n == 0) break;
    contents.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  SaveError(error, nullptr);
  return contents;
}

std::optional<std::string> ReadBoundedFile(std::string_view path, uint64_t max_bytes,
                                           ErrorPtr* error) {
  const std::string p = ToString(path);
  // O_NONBLOCK keeps the open from waiting for a writer on a FIFO, which the type check then
  // refuses. O_NOFOLLOW covers the last path component only; links in parent directories are still
  // followed.
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    SaveError(error, errno == ELOOP ? PosixError(EMLINK, "open " + p + " (a symbolic link)")
                                    : PosixError(errno, "open " + p));
    return std::nullopt;
  }
  struct stat st;
  int refusal = 0;
  // Checking the open descriptor, not the path, ensures that the file examined is the one read,
  // even if the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0) {
    refusal = errno;
  } else if (!S_ISREG(st.st_mode)) {
    refusal = EINVAL;
  } else if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    refusal = EFBIG;
  }
  std::string contents;
  char buffer[65536];
  // `refusal` both stops the loop and carries the errno to report. An interrupted read leaves it 0
  // and is tried again; whatever was read before a refusal is dropped.
  while (refusal == 0) {
    const ssize_t n = ::read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      if (errno != EINTR) refusal = errno;
      continue;
    }
    if (n == 0) break;
    contents.append(buffer, static_cast<size_t>(n));
    if (contents.size() > max_bytes) refusal = EFBIG;  // it grew while read
  }
  ::close(fd);
  if (refusal != 0) {
    SaveError(error, PosixError(refusal, "read " + p));
    return std::nullopt;
  }
  SaveError(error, nullptr);
  return contents;
}

ErrorPtr WriteFileAtomically(std::string_view path, std::string_view contents, int mode) {
  const std::string p = ToString(path);
  // The temporary file must share the target's directory, since rename cannot cross file systems.
  // mkstemp writes the real name into this string, which the later unlink and rename rely on.
  std::string temp = p + ".tmp.XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return PosixError(errno, "create " + temp);
  ::fchmod(fd, static_cast<mode_t>(mode));
  size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = ::write(fd, contents.data() + written, contents.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int saved = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return PosixError(saved, "write " + temp);
    }
    written += static_cast<size_t>(n);
  }
  // The data is synced before the rename, so that a crash cannot leave the new name on contents
  // that never reached the disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    return PosixError(saved, "write " + temp);
  }
  if (::rename(temp.c_str(), p.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    return PosixError(saved, "rename to " + p);
  }
  return nullptr;
}

ErrorPtr WriteFileAtomicallyIfChanged(std::string_view path, std::string_view contents,
                                      int mode) {
  // Read no more than the new contents: a longer file is refused unread and rewritten.
  const std::optional<std::string> now = ReadBoundedFile(path, contents.size(), nullptr);
  if (now.has_value() && *now == contents) return nullptr;
  return WriteFileAtomically(path, contents, mode);
}

std::string DirectoryName(std::string_view path) {
  // A trailing slash counts as a separator: "/a/b/" gives "/a/b" here and an empty string from
  // BaseName. A bare name gives an empty directory, not ".".
  const size_t slash = path.find_last_of('/');
  if (slash == std::string_view::npos) return std::string();
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

std::string BaseName(std::string_view path) {
  const size_t slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace lexora::platform::files
