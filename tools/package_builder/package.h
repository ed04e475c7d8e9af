// Language-pair packages as the app downloads them: a zip holding the package directory
// "dict.<a>_<b>_25/" with its merged-dictionary files, and the profile-table entry that
// names its revision, SHA-256 and size.
#ifndef LEXORA_TOOLS_PACKAGE_BUILDER_PACKAGE_H_
#define LEXORA_TOOLS_PACKAGE_BUILDER_PACKAGE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "tools/merged_dict_writer/word_pairs.h"

namespace lexora::package_builder {

struct PackageInfo {
  std::string model_name;  // "<a>_<b>", the languages in sorted order
  std::string path;        // the zip written
  uint64_t size = 0;
  std::string sha256;      // lower-case hex
  size_t entries = 0;      // translations in both directions
};

// One file of a package directory: its path inside the zip ("dict.<a>_<b>_25/…") and bytes.
struct PackageFile {
  std::string path;
  std::string bytes;
};
// The files of the package directory for languages x and y, as WritePackage zips them.
// REQUIRES: x != y, both non-empty.
// x_to_y_parts, y_to_x_parts: what the phrase-based decoder needs for x => y and y => x
// (nothing when empty).
std::vector<PackageFile> PackageFiles(const std::string& x, const std::string& y,
                                      const std::vector<dict_writer::WordPair>& x_to_y,
                                      const std::vector<dict_writer::WordPair>& y_to_x,
                                      const dict_writer::PhraseBasedParts& x_to_y_parts = {},
                                      const dict_writer::PhraseBasedParts& y_to_x_parts = {});
// Writes "<out_dir>/<a>_<b>.zip" for languages x and y with the translations x => y and
// y => x (either may be empty, not both). The zip is written under a temporary name and
// renamed when complete, so that a failed run leaves no package behind.
// `extra_files` (such as a neural model's) are zipped after the dictionary's.
absl::StatusOr<PackageInfo> WritePackage(const std::string& x, const std::string& y,
                                         const std::vector<dict_writer::WordPair>& x_to_y,
                                         const std::vector<dict_writer::WordPair>& y_to_x,
                                         const std::string& out_dir,
                                         const dict_writer::PhraseBasedParts& x_to_y_parts = {},
                                         const std::vector<PackageFile>& extra_files = {},
                                         const dict_writer::PhraseBasedParts& y_to_x_parts = {});

// The package's entry of the profile table: "<name>": {"RV": r, "HASH": "…", "SZ": n}.
std::string ProfileEntry(const PackageInfo& info, int revision);

}  // namespace lexora::package_builder

#endif  // LEXORA_TOOLS_PACKAGE_BUILDER_PACKAGE_H_
