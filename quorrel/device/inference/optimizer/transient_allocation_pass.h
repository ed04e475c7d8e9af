// Gives every value of a placed block a buffer that its producer's and its users' queues
// can use: results share the buffer of a dying input, of a load's source or of a later
// store's target where that is safe (option kAliasBuffers); inputs that the consuming
// queue cannot use are copied first; every other intermediate value gets a transient
// range of a deferred buffer (packed into arenas with option kUseArena). The deferred
// buffers are handed to the block, whose evaluation binds them.
#ifndef QUORREL_DEVICE_INFERENCE_OPTIMIZER_TRANSIENT_ALLOCATION_PASS_H_
#define QUORREL_DEVICE_INFERENCE_OPTIMIZER_TRANSIENT_ALLOCATION_PASS_H_

#include <cstdint>

#include "absl/status/status.h"
#include "quorrel/device/inference/ir/block.h"

namespace quorrel::device::inference {

class TransientAllocationPass : public BlockPass {
 public:
  // Option bits.
  enum : int32_t {
    kAliasBuffers = 1,
    kUseArena = 2,
  };

  explicit TransientAllocationPass(int options) : options_(options) {}

  // FailedPrecondition for an unplaced command. After a failure the values already given
  // buffers keep them.
  absl::Status Run(Block* block) override;

 private:
  int32_t options_;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_OPTIMIZER_TRANSIENT_ALLOCATION_PASS_H_
