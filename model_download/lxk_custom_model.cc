/*
 * Builds the values that identify custom models and compares, hashes and describes them. A remote
 * model only passes its source's name and the custom manager's protocol to its base, while a local
 * model holds a path and an optional manifest path. Equality and hashing both treat a missing
 * string as an empty one.
 */
#include "model_download/lxk_custom_model.h"

#include <functional>

#include "model_download/lxk_format.h"
#include "model_download/lxk_model_manager.h"
#include "model_download/lxk_model_manifest.h"
#include "platform/files.h"

namespace lexora {
namespace {

// A missing string counts as empty: nullopt equals "", while "" and "a" differ. Two non-empty
// strings are compared by content.
bool EqualOrBothEmpty(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  const bool a_empty = !a.has_value() || a->empty();
  const bool b_empty = !b.has_value() || b->empty();
  if (a_empty || b_empty) return a_empty == b_empty;
  return *a == *b;
}

}  // namespace

LXKCustomRemoteModel::LXKCustomRemoteModel(const LXKRemoteModelSource& remote_model_source)
    : LXKRemoteModel(remote_model_source.modelName(), &LXKCustomModelManagerInterop) {}

bool LXKCustomRemoteModel::isKindOfReceiverClass(const LXKRemoteModel& other) const {
  return dynamic_cast<const LXKCustomRemoteModel*>(&other) != nullptr;
}

std::shared_ptr<LXKLocalModel> LXKLocalModel::initWithPath(const std::string& path) {
  return initWithPathManifestPath(path, std::nullopt);
}

std::shared_ptr<LXKLocalModel> LXKLocalModel::initWithPathManifestPath(
    const std::string& path, const std::optional<std::string>& manifest_path) {
  return std::shared_ptr<LXKLocalModel>(new LXKLocalModel(path, manifest_path));
}

std::shared_ptr<LXKLocalModel> LXKLocalModel::initWithManifestPath(
    const std::string& manifest_path) {
  LXKError error;
  auto manifest = LXKModelManifest::initWithModelTypeModelDirectoryPathManifestFilename(
      LXKModelTypeImageLabeling, platform::files::DirectoryName(manifest_path),
      platform::files::BaseName(manifest_path), &error);
  // The parse error stays in the local variable, so the caller learns only that no model could be
  // made.
  if (manifest == nullptr) return nullptr;
  return std::shared_ptr<LXKLocalModel>(new LXKLocalModel(manifest->modelPath(), manifest_path));
}

LXKLocalModelLoggingProtoOptions LXKLocalModel::loggingProtoOptions() const {
  LXKLocalModelLoggingProtoOptions options;
  const bool has_manifest = manifest_path_.has_value() && !manifest_path_->empty();
  // The model path wins when both are set; with neither, the uri is empty.
  options.uri = !path_.empty() ? path_ : (has_manifest ? *manifest_path_ : std::string());
  options.has_manifest = has_manifest;
  return options;
}

bool LXKLocalModel::isEqual(const LXKLocalModel& other) const {
  return EqualOrBothEmpty(path_, other.path_) &&
         EqualOrBothEmpty(manifest_path_, other.manifest_path_);
}

size_t LXKLocalModel::hash() const {
  const std::hash<std::string> h;
  // value_or("") gives a missing and an empty manifest path the same hash, as isEqual() requires
  // of equal models.
  return h(path_) ^ h(manifest_path_.value_or("")) ^ kLXKHashMask;
}

std::string LXKLocalModel::description() const {
  if (manifest_path_.has_value()) return LXKStringWithFormat("manifestPath: %@", *manifest_path_);
  return LXKStringWithFormat("path: %@", path_);
}

}  // namespace lexora
