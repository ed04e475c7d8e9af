/*
 * Turns a path or URI into a shared, immutable handle: the process-wide FileUtils maps the file,
 * and the new handle takes over the mapping; mapping errors pass through.
 */
#include "translating/offline/caskhold/file_handle.h"

#include "base/status.h"
#include "translating/offline/caskhold/file_utils.h"

namespace translating::offline::caskhold {

absl::StatusOr<std::shared_ptr<const quorrel::device::mt::embedded::FileHandle>> FileHandle::Create(
    std::string_view path_or_uri) {
  LX_ASSIGN_OR_RETURN(auto region, FileUtils::GetInstance()->ReadMemoryMap(path_or_uri));
  return std::shared_ptr<const quorrel::device::mt::embedded::FileHandle>(
      std::make_shared<const FileHandle>(std::move(region)));
}

}  // namespace translating::offline::caskhold
