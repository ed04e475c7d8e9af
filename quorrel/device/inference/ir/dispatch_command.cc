/*
 * Records and runs the dispatch of one executable from a loaded set. Append does the choosing and
 * checking: it finds the executable and queue for the placement, picks a variant by comparing
 * input sizes with stride dimensions, checks the inputs against that variant and allocates outputs
 * from its attributes. From the stored set, placement and variant index, Evaluate finds the
 * executable again, gathers the buffers of the inputs and outputs and submits one request. Buffers
 * therefore have to be attached to those values before evaluation. The remaining overrides print
 * this state or report the set as a used resource.
 */
#include "quorrel/device/inference/ir/dispatch_command.h"

#include <optional>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "quorrel/device/inference/fence.h"
#include "quorrel/device/inference/ir/command_util.h"
#include "quorrel/device/inference/ir/value_allocator.h"

namespace quorrel::device::inference {
namespace {

// An edge may lack a definition or a name; both cases give an empty string, so callers can print
// the result without a check.
std::string EdgeName(const ExecutableEdge& edge) {
  return edge.def && edge.def->name() ? edge.def->name()->str() : std::string();
}

std::string ExecutableName(const DeviceExecutable* executable) {
  const ExecutableDef* definition = executable->definition();
  return definition && definition->name() ? definition->name()->str() : std::string();
}

// The variant whose stride dimension F fits the input's dimension D along a stride axis
// (D / F == 1, so F <= D < 2F), searching the stride pairs in order; none: variant 0.
absl::StatusOr<std::optional<int>> ChooseStridedVariant(const DeviceExecutableSet& set,
                                                        const DeviceExecutable& executable,
                                                        absl::Span<Value* const> inputs) {
  // The first pair for which some variant fits decides; a later pair is looked at only when no
  // variant fits the earlier ones.
  for (const auto& [input_index, axis] : set.edge_map().input_dispatch_stride_axes) {
    const Shape& shape = inputs[input_index]->attr().shape;
    LX_ASSIGN_OR_RETURN(const int resolved, shape.ResolveAxis(axis));
    // A shape of rank 0 has no dimension to read and counts as size 1.
    const int dimension = shape.size() > 0 ? shape[resolved] : 1;
    const auto& variants = executable.variants();
    for (size_t v = 0; v < variants.size(); ++v) {
      const std::vector<TensorAttr>& edges = variants[v].inputs;
      // A variant that lacks this input, or whose shape lacks this axis, is passed over rather
      // than reported as an error.
      if (static_cast<size_t>(input_index) >= edges.size()) continue;
      const Shape& variant_shape = edges[input_index].shape;
      if (resolved >= variant_shape.size()) continue;
      const int stride_dimension = variant_shape[resolved];
      // Integer division does the range test: for D = 20 and strides 1, 8, 16 the quotients are
      // 20, 2 and 1, so variant 2 is taken. D = 0 gives 0 and never matches, and the zero test
      // keeps the division defined.
      if (stride_dimension != 0 && dimension / stride_dimension == 1) return static_cast<int>(v);
    }
  }
  // Empty is kept distinct from variant 0 because Append checks the output stride axes only when a
  // variant really matched.
  return std::optional<int>();
}

}  // namespace

absl::StatusOr<DispatchCommand*> DispatchCommand::Append(
    Block* block, std::shared_ptr<DeviceExecutableSet> executable_set, Value* predicate,
    absl::Span<Value* const> inputs, const DevicePlacement& placement) {
  LX_ASSIGN_OR_RETURN(DeviceExecutable * executable, executable_set->Find(placement));
  // Resolved before the block is touched, so a bad placement returns with nothing recorded.
  LX_ASSIGN_OR_RETURN(DeviceQueue * queue, executable->driver()->ResolvePlacement(placement));
  const size_t edge_count = executable_set->inputs().size();
  // Has to come before the variant search, which indexes the inputs by the edge numbers of the
  // set.
  if (inputs.size() != edge_count) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Executable requires ", edge_count, " inputs but only ", inputs.size(), " were provided"));
  }
  LX_ASSIGN_OR_RETURN(const std::optional<int> strided,
                      ChooseStridedVariant(*executable_set, *executable, inputs));
  // Falls back to the first variant; the index is not used until the check below has shown that
  // there is one.
  const int variant_index = strided.value_or(0);
  if (executable->variants().empty()) {
    return absl::InvalidArgumentError(
        absl::StrCat("Executable ", ExecutableName(executable), " has no variants"));
  }
  const DeviceExecutable::Variant& variant = executable->variants()[variant_index];
  // The loops below index the variant's edges by the set's edge numbers, so both counts must agree
  // or they would read past the end.
  if (variant.inputs.size() != edge_count ||
      variant.outputs.size() != executable_set->outputs().size()) {
    return absl::InvalidArgumentError(
        absl::StrCat("Variant ", variant_index, " of executable ", ExecutableName(executable),
                     " does not have the edges of executable set ", executable_set->name()));
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    LX_RETURN_IF_ERROR(CheckTensorCompatibility(inputs[i]->attr(), variant.inputs[i]))
        << "Input " << EdgeName(executable_set->inputs()[i])
        << " attributes do not match the expectations of the executable";
  }
  if (predicate != nullptr) {
    if (!predicate->is_constant_true()) {
      return absl::InvalidArgumentError(absl::StrCat(
          "Executable set ", ExecutableName(executable),
          " does not support predication but a non-constant predicate value was specified "
          "during dispatch"));
    }
    // The predicate is not made an input of the new command, so an empty use list means that
    // nothing recorded reads it. A value with no defining command has nothing to erase.
    if (predicate->uses().empty() && predicate->definition() != nullptr) {
      LX_RETURN_IF_ERROR(block->EraseCommand(predicate->definition()));
    }
  }
  const int output_count = static_cast<int>(executable_set->outputs().size());
  LX_ASSIGN_OR_RETURN(
      DispatchCommand * command,
      block->AppendCommand<DispatchCommand>(static_cast<int>(inputs.size()), output_count));
  for (size_t i = 0; i < inputs.size(); ++i) command->set_input(static_cast<int>(i), inputs[i]);
  for (int j = 0; j < output_count; ++j) {
    const TensorAttr& attr = variant.outputs[j];
    if (strided.has_value()) {
      if (std::optional<int> axis = executable_set->edge_map().GetOutputDispatchStrideAxis(j)) {
        // Only the status matters: an axis that does not resolve against the output shape fails
        // the recording. The resolved index is dropped, and the output keeps the variant's shape
        // unscaled.
        LX_RETURN_IF_ERROR(attr.shape.ResolveAxis(*axis).status());
      }
    }
    LX_ASSIGN_OR_RETURN(Value * output, block->value_allocator()->Allocate(attr));
    command->set_output(j, output);
  }
  command->set_placement(placement);
  command->set_device_queue(queue);
  // The move has to follow the output loop, which still reads the set's edge map.
  command->set_executable_set(std::move(executable_set));
  command->set_is_predicated(false);
  command->set_variant_index(variant_index);
  return command;
}

