/*
 * Gathers the commands recorded by several encoders into one block, optimises it and evaluates it,
 * with a fence to report completion. Merge queues encoders in order; Evaluate folds their blocks
 * into the first one, runs the pass list over it and passes the result on for execution. Resources
 * collected on the way are handed to the fence, and the encoder list is cleared once evaluation
 * has succeeded.
 */
#include "quorrel/device/inference/command_buffer.h"

#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"
#include "quorrel/device/inference/optimizer/constant_allocation_pass.h"
#include "quorrel/device/inference/optimizer/cross_queue_transfer_insertion_pass.h"
#include "quorrel/device/inference/optimizer/device_placement_pass.h"
#include "quorrel/device/inference/optimizer/fusion_passes.h"
#include "quorrel/device/inference/optimizer/simplifying_passes.h"
#include "quorrel/device/inference/optimizer/transient_allocation_pass.h"

ABSL_FLAG(int32_t, command_buffer_opt, 3,
          "Optimisation level of command buffers: a pass runs when its minimum level is not "
          "above it; 0 only places and allocates, 3 also aliases and packs transient buffers.");
ABSL_FLAG(bool, command_buffer_validation, false,
          "Checks every command buffer block before the first pass and after each pass.");

namespace quorrel::device::inference {
namespace {

// One step of the pipeline. The name appears in logs and error messages, and the step is skipped
// when minimum_level is above the level set by the flag.
struct PassEntry {
  int minimum_level;
  const char* name;
  std::function<absl::Status(Block*)> run;
};

}  // namespace

absl::Status CommandBuffer::Reset() {
  encoders_.clear();
  return absl::OkStatus();
}

absl::Status CommandBuffer::Merge(std::unique_ptr<CommandEncoder> encoder) {
  encoders_.push_back(std::move(encoder));
  return absl::OkStatus();
}

// Appends the later blocks to the first one in list order, so commands keep the order in which
// encoders were merged. The result is the first encoder's own block, so use it before Reset clears
// the list. With no encoders it is null.
absl::StatusOr<Block*> CommandBuffer::CombinePendingBlocks() const {
  CommandEncoder* first = encoders_.front();
  if (first == nullptr) return nullptr;
  Block* block = first->block();
  for (CommandEncoder* encoder = encoders_.next(first); encoder != nullptr;
       encoder = encoders_.next(encoder)) {
    LX_RETURN_IF_ERROR(block->MergeFrom(encoder->block()));
  }
  return block;
}

absl::Status CommandBuffer::OptimizeBlock(Block* block) const {
  const int level = absl::GetFlag(FLAGS_command_buffer_opt);
  const bool validate = absl::GetFlag(FLAGS_command_buffer_validation);
  DevicePlacementResolver* resolver = resolver_;
  // Passed to TransientAllocationPass, which runs at level 0 too. Levels below 3 change its
  // options, not whether it runs.
  const int transient_options = level >= 3 ? 3 : 0;
  // Order matters here. Simplification is repeated after fusion and after copy elision so that it
  // sees the blocks they rewrote. Placement and allocation have level 0, so lowering the flag to 0
  // does not skip them. At level 1 only constant propagation and the first dead command
  // elimination are added.
  const std::vector<PassEntry> passes = {
      {1, "ConstantPropagationPass", BlockPass::Apply<ConstantPropagationPass>},
      {2, "RedundantAccessEliminationPass", BlockPass::Apply<RedundantAccessEliminationPass>},
      {2, "IdentitySimplificationPass", BlockPass::Apply<IdentitySimplificationPass>},
      {2, "DispatchCoalescingPass", BlockPass::Apply<DispatchCoalescingPass>},
      {2, "CommandFusionPass", BlockPass::Apply<CommandFusionPass>},
      {2, "IdentitySimplificationPass", BlockPass::Apply<IdentitySimplificationPass>},
      {1, "DeadCommandEliminationPass", BlockPass::Apply<DeadCommandEliminationPass>},
      {0, "DevicePlacementPass",
       [resolver](Block* b) { return DevicePlacementPass(resolver).Run(b); }},
      {0, "ConstantAllocationPass", BlockPass::Apply<ConstantAllocationPass>},
      {0, "TransientAllocationPass",
       [transient_options](Block* b) { return TransientAllocationPass(transient_options).Run(b); }},
      {0, "CrossQueueTransferInsertionPass", BlockPass::Apply<CrossQueueTransferInsertionPass>},
      {2, "BufferCopyElisionPass", BlockPass::Apply<BufferCopyElisionPass>},
      {2, "IdentitySimplificationPass", BlockPass::Apply<IdentitySimplificationPass>},
      {2, "DeadCommandEliminationPass", BlockPass::Apply<DeadCommandEliminationPass>},
  };

  LX_VLOG(2) << "CommandBuffer unoptimized input:\n" << block->DebugStringShort() << "\n\n";
  if (validate) {
    if (absl::Status status = block->Validate(); !status.ok()) {
      return AppendToStatusMessage(status, "Validation failed on unoptimized input buffer");
    }
  }
  for (const PassEntry& pass : passes) {
    // Tested before each pass because an earlier one may have removed the last command. The
    // remaining passes, placement included, are then not run, and EvaluateBlock deals with the
    // empty block.
    if (block->commands().empty()) return absl::OkStatus();
    if (pass.minimum_level > level) {
      LX_VLOG(2) << "Skipping pass " << pass.name
                 << " as it requires at least --command_buffer_opt=" << pass.minimum_level;
      continue;
    }
    LX_VLOG(2) << "Applying pass " << pass.name << " to commands...";
    if (absl::Status status = pass.run(block); !status.ok()) {
      return AppendToStatusMessage(status, absl::StrCat("Optimization pass ", pass.name, " failed"));
    }
    // Level 3 prints the full form and level 2 the short one, never both.
    if (LX_VLOG_IS_ON(3)) {
      std::cerr << "Completed pass " << pass.name << ":\n" << block->DebugString() << "\n\n";
    } else if (LX_VLOG_IS_ON(2)) {
      std::cerr << "Completed pass " << pass.name << ":\n" << block->DebugStringShort() << "\n\n";
    }
    // Checking after each pass ties a broken block to the pass that produced it. Skipped passes do
    // not get here.
    if (validate) {
      if (absl::Status status = block->Validate(); !status.ok()) {
        return AppendToStatusMessage(
            status, absl::StrCat("Validation failed after applying pass ", pass.name));
      }
    }
  }
  return absl::OkStatus();
}

absl::Status CommandBuffer::Evaluate(Fence* fence) {
  LX_ASSIGN_OR_RETURN(Block * block, CombinePendingBlocks());
  if (block == nullptr) return absl::OkStatus();
  return EvaluateBlock(block, fence);
}

absl::Status CommandBuffer::EvaluateBlock(Block* block, Fence* fence) {
  LX_RETURN_IF_ERROR(OptimizeBlock(block));
  if (LX_VLOG_IS_ON(2)) {
    std::cerr << "Evaluating command buffer:\n" << block->DebugString() << "\n\n";
  } else if (LX_VLOG_IS_ON(1)) {
    std::cerr << "Evaluating command buffer:\n" << block->DebugStringShort() << "\n\n";
  }
  if (block->commands().empty()) {
    // With no commands there is no last queue to ask, so the default placement picks one. The
    // fence is still notified, so nobody waits on it in vain.
    LX_ASSIGN_OR_RETURN(DeviceQueue * queue, resolver_->Resolve(DevicePlacement()));
    LX_RETURN_IF_ERROR(queue->NotifyFence(fence));
    return Reset();
  }
  auto resources = std::make_unique<ResourceSet>();
  // The context only borrows the set. Ownership stays here until evaluation has succeeded, and an
  // early error return frees it.
  EvaluationContext context{resources.get()};
  LX_RETURN_IF_ERROR(block->Evaluate(&context));
  // Must come before the notification, so that the fence already owns the resources when the queue
  // is told about it.
  LX_RETURN_IF_ERROR(fence->AttachResourceSet(std::move(resources)));
  LX_RETURN_IF_ERROR(block->commands().back()->device_queue()->NotifyFence(fence));
  return Reset();
}

}  // namespace quorrel::device::inference
