/*
 * Loads, builds and saves the small JSON manifest that ties a model file to its labels file. One
 * factory parses an existing manifest and checks its fields; the other takes the file names
 * directly and checks that the files are on disk. Both return null at the first failed check,
 * after Fail has logged it and filled the caller's error. The directory and the file names are
 * stored apart and joined when a path is needed.
 */
#include "model_download/lxk_model_manifest.h"

#include <optional>
#include <string>

#include "base/strings.h"
#include "model_download/lxk_json.h"
#include "model_download/lxk_log.h"
#include "nlohmann/json.hpp"
#include "platform/files.h"

namespace lexora {
namespace {

constexpr char kImageLabeling[] = "IMAGE_LABELING";

// Logs the description at error level and stores the error of `code`.
void Fail(long log_code, int64_t code, const std::string& description, LXKError* error) {
  // Nearly every failure here carries the same invalid-argument code, so the log code and the text
  // are what tell them apart.
  LXKLogMessage(LXKLogLevelError, log_code, description);
  lxk_saveMLErrorDescriptionError(code, description, error);
}

std::string Join(const std::string& directory, const std::string& name) {
  return file::JoinPath(directory, name);
}

// The non-empty string under `key`, else std::nullopt.
std::optional<std::string> NonEmptyString(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  // The type is tested first because get<std::string>() throws on a non-string. A value such as 5
  // under the key therefore counts as missing.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  std::string value = it->get<std::string>();
  if (value.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string LXKModelManifest::stringNameForModelType(int64_t /*model_type*/) {
  return kImageLabeling;
}

std::string LXKModelManifest::modelPath() const {
  return Join(model_directory_path_, model_filename_);
}

std::string LXKModelManifest::labelsPath() const {
  return Join(model_directory_path_, labels_filename_);
}

std::string LXKModelManifest::description() const {
  return LXKStringWithFormat("modelType: %@, modelPath: %@, labelsPath: %@",
                             stringNameForModelType(model_type_), modelPath(), labelsPath());
}

std::shared_ptr<LXKModelManifest>
LXKModelManifest::initWithModelTypeModelDirectoryPathManifestFilename(
    int64_t model_type, const std::string& model_directory_path,
    const std::string& manifest_filename, LXKError* error) {
  const std::string path = Join(model_directory_path, manifest_filename);
  platform::ErrorPtr read_error;
  // A manifest names a package's files and settings: kilobytes.
  constexpr uint64_t kMaxManifestBytes = 1 << 20;
  std::optional<std::string> data =
      platform::files::ReadBoundedFile(path, kMaxManifestBytes, &read_error);
  // The has_value() test must come first, since data->empty() needs a value to look at. A
  // zero-length file is reported as a read failure, not as a parse failure.
  if (!data.has_value() || data->empty()) {
    Fail(17000, LXKMLErrorCodeInvalidArgument,
         LXKStringWithFormat("Error in reading model manifest file (%@): %@", path, read_error),
         error);
    return nullptr;
  }
  LXKError parse_error;
  std::optional<nlohmann::json> json = LXKParseJSON(*data, &parse_error);
  // Valid JSON isn't enough: an array such as [1] or an empty object {} is refused too, so the key
  // lookups below work on an object with at least one member.
  if (!json.has_value() || !json->is_object() || json->empty()) {
    Fail(17001, LXKMLErrorCodeInvalidArgument,
         LXKStringWithFormat("Error in parsing model manifest file (%@): %@", path, parse_error),
         error);
    return nullptr;
  }
  std::optional<std::string> type = NonEmptyString(*json, kLXKModelManifestKeyModelType);
  if (!type.has_value()) {
    Fail(17002, LXKMLErrorCodeInvalidArgument,
         LXKStringWithFormat("Missing 'modelType' in model manifest file (%@)", path), error);
    return nullptr;
  }
  const std::string expected = stringNameForModelType(model_type);
  // The expected name is the same whatever model_type was passed, so the outcome depends only on
  // the file. The comparison is case-sensitive: "image_labeling" is refused.
  if (*type != expected) {
    Fail(17003, LXKMLErrorCodeInvalidArgument,
         LXKStringWithFormat("Invalid 'modelType' in model manifest file (%@): %@ (expected '%@')",
                             path, *type, expected),
         error);
    return nullptr;
  }
  std::optional<std::string> model_file = NonEmptyString(*json, kLXKModelManifestKeyModelFile);
  if (!model_file.has_value()) {
    Fail(17004, LXKMLErrorCodeInvalidArgument,
         LXKStringWithFormat("Missing 'modelFile' in model manifest file (%@)", path), error);
    return nullptr;
  }
  std::optional<std::string> labels_file = NonEmptyString(*json, kLXKModelManifestKeyLabelsFile);
  if (!labels_file.has_value()) {
    Fail(17005, LXKMLErrorCodeInvalidArgument,
         LXKStringWithFormat("Missing 'labelsFile' in model manifest file (%@)", path), error);
    return nullptr;
  }
  // The constructor is private, so std::make_shared can't reach it and new is used. The stored
  // type is the constant, not the argument: a call with model_type 7 gives a manifest whose
  // modelType() is 0.
  return std::shared_ptr<LXKModelManifest>(new LXKModelManifest(
      LXKModelTypeImageLabeling, model_directory_path, *model_file, *labels_file));
}

// Tests the directory before the files, so that a missing directory is reported as such and not as
// a missing model file. The caller's model_type is stored unchanged here.
std::shared_ptr<LXKModelManifest>
LXKModelManifest::initWithModelTypeModelDirectoryPathModelFilenameLabelsFilename(
    int64_t model_type, const std::string& model_directory_path,
    const std::string& model_filename, const std::string& labels_filename, LXKError* error) {
  if (!platform::files::IsDirectory(model_directory_path)) {
    Fail(17010, LXKMLErrorCodeInvalidArgument,
         LXKStringWithFormat("Model directory does not exist: %@", model_directory_path), error);
    return nullptr;
  }
  const std::string model_path = Join(model_directory_path, model_filename);
  if (!platform::files::IsReachable(model_path)) {
    Fail(17011, LXKMLErrorCodeInvalidArgument,
         LXKStringWithFormat("Model file does not exist: %@", model_path), error);
    return nullptr;
  }
  const std::string labels_path = Join(model_directory_path, labels_filename);
  if (!platform::files::IsReachable(labels_path)) {
    Fail(17006, LXKMLErrorCodeInvalidArgument,
         LXKStringWithFormat("Labels file does not exist: %@", labels_path), error);
    return nullptr;
  }
  return std::shared_ptr<LXKModelManifest>(
      new LXKModelManifest(model_type, model_directory_path, model_filename, labels_filename));
}

bool LXKModelManifest::saveManifestToFileWithName(const std::string& file_name,
                                                  LXKError* error) const {
  std::string data;
  // dump() throws when a string isn't valid UTF-8, and a file name can hold such bytes. Catching
  // it here keeps to the error-and-false way of reporting.
  try {
    // Each inner pair starts with a string, so nlohmann::json turns the list into an object and
    // not into an array of arrays.
    nlohmann::json json = {{kLXKModelManifestKeyModelType, stringNameForModelType(model_type_)},
                           {kLXKModelManifestKeyModelFile, model_filename_},
                           {kLXKModelManifestKeyLabelsFile, labels_filename_}};
    data = json.dump(2);
  } catch (const nlohmann::json::exception& e) {
    Fail(17008, LXKMLErrorCodeInvalidArgument,
         LXKStringWithFormat(
             "Failed to convert model manifest JSON from `NSDictionary` to `NSData` due to "
             "error: %@",
             e.what()),
         error);
    return false;
  }
  const std::string path = Join(model_directory_path_, file_name);
  // The JSON text is complete by now, so a failed conversion has left the existing manifest
  // untouched.
  if (platform::files::IsReachable(path)) {
    if (platform::ErrorPtr remove_error = platform::files::RemoveItem(path)) {
      Fail(17007, LXKMLErrorCodeInvalidArgument,
           LXKStringWithFormat("Failed to remove existing model manifest at (%@) due to error: %@",
                               path, remove_error),
           error);
      return false;
    }
  }
  // Octal 0644 lets the owner write and everyone read. The returned error is only tested for null;
  // its text doesn't reach the message.
  if (platform::files::WriteFileAtomically(path, data, 0644) != nullptr) {
    Fail(17009, LXKMLErrorCodeUnknown,
         LXKStringWithFormat("Failed to save to model manifest at (%@)", path), error);
    return false;
  }
  LXKLog(LXKLogLevelDebug, 17012, "Model manifest was saved at (%@)", path);
  return true;
}

}  // namespace lexora
