// Reads the feature specifications of all embedding spaces of a model from a TaskContext
// and extracts one feature vector per space.
//
// With the argument prefix P the parameters are "P_features" (specifications separated by
// ";"), "P_embedding_names" and "P_embedding_dims" (the same count, ";"-separated). Life
// order: construction, Setup, Init, RequestWorkspaces once; then per object Preprocess and
// any number of ExtractFeatures. Read-only after set-up (see feature_extractor.h).
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_EMBEDDING_FEATURE_EXTRACTOR_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_EMBEDDING_FEATURE_EXTRACTOR_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "nlp/pelk/components/common/mobile/feature_extractor.h"
#include "nlp/pelk/components/common/mobile/task_context.h"
#include "nlp/pelk/components/common/mobile/workspace.h"

namespace nlp_pelk::mobile {

class GenericEmbeddingFeatureExtractor {
 public:
  explicit GenericEmbeddingFeatureExtractor(std::string arg_prefix)
      : arg_prefix_(std::move(arg_prefix)) {}
  GenericEmbeddingFeatureExtractor(const GenericEmbeddingFeatureExtractor&) = delete;
  GenericEmbeddingFeatureExtractor& operator=(const GenericEmbeddingFeatureExtractor&) = delete;
  virtual ~GenericEmbeddingFeatureExtractor() = default;

  // Reads the three parameters. InvalidArgument ("Unable to parse <piece>") for a dimension
  // that is not an integer.
  virtual absl::Status Setup(TaskContext* context);
  virtual absl::Status Init(TaskContext* /*context*/) { return absl::OkStatus(); }
  virtual void RequestWorkspaces(WorkspaceRegistry* registry) = 0;
  // The feature types of each space, in `base` order; complete after Init.
  virtual std::vector<std::vector<FeatureType*>> FeatureTypesBySpace() const = 0;

  // arg_prefix + "_" + name.
  std::string GetParamName(const std::string& name) const;

  int NumEmbeddings() const { return static_cast<int>(embedding_fml_.size()); }
  const std::string& arg_prefix() const { return arg_prefix_; }
  const std::vector<std::string>& embedding_fml() const { return embedding_fml_; }
  const std::vector<std::string>& embedding_names() const { return embedding_names_; }
  const std::vector<int>& embedding_dims() const { return embedding_dims_; }
  int EmbeddingDims(int i) const { return embedding_dims_[i]; }

 private:
  std::string arg_prefix_;
  std::vector<std::string> embedding_fml_;
  std::vector<std::string> embedding_names_;
  std::vector<int> embedding_dims_;
};

// One EXTRACTOR (a FeatureExtractor<OBJ, ARGS...>) per embedding space.
template <class EXTRACTOR, class OBJ, class... ARGS>
class EmbeddingFeatureExtractor : public GenericEmbeddingFeatureExtractor {
 public:
  using GenericEmbeddingFeatureExtractor::GenericEmbeddingFeatureExtractor;

  // Parses each space's specification and sets up its functions; InvalidArgument naming
  // the space for a specification that does not parse or set up.
  absl::Status Setup(TaskContext* context) override {
    if (absl::Status status = GenericEmbeddingFeatureExtractor::Setup(context); !status.ok()) {
      return status;
    }
    feature_extractors_.clear();
    for (int i = 0; i < NumEmbeddings(); ++i) {
      auto extractor = std::make_unique<EXTRACTOR>();
      absl::Status status = extractor->Parse(embedding_fml()[i]);
      if (status.ok()) status = extractor->Setup(context);
      if (!status.ok()) {
        return absl::InvalidArgumentError(
            absl::StrCat("Embedding space #", i, " of ", arg_prefix(), ": ", status.message()));
      }
      feature_extractors_.push_back(std::move(extractor));
    }
    return absl::OkStatus();
  }

  absl::Status Init(TaskContext* context) override {
    for (int i = 0; i < static_cast<int>(feature_extractors_.size()); ++i) {
      if (absl::Status status = feature_extractors_[i]->Init(context); !status.ok()) {
        return absl::InvalidArgumentError(
            absl::StrCat("Embedding space #", i, " of ", arg_prefix(), ": ", status.message()));
      }
    }
    return absl::OkStatus();
  }

  void RequestWorkspaces(WorkspaceRegistry* registry) override {
    for (const auto& extractor : feature_extractors_) extractor->RequestWorkspaces(registry);
  }

  std::vector<std::vector<FeatureType*>> FeatureTypesBySpace() const override {
    std::vector<std::vector<FeatureType*>> types;
    for (const auto& extractor : feature_extractors_) types.push_back(extractor->feature_types());
    return types;
  }

  void Preprocess(WorkspaceSet* workspaces, const OBJ* object) const {
    for (const auto& extractor : feature_extractors_) extractor->Preprocess(workspaces, object);
  }

  // One cleared and refilled vector per space.
  void ExtractFeatures(const WorkspaceSet& workspaces, const OBJ& object, ARGS... args,
                       std::vector<FeatureVector>* features) const {
    features->resize(feature_extractors_.size());
    for (size_t i = 0; i < feature_extractors_.size(); ++i) {
      (*features)[i].clear();
      feature_extractors_[i]->ExtractFeatures(workspaces, object, args..., &(*features)[i]);
    }
  }

  const EXTRACTOR& extractor(int i) const { return *feature_extractors_[i]; }

 private:
  std::vector<std::unique_ptr<EXTRACTOR>> feature_extractors_;
};

// An embedding feature extractor with the registry its functions request workspaces from.
template <class EXTRACTOR, class OBJ, class... ARGS>
class EmbeddingFeatureInterface {
 public:
  explicit EmbeddingFeatureInterface(std::string arg_prefix)
      : feature_extractor_(std::move(arg_prefix)) {}

  absl::Status Setup(TaskContext* context) { return feature_extractor_.Setup(context); }
  // Init, then the workspace requests.
  absl::Status Init(TaskContext* context) {
    if (absl::Status status = feature_extractor_.Init(context); !status.ok()) return status;
    feature_extractor_.RequestWorkspaces(&workspace_registry_);
    return absl::OkStatus();
  }

  // Resets `workspaces` for `object` and preprocesses it.
  void Preprocess(WorkspaceSet* workspaces, const OBJ* object) const {
    workspaces->Reset(workspace_registry_);
    feature_extractor_.Preprocess(workspaces, object);
  }

  void ExtractFeatures(const WorkspaceSet& workspaces, const OBJ& object, ARGS... args,
                       std::vector<FeatureVector>* features) const {
    feature_extractor_.ExtractFeatures(workspaces, object, args..., features);
  }

  const EmbeddingFeatureExtractor<EXTRACTOR, OBJ, ARGS...>& feature_extractor() const {
    return feature_extractor_;
  }
  const WorkspaceRegistry& workspace_registry() const { return workspace_registry_; }

 private:
  EmbeddingFeatureExtractor<EXTRACTOR, OBJ, ARGS...> feature_extractor_;
  WorkspaceRegistry workspace_registry_;
};

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_EMBEDDING_FEATURE_EXTRACTOR_H_
