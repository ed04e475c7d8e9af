// The engine's model file handle: a read-only mapping of one whole file. Model files reach
// the translator, the inference runtime and the romanisers as maps from file name to handle.
//
// Thread safety: immutable after creation; any thread may read data() and length().
#ifndef LEXORA_TRANSLATING_OFFLINE_CASKHOLD_FILE_HANDLE_H_
#define LEXORA_TRANSLATING_OFFLINE_CASKHOLD_FILE_HANDLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "absl/status/statusor.h"
#include "base/file_storage.h"
#include "quorrel/device/mt/embedded/file_handle.h"

namespace translating::offline::caskhold {

class FileHandle final : public quorrel::device::mt::embedded::FileHandle {
 public:
  // Maps path_or_uri through FileUtils; a failure is returned unchanged.
  static absl::StatusOr<std::shared_ptr<const quorrel::device::mt::embedded::FileHandle>> Create(
      std::string_view path_or_uri);

  explicit FileHandle(std::unique_ptr<lexora::ReadOnlyMemoryRegion> region)
      : region_(std::move(region)) {}
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  // The first byte of the file (null for an empty file) and its length; valid for the
  // lifetime of the handle.
  const uint8_t* data() const override { return region_->data(); }
  size_t length() const override { return region_->size(); }

 private:
  std::unique_ptr<lexora::ReadOnlyMemoryRegion> region_;  // the handle owns the mapping
};

}  // namespace translating::offline::caskhold

#endif  // LEXORA_TRANSLATING_OFFLINE_CASKHOLD_FILE_HANDLE_H_
