// The manifest of a custom model: a small JSON file beside the model that names the model
// file and its labels file, both relative to the manifest's directory.
//
// Immutable once made, so any thread may read it.
#ifndef LEXORA_MODEL_DOWNLOAD_LXK_MODEL_MANIFEST_H_
#define LEXORA_MODEL_DOWNLOAD_LXK_MODEL_MANIFEST_H_

#include <cstdint>
#include <memory>
#include <string>

#include "model_download/lxk_error.h"

namespace lexora {

enum LXKModelType : int64_t {
  LXKModelTypeImageLabeling = 0,
};

inline constexpr char kLXKModelManifestKeyModelType[] = "modelType";
inline constexpr char kLXKModelManifestKeyModelFile[] = "modelFile";
inline constexpr char kLXKModelManifestKeyLabelsFile[] = "labelsFile";

class LXKModelManifest {
 public:
  // "IMAGE_LABELING" for every value: it is the only type.
  static std::string stringNameForModelType(int64_t model_type);

  // Reads and checks "<directory>/<manifest file name>". The model and labels files need
  // not exist. Failures are invalid-argument errors, also logged; none gives no manifest.
  static std::shared_ptr<LXKModelManifest> initWithModelTypeModelDirectoryPathManifestFilename(
      int64_t model_type, const std::string& model_directory_path,
      const std::string& manifest_filename, LXKError* error);
  // A manifest of files that must exist: the directory, the model file and the labels file.
  static std::shared_ptr<LXKModelManifest>
  initWithModelTypeModelDirectoryPathModelFilenameLabelsFilename(
      int64_t model_type, const std::string& model_directory_path,
      const std::string& model_filename, const std::string& labels_filename, LXKError* error);

  // Writes the manifest, pretty-printed and atomically, into modelDirectoryPath(),
  // replacing an existing file.
  bool saveManifestToFileWithName(const std::string& file_name, LXKError* error) const;

  int64_t modelType() const { return model_type_; }
  std::string modelPath() const;
  std::string labelsPath() const;
  const std::string& modelDirectoryPath() const { return model_directory_path_; }
  const std::string& modelFilename() const { return model_filename_; }
  const std::string& labelsFilename() const { return labels_filename_; }
  std::string description() const;

 private:
  LXKModelManifest(int64_t model_type, std::string directory, std::string model_filename,
                   std::string labels_filename)
      : model_type_(model_type),
        model_directory_path_(std::move(directory)),
        model_filename_(std::move(model_filename)),
        labels_filename_(std::move(labels_filename)) {}

  int64_t model_type_;
  std::string model_directory_path_;
  std::string model_filename_;
  std::string labels_filename_;
};

}  // namespace lexora

#endif  // LEXORA_MODEL_DOWNLOAD_LXK_MODEL_MANIFEST_H_
