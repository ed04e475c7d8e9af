// Reinterprets a value's bytes under another attribute of the same byte size.
#ifndef QUORREL_DEVICE_INFERENCE_IR_BITCAST_COMMAND_H_
#define QUORREL_DEVICE_INFERENCE_IR_BITCAST_COMMAND_H_

#include "absl/status/statusor.h"
#include "quorrel/device/inference/ir/block.h"
#include "quorrel/device/inference/ir/command.h"

namespace quorrel::device::inference {

class BitcastCommand : public Command {
 public:
  static constexpr Type kType = kBitcast;
  using Command::Command;

  static absl::StatusOr<BitcastCommand*> Append(Block* block, Value* input, TensorAttr attr);

  bool HasSideEffects() const override;
  absl::Status Evaluate(DeviceQueue* queue) const override;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_IR_BITCAST_COMMAND_H_
