// Gives a value's bytes another shape with the same element count.
#ifndef QUORREL_DEVICE_INFERENCE_IR_RESHAPE_COMMAND_H_
#define QUORREL_DEVICE_INFERENCE_IR_RESHAPE_COMMAND_H_

#include "absl/status/statusor.h"
#include "quorrel/device/inference/ir/block.h"
#include "quorrel/device/inference/ir/command.h"

namespace quorrel::device::inference {

class ReshapeCommand : public Command {
 public:
  static constexpr Type kType = kReshape;
  using Command::Command;

  static absl::StatusOr<ReshapeCommand*> Append(Block* block, Value* input, Shape shape);
  // The output may have another data type of the same element size (its bytes are the
  // input's, reinterpreted).
  static absl::StatusOr<ReshapeCommand*> AppendWithOutput(Block* block, Value* input,
                                                          Value* output);

  bool HasSideEffects() const override;
  absl::Status Evaluate(DeviceQueue* queue) const override;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_IR_RESHAPE_COMMAND_H_
