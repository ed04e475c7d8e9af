// A read-only in-memory file system for data compiled into the executable.
//
// Build rules (lexora_embed_files) turn data files into a file table: an array of FileToc
// records ending with an all-zero record, reached through `<table>_create()` and
// `<table>_size()`. Mounting a table makes its files readable as "/memfile/" + name
// through this file system and through lexora::file::GetContents.
// Thread safety: all operations lock; mounted bytes are constant and never unmounted.
#ifndef LEXORA_BASE_MEMFILE_H_
#define LEXORA_BASE_MEMFILE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lexora {

// One embedded file; the record layout (40 bytes) is shared with the generated tables.
struct FileToc {
  const char* name;  // NUL-terminated relative path
  const char* data;
  uint64_t size;
  unsigned char md5[16];  // MD5 digest of the bytes
};
static_assert(sizeof(FileToc) == 40, "FileToc records are 40 bytes");

namespace memfile {

inline constexpr char kRoot[] = "/memfile";

// Mounts every record of `toc` at `directory` under the root: a file named N mounted at
// "/" reads as "/memfile/N". An existing path keeps its first bytes; returns false when
// any name was already taken.
bool RegisterBuiltinFiles(const FileToc* toc, std::string_view directory = "/");

// Mounts `toc` under `prefix` ("/memfile" or a path below it). Returns false when a name
// was already taken.
bool Import(const FileToc* toc, std::string_view prefix);

// The bytes mounted at an absolute "/memfile/..." path.
std::optional<std::string_view> Find(std::string_view path);

// Whether `path` lies in the in-memory file system (starts with "/memfile/").
bool IsMemfilePath(std::string_view path);

// Mounted paths that start with `prefix`, sorted.
std::vector<std::string> List(std::string_view prefix);

}  // namespace memfile
}  // namespace lexora

#endif  // LEXORA_BASE_MEMFILE_H_
