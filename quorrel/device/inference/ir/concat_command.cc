/*
 * Builds and runs the join of several values into one new value. Append checks the inputs against
 * the first one, sums their extents along the axis and stores the resolved axis, which Evaluate
 * uses to split the output shape into outer, axis and inner parts. Evaluate keeps one running
 * target offset, so its copies fill the output from front to back.
 */
#include "quorrel/device/inference/ir/concat_command.h"

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "quorrel/device/inference/ir/command_util.h"
#include "quorrel/device/inference/ir/value_allocator.h"

namespace quorrel::device::inference {

absl::StatusOr<ConcatCommand*> ConcatCommand::Append(Block* block,
                                                     absl::Span<Value* const> inputs, int axis) {
  if (inputs.empty()) return absl::InvalidArgumentError("Concat needs at least one input");
  // Refers to the input's own shape, not to the copy in attr that grows below, so the comparisons
  // keep seeing the original extents.
  const Shape& first = inputs[0]->attr().shape;
  if (first.size() == 0) {
    return absl::InvalidArgumentError("Cannot concatenate scalars (use Stack instead)");
  }
  // From here on the axis is a plain index; the scalar check comes first because a shape of rank 0
  // has no axis to resolve.
  LX_ASSIGN_OR_RETURN(axis, first.ResolveAxis(axis));
  TensorAttr attr = inputs[0]->attr();
  for (size_t i = 1; i < inputs.size(); ++i) {
    const Shape& shape = inputs[i]->attr().shape;
    absl::Status compatible = CheckTensorCompatibility(inputs[0]->attr(), inputs[i]->attr());
    if (!compatible.ok()) {
      return LX_STATUS_BUILDER(compatible) << "Quantization param mismatch in call to ConcatCommand";
    }
    if (shape.size() != first.size()) {
      return absl::InvalidArgumentError(
          absl::StrCat("Concat input[0] has shape ", first.DebugString(), " but input[", i,
                       "] does not match in rank: ", shape.DebugString()));
    }
    for (int d = 0; d < first.size(); ++d) {
      if (d != axis && shape[d] != first[d]) {
        return absl::InvalidArgumentError(
            absl::StrCat("Concat axis=", axis, " input[", i, "] ", shape.DebugString(),
                         " differs along dimension ", d, " from input[0] ", first.DebugString()));
      }
    }
    // Shapes [2,1] and [2,3] joined along axis 1 give [2,4].
    attr.shape[axis] += shape[axis];
  }
  LX_ASSIGN_OR_RETURN(Value * output, block->value_allocator()->Allocate(attr));
  LX_ASSIGN_OR_RETURN(ConcatCommand * command, block->AppendCommand<ConcatCommand>(
                                                   static_cast<int>(inputs.size()), 1));
  for (size_t i = 0; i < inputs.size(); ++i) command->set_input(static_cast<int>(i), inputs[i]);
  command->set_output(0, output);
  command->axis_ = axis;
  return command;
}

void ConcatCommand::AppendDebugStringInputs(std::ostream& stream) const {
  Command::AppendDebugStringInputs(stream);
  stream << ", " << axis_;
}

void ConcatCommand::SerializeDebugJsonFields(std::ostream& stream) const {
  Command::SerializeDebugJsonFields(stream);
  stream << "\"axis\": " << axis_ << ", ";
}

absl::Status ConcatCommand::Evaluate(DeviceQueue* queue) const {
  const Shape& shape = output(0)->attr().shape;
  const uint64_t outer = command_internal::Product(shape, 0, axis_);
  const uint64_t inner = command_internal::Product(shape, axis_ + 1, shape.size());
  // A zero extent before the axis leaves nothing to copy, and returning here means the output
  // needs no buffer in that case.
  if (outer == 0) return absl::OkStatus();
  LX_ASSIGN_OR_RETURN(Buffer * target, command_internal::BufferOf(output(0)));
  uint64_t offset = 0;
  for (uint64_t i = 0; i < outer; ++i) {
    for (int j = 0; j < num_inputs(); ++j) {
      const Value* value = input(j);
      LX_ASSIGN_OR_RETURN(Buffer * source, command_internal::BufferOf(value));
      // For float inputs [2,1] and [2,3] on axis 1, outer is 2, inner is 1 and the slices are 4
      // and 12 bytes. The first round writes at target offsets 0 and 4; the second reads at source
      // offsets 4 and 12 and writes at 16 and 20, ending at 32 bytes.
      const uint64_t slice = inner * static_cast<uint64_t>(value->attr().shape[axis_]) *
                             DataTypeSize(value->data_type());
      LX_RETURN_IF_ERROR(queue->CopyBuffer(source, i * slice, target, offset, slice));
      offset += slice;
    }
  }
  return absl::OkStatus();
}

}  // namespace quorrel::device::inference
