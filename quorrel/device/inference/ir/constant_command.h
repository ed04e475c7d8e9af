// Defines a constant value; its buffer already holds the data, so it never runs.
#ifndef QUORREL_DEVICE_INFERENCE_IR_CONSTANT_COMMAND_H_
#define QUORREL_DEVICE_INFERENCE_IR_CONSTANT_COMMAND_H_

#include "absl/status/statusor.h"
#include "quorrel/device/inference/ir/block.h"
#include "quorrel/device/inference/ir/command.h"

namespace quorrel::device::inference {

class ConstantCommand : public Command {
 public:
  static constexpr Type kType = kConstant;
  using Command::Command;

  // Equal constants share one value and one command: asking again returns the command
  // that defines the shared value and appends nothing.
  static absl::StatusOr<ConstantCommand*> Append(Block* block, TensorAttr attr,
                                                 ScalarValue scalar);
  static absl::StatusOr<ConstantCommand*> Append(Block* block, TensorAttr attr,
                                                 const ArrayValue& value);
  static absl::StatusOr<ConstantCommand*> Append(Block* block, Value* constant_value);

  bool HasSideEffects() const override { return false; }
  // A summary of at most 32 elements of the constant.
  void AppendDebugStringInputs(std::ostream& stream) const override;
  absl::Status Evaluate(DeviceQueue* queue) const override;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_IR_CONSTANT_COMMAND_H_
