// Picks slices of a value along one axis by index.
#ifndef QUORREL_DEVICE_INFERENCE_IR_GATHER_COMMAND_H_
#define QUORREL_DEVICE_INFERENCE_IR_GATHER_COMMAND_H_

#include <vector>

#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "quorrel/device/inference/ir/block.h"
#include "quorrel/device/inference/ir/command.h"

namespace quorrel::device::inference {

class GatherCommand : public Command {
 public:
  static constexpr Type kType = kGather;
  using Command::Command;

  // Inputs params and int32 indices; the output has params' shape with dimension `axis`
  // replaced by the indices' shape. Constant indices must lie within the axis.
  static absl::StatusOr<GatherCommand*> Append(Block* block, Value* params, Value* indices,
                                               int axis);

  int axis() const { return axis_; }

  void AppendDebugStringInputs(std::ostream& stream) const override;
  void SerializeDebugJsonFields(std::ostream& stream) const override;
  // Constant index buffers are read on the host and are not kept with the submission.
  absl::Status AddUsedResources(ResourceSet* resources) const override;
  absl::Status Evaluate(DeviceQueue* queue) const override;
  // One copy per outer index and index; InvalidArgument for an index outside the axis.
  absl::Status EvaluateConstant(DeviceQueue* queue) const;
  absl::Status EvaluateDynamic(DeviceQueue* queue) const;

 private:
  int32_t axis_ = 0;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_IR_GATHER_COMMAND_H_
