// Marks a buffer's contents as no longer needed; read by the passes, never evaluated.
#ifndef QUORREL_DEVICE_INFERENCE_IR_DISCARD_COMMAND_H_
#define QUORREL_DEVICE_INFERENCE_IR_DISCARD_COMMAND_H_

#include <memory>

#include "absl/status/statusor.h"
#include "quorrel/device/inference/ir/block.h"
#include "quorrel/device/inference/ir/command.h"

namespace quorrel::device::inference {

// Shares ownership of the buffer, so the buffer lives at least as long as the command, even after
// other holders let go.
class DiscardCommand : public Command {
 public:
  static constexpr Type kType = kDiscard;
  using Command::Command;

  static absl::StatusOr<DiscardCommand*> Append(Block* block, std::shared_ptr<Buffer> buffer);

  // Returns a reference to the member, so a caller that needs the buffer after the command is gone
  // must copy the pointer.
  const std::shared_ptr<Buffer>& buffer() const { return buffer_; }

  bool HasSideEffects() const override { return false; }
  void AppendDebugStringInputs(std::ostream& stream) const override;
  void AppendDebugStringDetails(std::ostream& stream) const override;
  void SerializeDebugJsonFields(std::ostream& stream) const override;
  absl::Status AddUsedResources(ResourceSet* resources) const override;
  absl::Status Evaluate(DeviceQueue* queue) const override;

 private:
  // Null in a command built through the inherited constructors until Append assigns it, which is
  // why the printing and resource overrides test it first.
  std::shared_ptr<Buffer> buffer_;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_IR_DISCARD_COMMAND_H_
