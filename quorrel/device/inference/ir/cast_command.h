// Converts a value to another data type and quantization, element by element on the host.
#ifndef QUORREL_DEVICE_INFERENCE_IR_CAST_COMMAND_H_
#define QUORREL_DEVICE_INFERENCE_IR_CAST_COMMAND_H_

#include "absl/status/statusor.h"
#include "quorrel/device/inference/ir/block.h"
#include "quorrel/device/inference/ir/command.h"

namespace quorrel::device::inference {

class CastCommand : public Command {
 public:
  static constexpr Type kType = kCast;
  using Command::Command;

  static absl::StatusOr<CastCommand*> Append(Block* block, Value* input, DataType type,
                                             QuantizationParams quantization);

  // The host conversion maps the buffers it reads.
  BufferUsage buffer_usage() const override {
    return BufferUsage::kTransfer | BufferUsage::kMapping;
  }
  // A real conversion always runs; an unchanged type only while the buffers differ.
  bool HasSideEffects() const override;
  // Waits for the queue, then converts on the calling thread.
  absl::Status Evaluate(DeviceQueue* queue) const override;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_IR_CAST_COMMAND_H_
