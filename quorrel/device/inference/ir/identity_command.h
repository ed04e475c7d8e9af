// Copies one value into another of exactly the same attribute.
#ifndef QUORREL_DEVICE_INFERENCE_IR_IDENTITY_COMMAND_H_
#define QUORREL_DEVICE_INFERENCE_IR_IDENTITY_COMMAND_H_

#include "absl/status/statusor.h"
#include "quorrel/device/inference/ir/block.h"
#include "quorrel/device/inference/ir/command.h"

namespace quorrel::device::inference {

class IdentityCommand : public Command {
 public:
  static constexpr Type kType = kIdentity;
  using Command::Command;

  static absl::StatusOr<IdentityCommand*> Append(Block* block, Value* input);
  static absl::StatusOr<IdentityCommand*> Append(Block* block, Value* input, Value* output);

  // No effect once input and output share their bytes.
  bool HasSideEffects() const override;
  absl::Status Evaluate(DeviceQueue* queue) const override;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_IR_IDENTITY_COMMAND_H_
