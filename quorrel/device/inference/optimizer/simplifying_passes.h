// The passes that shrink a block before it is placed and allocated. None is needed for a
// correct evaluation; each only removes work:
//
// - ConstantPropagationPass: an axis-0 Gather by constant 1-D indices becomes one Load per
//   index and a Concat.
// - RedundantAccessEliminationPass: a Load of bytes just loaded or stored is forwarded from
//   that value; a Store overwritten or discarded before anyone reads it is dropped.
// - IdentitySimplificationPass: commands that pass their input through unchanged go, and
//   their users read the input.
// - DeadCommandEliminationPass: commands whose results nobody uses go (stores and event
//   commands stay).
// - BufferCopyElisionPass: does nothing yet.
#ifndef QUORREL_DEVICE_INFERENCE_OPTIMIZER_SIMPLIFYING_PASSES_H_
#define QUORREL_DEVICE_INFERENCE_OPTIMIZER_SIMPLIFYING_PASSES_H_

#include "absl/status/status.h"
#include "quorrel/device/inference/ir/block.h"

namespace quorrel::device::inference {

class GatherCommand;

class ConstantPropagationPass : public BlockPass {
 public:
  // Constant gathers of more slices than this keep their Gather.
  static constexpr int kMaxResolvedGatherSlices = 8;

  absl::Status Run(Block* block) override;

 private:
  absl::Status ResolveConstantGather(GatherCommand* gather);
};

class RedundantAccessEliminationPass : public BlockPass {
 public:
  absl::Status Run(Block* block) override;
};

class IdentitySimplificationPass : public BlockPass {
 public:
  absl::Status Run(Block* block) override;
};

class DeadCommandEliminationPass : public BlockPass {
 public:
  absl::Status Run(Block* block) override;
};

class BufferCopyElisionPass : public BlockPass {
 public:
  absl::Status Run(Block*) override { return absl::OkStatus(); }
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_OPTIMIZER_SIMPLIFYING_PASSES_H_
