// The functions of the function-graph pipeline: a function takes an IOMessage and gives
// one, and composites combine their members as a graph's composer says.
//
//   PIPE      members one after the other, each on the previous one's output
//   CASCADE   members on the same input; the first output with an item wins
//   SWITCH    per item: member 0 decides, member 1 (true) or member 2 (false) runs
//   FOREACH   per item: member 0 splits, member 1 runs on every piece, member 2 joins
//
// Every function keeps a copy of the parameters it was created with. Functions are
// created, loaded once, then applied any number of times: Apply is const and takes no
// locks, so a loaded tree is as thread-safe as its leaves.
#ifndef LEXORA_NLP_AMBRY_TRANSLIT_API_PIPELINE_FUNCTION_H_
#define LEXORA_NLP_AMBRY_TRANSLIT_API_PIPELINE_FUNCTION_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "nlp/ambry/translit/api/pipeline/pipeline.pb.h"

namespace nlp_ambry::pipeline {

class Function {
 public:
  explicit Function(const FunctionInitParams& params) : params_(params) {}
  virtual ~Function() = default;
  Function(const Function&) = delete;
  Function& operator=(const Function&) = delete;

  virtual absl::Status Load() { return absl::OkStatus(); }
  virtual absl::StatusOr<IOMessage> Apply(const IOMessage& in) const = 0;

  const FunctionInitParams& params() const { return params_; }

 private:
  FunctionInitParams params_;
};

// Applies ApplyOnItem to every input item in order and appends the outputs; stops taking
// input items once the result holds top_k items (so at most the first item with top_k
// below 1). The first failure is returned.
class MultiItemFunction : public Function {
 public:
  using Function::Function;
  absl::StatusOr<IOMessage> Apply(const IOMessage& in) const override;
  virtual absl::StatusOr<IOMessage> ApplyOnItem(const IOMessage_Item& item) const = 0;
};

// One item out per item in: the modified text with the input's score.
class StringModifyFunction : public MultiItemFunction {
 public:
  using MultiItemFunction::MultiItemFunction;
  absl::StatusOr<IOMessage> ApplyOnItem(const IOMessage_Item& item) const override;
  virtual absl::StatusOr<std::string> Modify(std::string_view text) const = 0;
};

// Gives, whatever its input, one item whose flag is GetValue(), fixed at Load.
class ConstBoolFunction : public Function {
 public:
  using Function::Function;
  absl::Status Load() override;
  absl::StatusOr<IOMessage> Apply(const IOMessage& in) const override;
  virtual bool GetValue() const = 0;

 private:
  IOMessage output_;
};

using FunctionList = std::vector<std::shared_ptr<Function>>;

class CompositeFunction : public Function {
 public:
  CompositeFunction(const FunctionInitParams& params, FunctionList members)
      : Function(params), members_(std::move(members)) {}
  const FunctionList& members() const { return members_; }

 private:
  FunctionList members_;
};

class PipeFunction : public CompositeFunction {
 public:
  using CompositeFunction::CompositeFunction;
  absl::StatusOr<IOMessage> Apply(const IOMessage& in) const override;
};

class CascadeFunction : public CompositeFunction {
 public:
  using CompositeFunction::CompositeFunction;
  absl::StatusOr<IOMessage> Apply(const IOMessage& in) const override;
};

class MultiItemCompositeFunction : public MultiItemFunction {
 public:
  MultiItemCompositeFunction(const FunctionInitParams& params, FunctionList members)
      : MultiItemFunction(params), members_(std::move(members)) {}
  const FunctionList& members() const { return members_; }

 private:
  FunctionList members_;
};

// With other than two or three members the item passes unchanged.
class SwitchFunction : public MultiItemCompositeFunction {
 public:
  using MultiItemCompositeFunction::MultiItemCompositeFunction;
  absl::StatusOr<IOMessage> ApplyOnItem(const IOMessage_Item& item) const override;
};

// With fewer than three members the item passes unchanged.
class ForEachFunction : public MultiItemCompositeFunction {
 public:
  using MultiItemCompositeFunction::MultiItemCompositeFunction;
  absl::StatusOr<IOMessage> ApplyOnItem(const IOMessage_Item& item) const override;
};

}  // namespace nlp_ambry::pipeline

#endif  // LEXORA_NLP_AMBRY_TRANSLIT_API_PIPELINE_FUNCTION_H_
