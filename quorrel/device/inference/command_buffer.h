// The encoders handed to the scheduler between two flushes, joined into one block,
// optimised by a fixed list of passes (each from a minimum level of --command_buffer_opt)
// and evaluated against a fence: every command on its placed queue, in block order, the
// resources used kept alive until the fence signals, the fence notified on the last
// command's queue.
//
//   CommandBuffer buffer(resolver);
//   LX_RETURN_IF_ERROR(buffer.Merge(std::move(encoder)));
//   LX_RETURN_IF_ERROR(buffer.Evaluate(fence));
//
// Thread safety: none; filled under the scheduler's lock, evaluated by one thread.
#ifndef QUORREL_DEVICE_INFERENCE_COMMAND_BUFFER_H_
#define QUORREL_DEVICE_INFERENCE_COMMAND_BUFFER_H_

#include <cstdint>
#include <memory>

#include "absl/flags/declare.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "quorrel/device/base/intrusive_list.h"
#include "quorrel/device/inference/command_encoder.h"
#include "quorrel/device/inference/device_placement_resolver.h"
#include "quorrel/device/inference/fence.h"
#include "quorrel/device/inference/ir/block.h"

ABSL_DECLARE_FLAG(int32_t, command_buffer_opt);
ABSL_DECLARE_FLAG(bool, command_buffer_validation);

namespace quorrel::device::inference {

class CommandBuffer {
 public:
  // The resolver is not owned and must outlive the buffer.
  explicit CommandBuffer(DevicePlacementResolver* resolver) : resolver_(resolver) {}
  CommandBuffer(const CommandBuffer&) = delete;
  CommandBuffer& operator=(const CommandBuffer&) = delete;
  ~CommandBuffer() { Reset().IgnoreError(); }

  // Deletes the pending encoders, first to last. Always succeeds.
  absl::Status Reset();
  // The buffer owns the encoder from now on. Always succeeds.
  absl::Status Merge(std::unique_ptr<CommandEncoder> encoder);
  bool empty() const { return encoders_.empty(); }

  // Null when nothing is pending; else the first encoder's block with every later one's
  // merged into it.
  absl::StatusOr<Block*> CombinePendingBlocks() const;
  absl::Status OptimizeBlock(Block* block) const;
  // Succeeds without touching the fence when nothing is pending.
  absl::Status Evaluate(Fence* fence);
  absl::Status EvaluateBlock(Block* block, Fence* fence);

 private:
  DevicePlacementResolver* resolver_;
  IntrusiveList<std::unique_ptr<CommandEncoder>, CommandEncoderListTag> encoders_;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_COMMAND_BUFFER_H_
