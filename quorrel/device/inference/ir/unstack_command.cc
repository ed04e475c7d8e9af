/*
 * Records the split of a value along axis 0 as one command with an output per entry. Append
 * derives the attribute shared by the outputs from the input's and allocates them from the block's
 * value allocator; Evaluate returns Unimplemented.
 */
#include "quorrel/device/inference/ir/unstack_command.h"

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "quorrel/device/inference/ir/value_allocator.h"

namespace quorrel::device::inference {

absl::StatusOr<UnstackCommand*> UnstackCommand::Append(Block* block, Value* input, int axis) {
  if (axis != 0) return absl::UnimplementedError("Unstack currently only supports axis 0");
  const Shape& shape = input->attr().shape;
  // Has to precede shape[0] and the erase below, which both need a first dimension.
  if (shape.size() == 0) {
    return absl::InvalidArgumentError(
        absl::StrCat("Cannot unstack a scalar: ", input->DebugStringShort()));
  }
  const int n = shape[0];
  // Each output keeps the input's type and quantization and loses dimension 0: [3,4] gives three
  // values of shape [4], and [5] gives five scalars.
  TensorAttr attr = input->attr();
  attr.shape.erase(attr.shape.begin());
  LX_ASSIGN_OR_RETURN(UnstackCommand * command, block->AppendCommand<UnstackCommand>(1, n));
  command->set_input(0, input);
  for (int k = 0; k < n; ++k) {
    LX_ASSIGN_OR_RETURN(Value * output, block->value_allocator()->Allocate(attr));
    command->set_output(k, output);
  }
  command->axis_ = axis;
  return command;
}

void UnstackCommand::AppendDebugStringInputs(std::ostream& stream) const {
  Command::AppendDebugStringInputs(stream);
  stream << ", " << axis_;
}

void UnstackCommand::SerializeDebugJsonFields(std::ostream& stream) const {
  Command::SerializeDebugJsonFields(stream);
  stream << "\"axis\": " << axis_ << ", ";
}

absl::Status UnstackCommand::Evaluate(DeviceQueue*) const {
  return absl::UnimplementedError("Not yet implemented");
}

}  // namespace quorrel::device::inference
