// The passes that make fewer, larger commands:
//
// - DispatchCoalescingPass: consecutive step dispatches of one executable set on one queue
//   (sharing their plain inputs, each reading the state the previous one wrote) become one
//   dispatch of the largest supported stride: strided inputs are concatenated, strided
//   outputs split back into the values the steps produced.
// - CommandFusionPass: a Split feeding a Split (or a Concat feeding a Concat) on the same
//   axis becomes one, and repeated Bitcast, Cast and Reshape commands of one value share
//   the first one's result.
//
// Both leave the commands they replace to the later identity and dead-command passes.
#ifndef QUORREL_DEVICE_INFERENCE_OPTIMIZER_FUSION_PASSES_H_
#define QUORREL_DEVICE_INFERENCE_OPTIMIZER_FUSION_PASSES_H_

#include <vector>

#include "absl/status/status.h"
#include "absl/types/span.h"
#include "quorrel/device/inference/ir/block.h"

namespace quorrel::device::inference {

class DispatchCommand;

class DispatchCoalescingPass : public BlockPass {
 public:
  absl::Status Run(Block* block) override;

 private:
  absl::Status TryCoalesce(std::vector<DispatchCommand*> group);
  absl::Status MergeDispatches(absl::Span<DispatchCommand* const> dispatches);
};

class CommandFusionPass : public BlockPass {
 public:
  absl::Status Run(Block* block) override;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_OPTIMIZER_FUSION_PASSES_H_
