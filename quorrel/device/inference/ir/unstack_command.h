// Splits a value into its entries along axis 0.
#ifndef QUORREL_DEVICE_INFERENCE_IR_UNSTACK_COMMAND_H_
#define QUORREL_DEVICE_INFERENCE_IR_UNSTACK_COMMAND_H_

#include <vector>

#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "quorrel/device/inference/ir/block.h"
#include "quorrel/device/inference/ir/command.h"

namespace quorrel::device::inference {

class UnstackCommand : public Command {
 public:
  static constexpr Type kType = kUnstack;
  using Command::Command;

  // One output per entry of dimension 0. Recorded but not yet evaluated.
  static absl::StatusOr<UnstackCommand*> Append(Block* block, Value* input, int axis);

  int axis() const { return axis_; }

  void AppendDebugStringInputs(std::ostream& stream) const override;
  void SerializeDebugJsonFields(std::ostream& stream) const override;
  absl::Status Evaluate(DeviceQueue* queue) const override;

 private:
  int32_t axis_ = 0;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_IR_UNSTACK_COMMAND_H_
