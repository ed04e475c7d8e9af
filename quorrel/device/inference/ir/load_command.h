// Reads a byte range of a buffer into a new value.
#ifndef QUORREL_DEVICE_INFERENCE_IR_LOAD_COMMAND_H_
#define QUORREL_DEVICE_INFERENCE_IR_LOAD_COMMAND_H_

#include <memory>

#include "absl/status/statusor.h"
#include "quorrel/device/inference/ir/block.h"
#include "quorrel/device/inference/ir/command.h"

namespace quorrel::device::inference {

// 0 inputs, 1 output. Holds the source range alive until the command dies.
class LoadCommand : public Command {
 public:
  static constexpr Type kType = kLoad;
  using Command::Command;

  // The source is the attribute's byte size from `offset` of `buffer`.
  static absl::StatusOr<LoadCommand*> Append(Block* block, TensorAttr attr,
                                             std::shared_ptr<Buffer> buffer, uint64_t offset);

  const std::shared_ptr<Buffer>& source() const { return source_; }
  void set_source(std::shared_ptr<Buffer> source) { source_ = std::move(source); }

  // No effect once the output shares the source's bytes.
  bool HasSideEffects() const override;
  void AppendDebugStringInputs(std::ostream& stream) const override;
  void AppendDebugStringDetails(std::ostream& stream) const override;
  void SerializeDebugJsonFields(std::ostream& stream) const override;
  absl::Status AddUsedResources(ResourceSet* resources) const override;
  // One copy of the whole source into the output's buffer.
  absl::Status Evaluate(DeviceQueue* queue) const override;

 private:
  std::shared_ptr<Buffer> source_;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_IR_LOAD_COMMAND_H_
