/*
 * Records a conversion as a command with one input and one output, then carries it out on the
 * host. Append derives the output's attributes from the input's, and Evaluate reads them back from
 * the two values, so the command keeps no type of its own. Both values need buffers by then.
 */
#include "quorrel/device/inference/ir/cast_command.h"

#include "base/status.h"
#include "quorrel/device/inference/ir/command_util.h"
#include "quorrel/device/inference/ir/value_allocator.h"
#include "quorrel/device/inference/tensor_util.h"

namespace quorrel::device::inference {

absl::StatusOr<CastCommand*> CastCommand::Append(Block* block, Value* input, DataType type,
                                                 QuantizationParams quantization) {
  LX_ASSIGN_OR_RETURN(TensorAttr attr, input->attr().AsCast(type, quantization));
  LX_ASSIGN_OR_RETURN(Value * output, block->value_allocator()->Allocate(attr));
  // Appended last, so a failed cast or allocation leaves no command with empty slots in the block.
  LX_ASSIGN_OR_RETURN(CastCommand * command, block->AppendCommand<CastCommand>(1, 1));
  command->set_input(0, input);
  command->set_output(0, output);
  return command;
}

bool CastCommand::HasSideEffects() const {
  const Value* in = input(0);
  const Value* out = output(0);
  if (in->data_type() == out->data_type() &&
      QuantizationParams::Equal(in->attr().qparams, out->attr().qparams)) {
    return !Value::AreBuffersIdentical(input(0), output(0));
  }
  return true;
}

absl::Status CastCommand::Evaluate(DeviceQueue* queue) const {
  // Work still pending on the queue may produce the source bytes, so the wait comes before the
  // host touches either buffer.
  LX_RETURN_IF_ERROR(queue->Synchronize("CastCommand"));
  LX_ASSIGN_OR_RETURN(Buffer * source, command_internal::BufferOf(input(0)));
  LX_ASSIGN_OR_RETURN(Buffer * target, command_internal::BufferOf(output(0)));
  return ConvertBuffer(input(0)->attr(), source, output(0)->attr(), target);
}

}  // namespace quorrel::device::inference
