/*
 * Builds and evaluates a command that carries a value's bytes over to a value of another shape.
 * Append derives the output's attributes from the input and allocates it, while AppendWithOutput
 * takes an existing output and has to check that it fits. Evaluation is one whole copy, and the
 * command reports no side effects once both values share a buffer.
 */
#include "quorrel/device/inference/ir/reshape_command.h"

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "quorrel/device/inference/ir/command_util.h"
#include "quorrel/device/inference/ir/value_allocator.h"

namespace quorrel::device::inference {

absl::StatusOr<ReshapeCommand*> ReshapeCommand::Append(Block* block, Value* input,
                                                       Shape shape) {
  LX_ASSIGN_OR_RETURN(TensorAttr attr, input->attr().AsReshape(shape));
  LX_ASSIGN_OR_RETURN(Value * output, block->value_allocator()->Allocate(attr));
  LX_ASSIGN_OR_RETURN(ReshapeCommand * command, block->AppendCommand<ReshapeCommand>(1, 1));
  command->set_input(0, input);
  command->set_output(0, output);
  return command;
}

absl::StatusOr<ReshapeCommand*> ReshapeCommand::AppendWithOutput(Block* block, Value* input,
                                                                 Value* output) {
  // Only the status matters here, since the output already has its attributes; the reshaped ones
  // are dropped.
  LX_RETURN_IF_ERROR(input->attr().AsReshape(output->attr().shape).status());
  // Equal element counts of different element sizes would copy past the output's end
  // or leave part of it unwritten.
  if (command_internal::ByteSize(input->attr()) != command_internal::ByteSize(output->attr())) {
    // For example, [4] with 4-byte elements and [4] with 1-byte elements agree in count but hold
    // 16 and 4 bytes, so they are refused here.
    return absl::InvalidArgumentError(
        absl::StrCat("Reshaping from ", input->attr().DebugStringShort(), " to ",
                     output->attr().DebugStringShort(), " changes the element size"));
  }
  LX_ASSIGN_OR_RETURN(ReshapeCommand * command, block->AppendCommand<ReshapeCommand>(1, 1));
  command->set_input(0, input);
  command->set_output(0, output);
  return command;
}

bool ReshapeCommand::HasSideEffects() const {
  return !Value::AreBuffersIdentical(input(0), output(0));
}

absl::Status ReshapeCommand::Evaluate(DeviceQueue* queue) const {
  return command_internal::CopyWhole(queue, input(0), output(0));
}

}  // namespace quorrel::device::inference
