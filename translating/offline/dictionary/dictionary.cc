#include "translating/offline/dictionary/dictionary.h"

#include <utility>

#include "absl/status/status.h"
#include "translating/offline/caskhold/file_handle.h"

namespace translating::offline::dictionary {

absl::StatusOr<std::unique_ptr<Dictionary>> Dictionary::Create(std::string_view source_language,
                                                               std::string_view target_language,
                                                               std::string_view path) {
  absl::StatusOr<std::shared_ptr<const quorrel::device::mt::embedded::FileHandle>> file =
      caskhold::FileHandle::Create(path);
  if (!file.ok()) return file.status();
  return Create(source_language, target_language, *std::move(file));
}

absl::StatusOr<std::unique_ptr<Dictionary>> Dictionary::Create(
    std::string_view /*source_language*/, std::string_view /*target_language*/,
    std::shared_ptr<const quorrel::device::mt::embedded::FileHandle> /*file*/) {
  // The dictionary file reader is not part of this build yet.
  return absl::UnavailableError("the offline dictionary is not available in this build");
}

}  // namespace translating::offline::dictionary
