// Replaces rows of a value by index.
#ifndef QUORREL_DEVICE_INFERENCE_IR_SCATTER_UPDATE_COMMAND_H_
#define QUORREL_DEVICE_INFERENCE_IR_SCATTER_UPDATE_COMMAND_H_

#include <vector>

#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "quorrel/device/inference/ir/block.h"
#include "quorrel/device/inference/ir/command.h"

namespace quorrel::device::inference {

class ScatterUpdateCommand : public Command {
 public:
  static constexpr Type kType = kScatterUpdate;
  using Command::Command;

  // Inputs input, 1-D int32 indices [n] and updates [n] + input.shape[1:]. The output is
  // the input with the indexed rows replaced by the updates' rows.
  static absl::StatusOr<ScatterUpdateCommand*> Append(Block* block, Value* input,
                                                      Value* indices, Value* updates);

  absl::Status AddUsedResources(ResourceSet* resources) const override;
  absl::Status Evaluate(DeviceQueue* queue) const override;
  // Copies the input whole, then one copy per index; InvalidArgument for an index outside
  // dimension 0.
  absl::Status EvaluateConstant(DeviceQueue* queue) const;
  absl::Status EvaluateDynamic(DeviceQueue* queue) const;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_IR_SCATTER_UPDATE_COMMAND_H_
