// Joins values along one axis.
#ifndef QUORREL_DEVICE_INFERENCE_IR_CONCAT_COMMAND_H_
#define QUORREL_DEVICE_INFERENCE_IR_CONCAT_COMMAND_H_

#include <vector>

#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "quorrel/device/inference/ir/block.h"
#include "quorrel/device/inference/ir/command.h"

namespace quorrel::device::inference {

class ConcatCommand : public Command {
 public:
  static constexpr Type kType = kConcat;
  using Command::Command;

  // Inputs of equal rank, type and quantization that differ at most along `axis`
  // (negative counts from the back).
  static absl::StatusOr<ConcatCommand*> Append(Block* block, absl::Span<Value* const> inputs,
                                               int axis);

  int axis() const { return axis_; }

  void AppendDebugStringInputs(std::ostream& stream) const override;
  void SerializeDebugJsonFields(std::ostream& stream) const override;
  // Per outer index, one copy per input slice.
  absl::Status Evaluate(DeviceQueue* queue) const override;

 private:
  int32_t axis_ = 0;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_IR_CONCAT_COMMAND_H_
