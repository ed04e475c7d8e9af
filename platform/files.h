// Files and directories of the front end.
//
// The app's data root is $LEXORA_DATA_HOME when set, else "$XDG_DATA_HOME/lexora", else
// "$HOME/.local/share/lexora"; Application Support is "<data root>/Application Support".
// The temporary directory is $LEXORA_TMPDIR, else $TMPDIR, else "/tmp". Tests replace
// both with SetDataRootForTesting / SetTemporaryDirectoryForTesting.
//
// Failures come back as errors of kPosixErrorDomain with the errno value as code. Every
// function is thread-safe.
#ifndef LEXORA_PLATFORM_FILES_H_
#define LEXORA_PLATFORM_FILES_H_

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace lexora::platform::files {

std::string DataRoot();
std::string ApplicationSupportDirectory();
std::string TemporaryDirectory();
// A path in TemporaryDirectory() for `name` that no other process uses: scratch files and
// directories named by model alone would be shared, and removed, by two processes working
// on the same model at once.
std::string ProcessTemporaryPath(std::string_view name);
// std::nullopt restores the environment's choice.
void SetDataRootForTesting(std::optional<std::string> path);
void SetTemporaryDirectoryForTesting(std::optional<std::string> path);

// Whether something exists at the path (a dangling link counts as absent).
bool IsReachable(std::string_view path);
bool IsDirectory(std::string_view path);

// Removes a file, a link or a whole directory tree. A missing item fails with ENOENT
// (IsNoSuchFileError).
ErrorPtr RemoveItem(std::string_view path);

struct DirectoryEntry {
  std::string name;
  std::string path;
  bool is_directory = false;
};
// The entries of a directory in name order ("." and ".." left out).
std::optional<std::vector<DirectoryEntry>> ListDirectory(std::string_view path,
                                                          ErrorPtr* error);

// Creates the directory; with `intermediates`, also its missing parents and an existing
// directory is success.
ErrorPtr CreateDirectory(std::string_view path, bool intermediates);

// Moves a file or directory. Fails with EEXIST when the destination exists; moves across
// file systems by copying and then removing the source.
ErrorPtr MoveItem(std::string_view from, std::string_view to);

// Puts the directory `from` in place at `to`, replacing what is there, so that a reader of
// `to` in any process finds the old tree or the new one whole, never a part: the tree is
// first moved beside `to` (copied when it lies on another file system), then swapped in
// with one rename while an advisory lock on `to` (a hidden lock file beside it) keeps out
// every other process's ReplaceDirectory and RemoveDirectoryAtomically of `to`. The old
// tree is removed after the swap.
ErrorPtr ReplaceDirectory(std::string_view from, std::string_view to);
// Removes the tree at `path` as one step for readers: it is renamed away under the same
// lock, then deleted. A missing item fails with ENOENT (IsNoSuchFileError).
ErrorPtr RemoveDirectoryAtomically(std::string_view path);

// The path as error texts name it: relative to the data root when it lies below it,
// "<tmp>/..." below the temporary directory, else as given.
std::string DisplayPath(std::string_view path);

// The backup-exclusion mark, an extended attribute. File systems without extended
// attributes read as "not excluded" and take the mark as a no-op.
std::optional<bool> IsExcludedFromBackup(std::string_view path, ErrorPtr* error);
ErrorPtr SetExcludedFromBackup(std::string_view path, bool excluded);

// Bytes available to the user on the file system holding the path.
std::optional<int64_t> FreeSpace(std::string_view path, ErrorPtr* error);
// Replaces FreeSpace for tests (an empty function restores statvfs).
void SetFreeSpaceForTesting(
    std::function<std::optional<int64_t>(std::string_view path, ErrorPtr* error)> fn);

std::optional<int64_t> FileSize(std::string_view path, ErrorPtr* error);

std::optional<std::string> ReadFile(std::string_view path, ErrorPtr* error);
// The whole of a regular file of at most `max_bytes` in the data home or a package: a
// symbolic link is not followed, and a link, a special file or a larger file is an error
// (EMLINK, EINVAL, EFBIG) without a byte of it read.
std::optional<std::string> ReadBoundedFile(std::string_view path, uint64_t max_bytes,
                                           ErrorPtr* error);
// Writes through a temporary file in the same directory and a rename, so that readers see
// the old or the new contents, never a part. `mode` is the new file's permission bits.
ErrorPtr WriteFileAtomically(std::string_view path, std::string_view contents,
                             int mode = 0600);
// As WriteFileAtomically, except that a regular file already holding exactly `contents`
// is left as it is, neither written nor synced (its permission bits stay too): for files
// written from the same bytes at every start. Anything else there (a missing, shorter,
// longer or different file, a link, a directory) is written as WriteFileAtomically does.
ErrorPtr WriteFileAtomicallyIfChanged(std::string_view path, std::string_view contents,
                                      int mode = 0600);

// The path with its last component dropped ("/a/b" -> "/a"), and the last component.
std::string DirectoryName(std::string_view path);
std::string BaseName(std::string_view path);

}  // namespace lexora::platform::files

#endif  // LEXORA_PLATFORM_FILES_H_
