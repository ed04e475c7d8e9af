// Turns a graph definition and the name of a root node into a tree of functions.
//
// A node name is looked up in the graph; a name the graph does not define is a leaf that
// the caller's FunctionFactory creates, and a name that is neither is built through the
// definition named "default". A node's parameters come from FunctionFactory::
// UpdateInitParams (for transliteration: derived again from a name that is a language
// tag). SWITCH_AT_LOAD nodes decide while the tree is built and are replaced by the
// chosen member. A member that fails to build is logged and left out of its parent; a
// failed root, switch condition or chosen branch fails the build.
//
// A builder is configured by its setters and then built; Build and ToString do not change
// it. The graph map is immutable once set and shared with the child builders.
#ifndef LEXORA_NLP_AMBRY_TRANSLIT_API_PIPELINE_PIPELINE_BUILDER_H_
#define LEXORA_NLP_AMBRY_TRANSLIT_API_PIPELINE_PIPELINE_BUILDER_H_

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "nlp/ambry/translit/api/pipeline/function.h"
#include "nlp/ambry/translit/api/pipeline/pipeline.pb.h"

namespace nlp_ambry::pipeline {

inline constexpr char kDefaultFunctionName[] = "default";

// Node name -> (composer, member names). UNSPECIFIED is stored as PIPE.
using GraphMap =
    absl::flat_hash_map<std::string, std::pair<FunctionDef_Composer, std::vector<std::string>>>;

class FunctionFactory {
 public:
  virtual ~FunctionFactory() = default;
  // An unloaded leaf function for the name, or a failure when there is none.
  virtual absl::StatusOr<std::unique_ptr<Function>> CreateBaseFunction(
      std::string_view name, const FunctionInitParams& params) const = 0;
  // The parameters a node of that name is built with.
  virtual FunctionInitParams UpdateInitParams(std::string_view name,
                                              const FunctionInitParams& params) const = 0;

  // A serialized graph read through the file layer ("/memfile/" paths included).
  static absl::StatusOr<ExecGraphDef> GetGraphDefFromBinPb(std::string_view path);
};

class PipelineBuilder {
 public:
  PipelineBuilder& SetGraphDef(const ExecGraphDef& graph_def);
  PipelineBuilder& SetGraph(std::shared_ptr<const GraphMap> graph);
  PipelineBuilder& SetExecRoot(std::string_view root);
  PipelineBuilder& SetFunctionInitParams(const FunctionInitParams& params);
  PipelineBuilder& SetFunctionFactory(std::shared_ptr<const FunctionFactory> factory);

  // The loaded tree under the root. `visited` holds the names above this node; callers
  // pass an empty set.
  absl::StatusOr<std::shared_ptr<Function>> Build(const std::set<std::string>& visited) const;
  // The tree's shape, e.g. "PIPE(normalize, CASCADE(a, b))", without creating it.
  absl::StatusOr<std::string> ToString(const std::set<std::string>& visited) const;

 private:
  PipelineBuilder Child(std::string_view root, const FunctionInitParams* params) const;

  std::shared_ptr<const GraphMap> graph_;  // null until set
  std::string root_;
  FunctionInitParams params_;
  std::shared_ptr<const FunctionFactory> factory_;
};

}  // namespace nlp_ambry::pipeline

#endif  // LEXORA_NLP_AMBRY_TRANSLIT_API_PIPELINE_PIPELINE_BUILDER_H_
