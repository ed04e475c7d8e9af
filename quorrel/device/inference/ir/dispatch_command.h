// Runs one executable of a loaded executable set on a dispatch queue. The variant is
// chosen at recording time from the dispatch stride of the inputs, and the command is
// placed when it is made.
#ifndef QUORREL_DEVICE_INFERENCE_IR_DISPATCH_COMMAND_H_
#define QUORREL_DEVICE_INFERENCE_IR_DISPATCH_COMMAND_H_

#include <memory>

#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "quorrel/device/inference/device_executable_set.h"
#include "quorrel/device/inference/ir/block.h"
#include "quorrel/device/inference/ir/command.h"

namespace quorrel::device::inference {

// Inputs: one per input edge of the set (plus the predicate last when predicated).
// Outputs: one per output edge. Holds the set alive until the command dies.
class DispatchCommand : public Command {
 public:
  static constexpr Type kType = kDispatch;
  using Command::Command;

  // `predicate` may be null; a constant-true predicate is dropped (and its Constant
  // command erased when nothing else reads it), any other predicate is refused.
  static absl::StatusOr<DispatchCommand*> Append(
      Block* block, std::shared_ptr<DeviceExecutableSet> executable_set, Value* predicate,
      absl::Span<Value* const> inputs, const DevicePlacement& placement);

  const std::shared_ptr<DeviceExecutableSet>& executable_set() const { return executable_set_; }
  void set_executable_set(std::shared_ptr<DeviceExecutableSet> set) {
    executable_set_ = std::move(set);
  }
  bool is_predicated() const { return is_predicated_; }
  void set_is_predicated(bool predicated) { is_predicated_ = predicated; }
  int variant_index() const { return variant_index_; }
  void set_variant_index(int index) { variant_index_ = index; }

  BufferUsage buffer_usage() const override { return BufferUsage::kDispatch; }
  void AppendDebugStringAttribs(std::ostream& stream) const override;
  void AppendDebugStringInputs(std::ostream& stream) const override;
  void AppendDebugStringInputName(int index, std::ostream& stream) const override;
  void AppendDebugStringOutputName(int index, std::ostream& stream) const override;
  void SerializeDebugJsonFields(std::ostream& stream) const override;
  absl::Status AddUsedResources(ResourceSet* resources) const override;
  absl::Status Evaluate(DeviceQueue* queue) const override;

 private:
  std::shared_ptr<DeviceExecutableSet> executable_set_;
  bool is_predicated_ = false;
  int32_t variant_index_ = 0;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_IR_DISPATCH_COMMAND_H_
