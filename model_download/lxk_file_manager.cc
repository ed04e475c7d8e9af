/*
 * Wraps the platform's file calls in a uniform style: a plain result tells success or failure, and
 * the reason goes out through an error pointer. Most platform errors are passed on unchanged; new
 * ones are made for a non-empty directory and for an unreadable free-space figure. Reading a
 * file's size is the exception, since it logs its failure and hands no error back.
 */
#include "model_download/lxk_file_manager.h"

#include "model_download/lxk_format.h"
#include "model_download/lxk_log.h"
#include "platform/files.h"

namespace lexora {

namespace files = platform::files;

std::string LXKFileManager::applicationSupportDirectoryURL() {
  return files::ApplicationSupportDirectory();
}

bool LXKFileManager::isFileReachableAtURL(const std::string& url) {
  return files::IsReachable(url);
}

// Tries the removal first and sorts out the error afterwards, so an item that vanishes just before
// the call still counts as removed.
bool LXKFileManager::removeItemIfExistsAtURL(const std::string& url, LXKError* error) {
  LXKError removal = files::RemoveItem(url);
  if (removal == nullptr || platform::IsNoSuchFileError(removal)) {
    platform::SaveError(error, nullptr);
    return true;
  }
  platform::SaveError(error, removal);
  return false;
}

bool LXKFileManager::removeEmptyDirectoryAtURL(const std::string& url, LXKError* error) {
  LXKError listing_error;
  auto entries = files::ListDirectory(url, &listing_error);
  if (!entries.has_value()) {
    platform::SaveError(error, listing_error);
    return false;
  }
  // The listing comes before the removal so that a directory with contents is refused with its own
  // error and its entries are left alone.
  if (!entries->empty()) {
    lxk_saveInternalMLErrorWithDescriptionError(
        LXKStringWithFormat("Directory %@ is not empty", url), error);
    return false;
  }
  LXKError removal = files::RemoveItem(url);
  platform::SaveError(error, removal);
  return removal == nullptr;
}

bool LXKFileManager::moveItemFromURL(const std::string& from, const std::string& to,
                                     LXKError* error) {
  // The target's directory must exist before the move. If the move then fails, the directories
  // created here remain.
  if (LXKError created = files::CreateDirectory(files::DirectoryName(to), true)) {
    platform::SaveError(error, created);
    return false;
  }
  LXKError moved = files::MoveItem(from, to);
  platform::SaveError(error, moved);
  return moved == nullptr;
}

bool LXKFileManager::addSkipBackupAttributeToDirectoryAtURL(const std::string& url,
                                                            LXKError* error) {
  LXKError read_error;
  std::optional<bool> excluded = files::IsExcludedFromBackup(url, &read_error);
  if (!excluded.has_value()) {
    platform::SaveError(error, read_error);
    return false;
  }
  // Already excluded, so nothing is written. *error is left untouched on this path, so callers
  // should go by the return value.
  if (*excluded) return true;
  LXKError set_error = files::SetExcludedFromBackup(url, true);
  platform::SaveError(error, set_error);
  return set_error == nullptr;
}

std::optional<int64_t> LXKFileManager::freeSpaceSizeForDirectoryAtPath(const std::string& path,
                                                                       LXKError* error) {
  LXKError system_error;
  std::optional<int64_t> free = files::FreeSpace(path, &system_error);
  if (free.has_value()) return free;
  // Only the text of the system error survives; its domain and code are replaced by the unknown
  // code. The fixed sentence steps in when there is no error object or its text is empty.
  std::string description =
      system_error != nullptr ? system_error->localized_description : std::string();
  if (description.empty()) description = "Error retrieving the file system free size attribute.";
  lxk_saveUnknownMLErrorWithDescription(description, error);
  return std::nullopt;
}

int64_t LXKFileManager::fileSizeAtURL(const std::string& url) {
  LXKError error;
  std::optional<int64_t> size = files::FileSize(url, &error);
  if (size.has_value()) return *size;
  LXKLog(LXKLogLevelWarning, 16000, "Failed to get file size at URL: %@, error: %@", url, error);
  // Negative, so that a failed read can't be mistaken for an empty file, whose size is 0.
  return -1;
}

}  // namespace lexora
