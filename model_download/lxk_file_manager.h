// File operations of the front end. URLs are file-system paths. Stateless; any thread.
#ifndef LEXORA_MODEL_DOWNLOAD_LXK_FILE_MANAGER_H_
#define LEXORA_MODEL_DOWNLOAD_LXK_FILE_MANAGER_H_

#include <cstdint>
#include <optional>
#include <string>

#include "model_download/lxk_error.h"

namespace lexora {

class LXKFileManager {
 public:
  static std::string applicationSupportDirectoryURL();
  static bool isFileReachableAtURL(const std::string& url);
  // A missing item is success (and leaves *error null).
  static bool removeItemIfExistsAtURL(const std::string& url, LXKError* error);
  // Fails with the internal error "Directory %@ is not empty" for a non-empty directory.
  static bool removeEmptyDirectoryAtURL(const std::string& url, LXKError* error);
  // Creates the target's parent directories, then moves.
  static bool moveItemFromURL(const std::string& from, const std::string& to, LXKError* error);
  static bool addSkipBackupAttributeToDirectoryAtURL(const std::string& url, LXKError* error);
  // std::nullopt and an unknown (code 2) error on failure.
  static std::optional<int64_t> freeSpaceSizeForDirectoryAtPath(const std::string& path,
                                                                LXKError* error);
  // -1 when the size cannot be read (and logs warning 16000).
  static int64_t fileSizeAtURL(const std::string& url);
};

}  // namespace lexora

#endif  // LEXORA_MODEL_DOWNLOAD_LXK_FILE_MANAGER_H_
