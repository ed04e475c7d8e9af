/*
 * Decides whether a DataInfo can be enrolled and prints one for logs. Validation looks first at
 * the data type and the creator, which need the registries, and then at the source of the bytes,
 * where a path takes precedence over a descriptor.
 */
#include "i18n/input/engine/hmm/internal/storage/data_info.h"

#include <cstdio>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/storage/generic_data_model_creator.h"
#include "i18n/input/engine/hmm/internal/storage/registerer_model_factory.h"

namespace z18a_vuvir::engine::hmm {

bool DataInfo::IsValid() const {
  if (data_type == proto::SPECIFIED_TYPE_NAME) {
    if (!storage_utils::DataModelFactory::IsValidTypeName(type_name)) {
      LX_LOG(ERROR) << "Invalid data type: " << type_name;
      return false;
    }
  } else if (data_type == proto::UNKNOWN_DATA_TYPE) {
    LX_LOG(ERROR) << "Invalid data type.";
    return false;
  }
  // An empty name selects the default creator, so it is not looked up.
  if (!creator_type_name.empty() &&
      !DataModelCreatorInterfaceRegisterer::Global().IsRegistered(creator_type_name)) {
    LX_LOG(ERROR) << "Invalid data model creator type: " << creator_type_name;
    return false;
  }
  if (!data_path.empty()) {
    // Relies on the enum's order: MEMORY_CHUNK and UNSPECIFIED_FILE_TYPE are the larger values.
    // With the check below, a path is accepted only as MMAP_FILE.
    if (file_type > NON_MMAP_FILE) {
      LX_LOG(ERROR) << "File type must be either MMAP_FILE or NON_MMAP_FILE.";
      return false;
    }
    if (fd != -1) {
      LX_LOG(ERROR) << "Should not specify both file_path and fd.";
      return false;
    }
    if (file_type == NON_MMAP_FILE) {
      LX_LOG(ERROR) << "NON_MMAP_FILE is only supported for server use.";
      return false;
    }
    return true;
  }
  // Neither path nor descriptor is set, as with a memory chunk, whose size is not checked here.
  if (fd == -1) return true;
  if (fd < 0) return false;
  if (offset < 0 || length <= 0) {
    LX_LOG(ERROR) << "Invalid offset " << offset << " or length " << length;
    return false;
  }
  return true;
}

std::string DataInfo::DebugString() const {
  char address[32];
  std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(this));
  // Enums are printed as their numbers.
  return absl::StrCat("Data info ", address, "\n  data_type: ", static_cast<int>(data_type),
                      "\n  type_name: ", type_name, "\n  creator_type_name: ", creator_type_name,
                      "\n  file_type: ", static_cast<int>(file_type), "\n  data_path: ", data_path,
                      "\n  fd: ", fd, " offset: ", offset, " length: ", length,
                      "\n  memory chunk size: ", memory_chunk.GetSize());
}

}  // namespace z18a_vuvir::engine::hmm
