// Writes a value into a byte range of a buffer; a one-element constant fills the range.
#ifndef QUORREL_DEVICE_INFERENCE_IR_STORE_COMMAND_H_
#define QUORREL_DEVICE_INFERENCE_IR_STORE_COMMAND_H_

#include <memory>

#include "absl/status/statusor.h"
#include "quorrel/device/inference/ir/block.h"
#include "quorrel/device/inference/ir/command.h"
#include "quorrel/device/inference/tensor.h"

namespace quorrel::device::inference {

// 1 input, 0 outputs. Holds the target range alive until the command dies.
class StoreCommand : public Command {
 public:
  static constexpr Type kType = kStore;
  using Command::Command;

  // The value must match the tensor in type and quantization, and in shape unless it is
  // a scalar (which is broadcast).
  static absl::StatusOr<StoreCommand*> Append(Block* block, Value* value, const Tensor& tensor);
  static absl::StatusOr<StoreCommand*> Append(Block* block, Value* value,
                                              std::shared_ptr<Buffer> buffer, uint64_t offset,
                                              uint64_t length);

  const std::shared_ptr<Buffer>& target() const { return target_; }
  void set_target(std::shared_ptr<Buffer> target) { target_ = std::move(target); }
  // A scalar stored into a larger range.
  bool is_broadcast() const;

  bool HasSideEffects() const override;
  void AppendDebugStringAttribs(std::ostream& stream) const override;
  void AppendDebugStringInputs(std::ostream& stream) const override;
  void AppendDebugStringDetails(std::ostream& stream) const override;
  void SerializeDebugJsonFields(std::ostream& stream) const override;
  absl::Status AddUsedResources(ResourceSet* resources) const override;
  absl::Status Evaluate(DeviceQueue* queue) const override;

 private:
  std::shared_ptr<Buffer> target_;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_IR_STORE_COMMAND_H_
