// The one way in which the translation engine reaches files: package files, rule files,
// model files and dictionary archives. Names are plain POSIX paths or URIs ("file:/...",
// "fd:<n>") over a URI-addressed file store with a "file" and an "fd" back end.
//
// Thread safety: the instance keeps no per-file state; every method may be called from
// several threads at once.
#ifndef LEXORA_TRANSLATING_OFFLINE_CASKHOLD_FILE_UTILS_H_
#define LEXORA_TRANSLATING_OFFLINE_CASKHOLD_FILE_UTILS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/file_storage.h"

namespace translating::offline::caskhold {

class FileUtils {
 public:
  // The process-wide instance, made on first use and never destroyed.
  static FileUtils* GetInstance();

  FileUtils(const FileUtils&) = delete;
  FileUtils& operator=(const FileUtils&) = delete;

  // A "file:/" URI becomes its POSIX path; an absolute path is returned unchanged; any
  // other text fails with INTERNAL "Could not convert <text> to posix path".
  static absl::StatusOr<std::string> PathFromUriString(std::string_view text);

  // A read-only mapping of the whole file; the caller owns the region.
  absl::StatusOr<std::unique_ptr<lexora::ReadOnlyMemoryRegion>> ReadMemoryMap(
      std::string_view path_or_uri) const;

  // The file's bytes, copied out of a mapping that is released before returning.
  absl::StatusOr<std::vector<uint8_t>> Read(std::string_view path_or_uri) const;

  // OK when the name can be stat'ed; then *is_directory (when given) tells whether it is a
  // directory. An empty name is NOT_FOUND "Empty path or uri".
  absl::Status Exists(std::string_view path_or_uri, bool* is_directory = nullptr) const;

  // Extracts every file entry of the zip archive under destination_dir and returns the
  // names of all entries in archive order (directory entries included, not extracted).
  // Absolute names and names holding ".." are refused, so an archive cannot write outside
  // the destination. Files written before a failure stay on disk.
  absl::StatusOr<std::vector<std::string>> Unzip(std::string_view zip_path_or_uri,
                                                 std::string_view destination_dir) const;

 private:
  FileUtils();

  absl::StatusOr<lexora::FileUri> ToUri(std::string_view path_or_uri) const;

  std::unique_ptr<lexora::FileStorage> file_storage_;
};

}  // namespace translating::offline::caskhold

#endif  // LEXORA_TRANSLATING_OFFLINE_CASKHOLD_FILE_UTILS_H_
