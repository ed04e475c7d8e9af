/*
 * Builds a command that joins values of one shape along a new leading dimension. Append checks the
 * inputs, derives the output's attributes from the first of them and wires everything into the
 * block. The command can be built and printed, but Evaluate returns Unimplemented.
 */
#include "quorrel/device/inference/ir/stack_command.h"

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "quorrel/device/inference/ir/value_allocator.h"

namespace quorrel::device::inference {

absl::StatusOr<StackCommand*> StackCommand::Append(Block* block,
                                                   absl::Span<Value* const> inputs, int axis) {
  if (axis != 0) return absl::UnimplementedError("Stack currently only supports axis 0");
  // The first input serves as the model for the shape check and the output, so there has to be
  // one.
  if (inputs.empty()) return absl::InvalidArgumentError("Stack needs at least one input");
  const Shape& first = inputs[0]->attr().shape;
  for (Value* value : inputs) {
    if (!(value->attr().shape == first)) {
      return absl::InvalidArgumentError(
          absl::StrCat("Stack inputs do not have the same shape (",
                       value->attr().shape.DebugString(), " != ", first.DebugString(), ")"));
    }
  }
  // Stacking adds a dimension, so inputs may have at most kMaxRank - 1 of them.
  if (first.size() >= Shape::kMaxRank) {
    return absl::InvalidArgumentError(absl::StrCat("Stack of ", first.DebugString(),
                                                   " would have more than ", Shape::kMaxRank,
                                                   " dimensions"));
  }
  TensorAttr attr = inputs[0]->attr();
  // The new first dimension counts the inputs: three inputs of [2,4] give [3,2,4].
  attr.shape.insert(attr.shape.begin(), static_cast<int>(inputs.size()));
  // The output is allocated before the command is appended, so a failed allocation leaves no
  // command in the block.
  LX_ASSIGN_OR_RETURN(Value * output, block->value_allocator()->Allocate(attr));
  LX_ASSIGN_OR_RETURN(StackCommand * command, block->AppendCommand<StackCommand>(
                                                  static_cast<int>(inputs.size()), 1));
  for (size_t i = 0; i < inputs.size(); ++i) command->set_input(static_cast<int>(i), inputs[i]);
  command->set_output(0, output);
  command->axis_ = axis;
  return command;
}

void StackCommand::AppendDebugStringInputs(std::ostream& stream) const {
  Command::AppendDebugStringInputs(stream);
  stream << ", " << axis_;
}

void StackCommand::SerializeDebugJsonFields(std::ostream& stream) const {
  Command::SerializeDebugJsonFields(stream);
  stream << "\"axis\": " << axis_ << ", ";
}

// Returns an error whatever the inputs, so a block that evaluates this command gets Unimplemented
// from it.
absl::Status StackCommand::Evaluate(DeviceQueue*) const {
  return absl::UnimplementedError("Not yet implemented");
}

}  // namespace quorrel::device::inference
