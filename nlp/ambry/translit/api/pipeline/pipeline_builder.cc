/*
 * Grows a tree of functions by recursion over names: Build sets up a child builder per member
 * name, passes down the parameters of the node above and joins the results in a composite, except
 * that a switch decided at load returns its chosen member bare. Graph and factory are shared by
 * pointer through the recursion, and the set of names above a node is copied at each level to
 * catch cycles. ToString takes the same path to describe the shape, but fails as soon as one
 * member does.
 */
#include "nlp/ambry/translit/api/pipeline/pipeline_builder.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "base/file.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "nlp/ambry/translit/api/portable_init.h"

namespace nlp_ambry::pipeline {

using lexora::AsAbsl;

absl::StatusOr<ExecGraphDef> FunctionFactory::GetGraphDefFromBinPb(std::string_view path) {
  nlp_ambry::utils::PortableInitCorvane();
  LX_LOG(INFO) << "Reading pipeline configuration from: " << path;
  ExecGraphDef graph;
  if (absl::Status status = lexora::file::GetBinaryProto(path, &graph); !status.ok()) {
    return LX_STATUS_BUILDER(status) << "Failed to read config binary protobuf from " << path;
  }
  return graph;
}

PipelineBuilder& PipelineBuilder::SetGraphDef(const ExecGraphDef& graph_def) {
  // Filling a new map and then replacing the pointer leaves builders that share the earlier graph
  // untouched.
  auto graph = std::make_shared<GraphMap>();
  for (const FunctionDef& def : graph_def.function_def()) {
    const FunctionDef_Composer composer =
        def.composer() == FunctionDef::UNSPECIFIED ? FunctionDef::PIPE : def.composer();
    const std::vector<std::string> members(def.functions().begin(), def.functions().end());
    // Aliases get an equal entry each, and a name that is defined twice keeps the later
    // definition.
    for (const std::string& name : def.name()) (*graph)[name] = {composer, members};
  }
  graph_ = std::move(graph);
  return *this;
}

PipelineBuilder& PipelineBuilder::SetGraph(std::shared_ptr<const GraphMap> graph) {
  graph_ = std::move(graph);
  return *this;
}

PipelineBuilder& PipelineBuilder::SetExecRoot(std::string_view root) {
  root_ = root;
  return *this;
}

PipelineBuilder& PipelineBuilder::SetFunctionInitParams(const FunctionInitParams& params) {
  params_ = params;
  return *this;
}

PipelineBuilder& PipelineBuilder::SetFunctionFactory(
    std::shared_ptr<const FunctionFactory> factory) {
  factory_ = std::move(factory);
  return *this;
}

PipelineBuilder PipelineBuilder::Child(std::string_view root,
                                       const FunctionInitParams* params) const {
  PipelineBuilder child;
  // With null params the child keeps default-constructed ones, which serves ToString, where no
  // function is loaded or applied.
  child.SetGraph(graph_).SetFunctionFactory(factory_).SetExecRoot(root);
  if (params != nullptr) child.SetFunctionInitParams(*params);
  return child;
}

absl::StatusOr<std::shared_ptr<Function>> PipelineBuilder::Build(
    const std::set<std::string>& visited) const {
  if (graph_ == nullptr) {
    return absl::InvalidArgumentError("Execution graph not provided or initialized.");
  }
  if (factory_ == nullptr) return absl::InvalidArgumentError("No function factory is set.");
  LX_LOG(INFO) << "Building pipeline function: " << root_;
  // Members receive these updated parameters, so a name that changes the language changes it for
  // the whole subtree until another name does so again.
  FunctionInitParams params = factory_->UpdateInitParams(root_, params_);
  if (params.top_k() < 1) params.set_top_k(1);

  auto entry = graph_->find(root_);
  if (entry == graph_->end()) {
    absl::StatusOr<std::unique_ptr<Function>> leaf = factory_->CreateBaseFunction(root_, params);
    // A creation failure of whatever kind means there is no such leaf and leads on to the default.
    // A Load failure is returned instead, so a leaf that exists but cannot load is not replaced by
    // the default.
    if (leaf.ok()) {
      std::shared_ptr<Function> function = *std::move(leaf);
      LX_RETURN_IF_ERROR(function->Load());
      return function;
    }
    LX_LOG(INFO) << "Redirecting to pipeline function: " << kDefaultFunctionName;
    // The redirect swaps the definition and keeps params as derived from root_, so one default
    // serves many languages.
    entry = graph_->find(kDefaultFunctionName);
    if (entry == graph_->end()) {
      return absl::NotFoundError(
          absl::StrFormat("Neither '%s' nor the default are defined.", root_));
    }
  }
  // The name checked is root_, also after a redirect. With default = (normalize, tag) and
  // normalize unknown, the root default reaches normalize, which goes through the default once
  // more and fails only at the second normalize.
  if (visited.count(root_) > 0) {
    return absl::NotFoundError(absl::StrFormat(
        "Function '%s': Either undefined or its definition has a cycle.", root_));
  }
  // Copying keeps siblings apart: a name used in two branches is no cycle, only one that recurs
  // below itself is.
  std::set<std::string> extended = visited;
  extended.insert(root_);
  const auto& [composer, function_names] = entry->second;

  if (composer == FunctionDef::SWITCH_AT_LOAD) {
    LX_RET_CHECK(function_names.size() == 3);
    LX_ASSIGN_OR_RETURN(const std::shared_ptr<Function> condition,
                        Child(function_names[0], &params).Build(extended));
    // The condition gets a message without items, so it has to produce its one item without any
    // input text.
    LX_ASSIGN_OR_RETURN(const IOMessage cond_output, condition->Apply(IOMessage()));
    LX_RET_CHECK(cond_output.items_size() == 1);
    const std::string& chosen = cond_output.items(0).flag() ? function_names[1] : function_names[2];
    return Child(chosen, &params).Build(extended);
  }

  FunctionList members;
  for (const std::string& name : function_names) {
    absl::StatusOr<std::shared_ptr<Function>> member = Child(name, &params).Build(extended);
    if (!member.ok()) {
      LX_LOG(INFO) << "Skipping the failed to build pipeline function '" << name
                   << "' with status: " << member.status();
      // Members after the skipped one move up a place. A FOREACH of split, fail_load, join is left
      // with two members and then passes its items unchanged.
      continue;
    }
    members.push_back(*std::move(member));
  }
  std::shared_ptr<Function> composite;
  switch (composer) {
    case FunctionDef::PIPE:
      composite = std::make_shared<PipeFunction>(params_, std::move(members));
      break;
    case FunctionDef::CASCADE:
      composite = std::make_shared<CascadeFunction>(params_, std::move(members));
      break;
    case FunctionDef::SWITCH:
      composite = std::make_shared<SwitchFunction>(params_, std::move(members));
      break;
    case FunctionDef::FOREACH:
      composite = std::make_shared<ForEachFunction>(params_, std::move(members));
      break;
    default:
      LX_LOG(WARNING) << "No such composer: " << static_cast<int>(composer);
      return absl::NotFoundError(absl::StrCat("No such composer: ", static_cast<int>(composer)));
  }
  LX_RETURN_IF_ERROR(composite->Load());
  return composite;
}

absl::StatusOr<std::string> PipelineBuilder::ToString(const std::set<std::string>& visited) const {
  if (graph_ == nullptr) {
    return absl::InvalidArgumentError("Execution graph not provided or initialized.");
  }
  if (factory_ == nullptr) return absl::InvalidArgumentError("No function factory is set.");
  auto entry = graph_->find(root_);
  if (entry == graph_->end()) {
    // The leaf is created just to learn whether the name is one and is dropped unloaded, so a leaf
    // whose Load would fail is still rendered.
    if (factory_->CreateBaseFunction(root_, params_).ok()) return root_;
    entry = graph_->find(kDefaultFunctionName);
    if (entry == graph_->end()) {
      return absl::NotFoundError(
          absl::StrFormat("Neither '%s' nor the default are defined.", root_));
    }
  }
  if (visited.count(root_) > 0) {
    return absl::NotFoundError(
        absl::StrFormat("Cycle detected in the execution path for '%s'", root_));
  }
  std::set<std::string> extended = visited;
  extended.insert(root_);
  const auto& [composer, function_names] = entry->second;
  std::vector<std::string> rendered;
  for (const std::string& name : function_names) {
    LX_ASSIGN_OR_RETURN(std::string member, Child(name, nullptr).ToString(extended));
    rendered.push_back(std::move(member));
  }
  return absl::StrCat(FunctionDef_Composer_Name(composer), "(", absl::StrJoin(rendered, ", "),
                      ")");
}

}  // namespace nlp_ambry::pipeline
