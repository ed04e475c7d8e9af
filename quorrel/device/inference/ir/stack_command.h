// Stacks values of one shape along a new leading axis.
#ifndef QUORREL_DEVICE_INFERENCE_IR_STACK_COMMAND_H_
#define QUORREL_DEVICE_INFERENCE_IR_STACK_COMMAND_H_

#include <vector>

#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "quorrel/device/inference/ir/block.h"
#include "quorrel/device/inference/ir/command.h"

namespace quorrel::device::inference {

class StackCommand : public Command {
 public:
  static constexpr Type kType = kStack;
  using Command::Command;

  // Inputs of one shape, stacked along a new axis 0. Recorded but not yet evaluated.
  static absl::StatusOr<StackCommand*> Append(Block* block, absl::Span<Value* const> inputs,
                                              int axis);

  int axis() const { return axis_; }

  void AppendDebugStringInputs(std::ostream& stream) const override;
  void SerializeDebugJsonFields(std::ostream& stream) const override;
  absl::Status Evaluate(DeviceQueue* queue) const override;

 private:
  int32_t axis_ = 0;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_IR_STACK_COMMAND_H_