void DispatchCommand::AppendDebugStringAttribs(std::ostream& stream) const {
  if (is_predicated_) stream << "_pred";
}

void DispatchCommand::AppendDebugStringInputs(std::ostream& stream) const {
  // Prints the set name and variant as one token, such as "strided.0", ahead of the ordinary
  // inputs.
  stream << (executable_set_ ? executable_set_->name() : std::string()) << "." << variant_index_
         << ", ";
  Command::AppendDebugStringInputs(stream);
}

void DispatchCommand::AppendDebugStringInputName(int index, std::ostream& stream) const {
  // Whoever sets is_predicated_ must also make the predicate the last input, since both this
  // method and Evaluate look for it there.
  if (is_predicated_ && index == num_inputs() - 1) {
    stream << "_pred";
    return;
  }
  if (executable_set_ && static_cast<size_t>(index) < executable_set_->inputs().size()) {
    stream << EdgeName(executable_set_->inputs()[index]);
  }
}

void DispatchCommand::AppendDebugStringOutputName(int index, std::ostream& stream) const {
  if (executable_set_ && static_cast<size_t>(index) < executable_set_->outputs().size()) {
    stream << EdgeName(executable_set_->outputs()[index]);
  }
}

void DispatchCommand::SerializeDebugJsonFields(std::ostream& stream) const {
  Command::SerializeDebugJsonFields(stream);
  stream << "\"isPredicated\": " << (is_predicated_ ? "true" : "false") << ", ";
  stream << "\"executableSet\": ";
  if (executable_set_) {
    executable_set_->SerializeDebugJson(stream);
  } else {
    stream << "null";
  }
  // Each field ends with its own separator, so whatever is written next can follow directly.
  stream << ", ";
}

absl::Status DispatchCommand::AddUsedResources(ResourceSet* resources) const {
  LX_RETURN_IF_ERROR(Command::AddUsedResources(resources));
  if (executable_set_) resources->Add(std::shared_ptr<Resource>(executable_set_));
  return absl::OkStatus();
}

absl::Status DispatchCommand::Evaluate(DeviceQueue* queue) const {
  // The command keeps no executable pointer, so the lookup is repeated from the placement.
  // variant_index_ counts into the variants of the executable found here, so a changed placement
  // must keep it valid.
  LX_ASSIGN_OR_RETURN(DeviceExecutable * executable, executable_set_->Find(placement()));
  DeviceQueue::DispatchRequest request;
  request.executable = executable;
  request.variant_index = variant_index_;
  // Leaves the trailing predicate out of the ordinary inputs; it travels in request.predication
  // instead.
  const int input_count = is_predicated_ ? num_inputs() - 1 : num_inputs();
  if (is_predicated_) {
    LX_ASSIGN_OR_RETURN(Buffer * buffer, command_internal::BufferOf(input(num_inputs() - 1)));
    request.predication = BufferBinding{buffer, input(num_inputs() - 1)->attr()};
  }
  std::vector<BufferBinding> inputs(static_cast<size_t>(input_count));
  for (int i = 0; i < input_count; ++i) {
    // A failed buffer lookup returns here, before anything has been submitted to the queue.
    LX_ASSIGN_OR_RETURN(inputs[i].buffer, command_internal::BufferOf(input(i)));
    inputs[i].attr = input(i)->attr();
  }
  std::vector<BufferBinding> outputs(static_cast<size_t>(num_outputs()));
  for (int j = 0; j < num_outputs(); ++j) {
    LX_ASSIGN_OR_RETURN(outputs[j].buffer, command_internal::BufferOf(output(j)));
    outputs[j].attr = output(j)->attr();
  }
  request.inputs = inputs;
  request.outputs = outputs;
  return queue->Dispatch(request);
}

}  // namespace quorrel::device::inference
