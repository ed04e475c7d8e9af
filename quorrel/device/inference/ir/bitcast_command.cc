/*
 * Appends a command that gives an input's bytes a different attribute and evaluates it as a
 * whole-value copy; attributes are checked before the output is allocated, so a rejected call
 * leaves the block as it was.
 */
#include "quorrel/device/inference/ir/bitcast_command.h"

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "quorrel/device/inference/ir/command_util.h"
#include "quorrel/device/inference/ir/value_allocator.h"

namespace quorrel::device::inference {

absl::StatusOr<BitcastCommand*> BitcastCommand::Append(Block* block, Value* input,
                                                       TensorAttr attr) {
  if (TensorAttr::Equal(input->attr(), attr)) {
    return absl::InvalidArgumentError(absl::StrCat(
        "BitcastCommand cannot be used as an identity; use IdentityCommand instead: ",
        input->attr().DebugStringShort()));
  }
  // Shape and type may both change while the total holds: float32 [2,3] is 24 bytes, as is int32
  // [6].
  if (!IsValidDataType(attr.data_type) ||
      command_internal::ByteSize(input->attr()) != command_internal::ByteSize(attr)) {
    return absl::InvalidArgumentError(absl::StrCat("BitcastCommand sizes don't match: input=",
                                                   input->attr().DebugStringShort(),
                                                   ", output=", attr.DebugStringShort()));
  }
  LX_ASSIGN_OR_RETURN(Value * output, block->value_allocator()->Allocate(attr));
  LX_ASSIGN_OR_RETURN(BitcastCommand * command, block->AppendCommand<BitcastCommand>(1, 1));
  command->set_input(0, input);
  command->set_output(0, output);
  return command;
}

// Once both values share one buffer the bytes are already in place, so the copy has no effect to
// keep.
bool BitcastCommand::HasSideEffects() const {
  return !Value::AreBuffersIdentical(input(0), output(0));
}

absl::Status BitcastCommand::Evaluate(DeviceQueue* queue) const {
  return command_internal::CopyWhole(queue, input(0), output(0));
}

}  // namespace quorrel::device::inference
