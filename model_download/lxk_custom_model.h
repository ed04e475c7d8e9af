// The names of custom image-labeling models: one that ships with the app (a model file
// and, optionally, a manifest) and one that is downloaded.
//
// Immutable once made, so any thread may read them.
#ifndef LEXORA_MODEL_DOWNLOAD_LXK_CUSTOM_MODEL_H_
#define LEXORA_MODEL_DOWNLOAD_LXK_CUSTOM_MODEL_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "model_download/lxk_remote_model.h"

namespace lexora {

// A downloadable custom model, handled by the manager of LXKCustomModelManagerInterop.
class LXKCustomRemoteModel : public LXKRemoteModel {
 public:
  // initWithRemoteModelSource: the name is the source's model name.
  explicit LXKCustomRemoteModel(const LXKRemoteModelSource& remote_model_source);

 protected:
  bool isKindOfReceiverClass(const LXKRemoteModel& other) const override;
};

// What the usage log records of a local model.
struct LXKLocalModelLoggingProtoOptions {
  int source_kind = 2;
  std::string uri;  // the path, else the manifest path
  bool has_manifest = false;
};

class LXKLocalModel {
 public:
  static std::shared_ptr<LXKLocalModel> initWithPath(const std::string& path);
  static std::shared_ptr<LXKLocalModel> initWithPathManifestPath(
      const std::string& path, const std::optional<std::string>& manifest_path);
  // Reads the manifest (image labeling); none when it is invalid. The path is the
  // manifest's model path.
  static std::shared_ptr<LXKLocalModel> initWithManifestPath(const std::string& manifest_path);

  const std::string& path() const { return path_; }
  const std::optional<std::string>& manifestPath() const { return manifest_path_; }
  LXKLocalModelLoggingProtoOptions loggingProtoOptions() const;

  // Same class, and path and manifest path each equal or both empty.
  bool isEqual(const LXKLocalModel& other) const;
  size_t hash() const;
  // "manifestPath: %@" when a manifest path is set, else "path: %@".
  std::string description() const;

 private:
  LXKLocalModel(std::string path, std::optional<std::string> manifest_path)
      : path_(std::move(path)), manifest_path_(std::move(manifest_path)) {}

  std::string path_;
  std::optional<std::string> manifest_path_;
};

inline bool operator==(const LXKLocalModel& a, const LXKLocalModel& b) { return a.isEqual(b); }

}  // namespace lexora

#endif  // LEXORA_MODEL_DOWNLOAD_LXK_CUSTOM_MODEL_H_
