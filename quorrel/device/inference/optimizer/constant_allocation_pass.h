// Makes the buffer of every Constant command usable by the device its command runs on,
// copying it into device memory where that device cannot use it as it is.
#ifndef QUORREL_DEVICE_INFERENCE_OPTIMIZER_CONSTANT_ALLOCATION_PASS_H_
#define QUORREL_DEVICE_INFERENCE_OPTIMIZER_CONSTANT_ALLOCATION_PASS_H_

#include "absl/status/status.h"
#include "quorrel/device/inference/ir/block.h"

namespace quorrel::device::inference {

class ConstantAllocationPass : public BlockPass {
 public:
  // FailedPrecondition for an unplaced Constant command.
  absl::Status Run(Block* block) override;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_OPTIMIZER_CONSTANT_ALLOCATION_PASS_H_
