// Cuts a value into consecutive pieces along axis 0.
#ifndef QUORREL_DEVICE_INFERENCE_IR_SPLIT_COMMAND_H_
#define QUORREL_DEVICE_INFERENCE_IR_SPLIT_COMMAND_H_

#include <vector>

#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "quorrel/device/inference/ir/block.h"
#include "quorrel/device/inference/ir/command.h"

namespace quorrel::device::inference {

class SplitCommand : public Command {
 public:
  static constexpr Type kType = kSplit;
  using Command::Command;

  // Sizes along axis 0 that must add up to the whole dimension.
  static absl::StatusOr<SplitCommand*> Append(Block* block, Value* input,
                                              std::vector<int> split_sizes, int axis);

  const std::vector<int>& split_sizes() const { return split_sizes_; }
  int axis() const { return axis_; }

  void AppendDebugStringInputs(std::ostream& stream) const override;
  void SerializeDebugJsonFields(std::ostream& stream) const override;
  // One copy per output.
  absl::Status Evaluate(DeviceQueue* queue) const override;

 private:
  std::vector<int> split_sizes_;
  int32_t axis_ = 0;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_IR_SPLIT_COMMAND_H_
