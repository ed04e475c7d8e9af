/*
 * Records a copy of one value into another and runs it as a single whole-value copy. The shorter
 * Append allocates an output with the input's attribute and forwards to the longer one, which
 * checks the pair before adding the command. Command::Evaluate skips the copy if HasSideEffects
 * finds the buffers identical.
 */
#include "quorrel/device/inference/ir/identity_command.h"

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "quorrel/device/inference/ir/command_util.h"
#include "quorrel/device/inference/ir/value_allocator.h"

namespace quorrel::device::inference {

absl::StatusOr<IdentityCommand*> IdentityCommand::Append(Block* block, Value* input) {
  LX_ASSIGN_OR_RETURN(Value * output, block->value_allocator()->Allocate(input->attr()));
  return Append(block, input, output);
}

absl::StatusOr<IdentityCommand*> IdentityCommand::Append(Block* block, Value* input,
                                                         Value* output) {
  // Compares pointers only, so two distinct values over the same buffers are accepted here and
  // left to HasSideEffects.
  if (input == output) {
    return absl::InvalidArgumentError("Cannot have a command with the same input and output");
  }
  if (!TensorAttr::Equal(input->attr(), output->attr())) {
    return absl::InvalidArgumentError(
        absl::StrCat("Input and output values for identity must match attributes exactly: ",
                     input->DebugString(), " != ", output->DebugString()));
  }
  LX_ASSIGN_OR_RETURN(IdentityCommand * command, block->AppendCommand<IdentityCommand>(1, 1));
  command->set_input(0, input);
  command->set_output(0, output);
  return command;
}

bool IdentityCommand::HasSideEffects() const {
  return !Value::AreBuffersIdentical(input(0), output(0));
}

absl::Status IdentityCommand::Evaluate(DeviceQueue* queue) const {
  return command_internal::CopyWhole(queue, input(0), output(0));
}

}  // namespace quorrel::device::inference
