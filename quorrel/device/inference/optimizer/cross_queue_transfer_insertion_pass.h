// Orders work across queues: wherever evaluation moves from one queue to another, a
// signal on the old queue and a wait on the new one (events "e0", "e1", ...) make the new
// queue start only after the old one has reached that point. Commands without side
// effects never cause a sync point.
#ifndef QUORREL_DEVICE_INFERENCE_OPTIMIZER_CROSS_QUEUE_TRANSFER_INSERTION_PASS_H_
#define QUORREL_DEVICE_INFERENCE_OPTIMIZER_CROSS_QUEUE_TRANSFER_INSERTION_PASS_H_

#include "absl/status/status.h"
#include "quorrel/device/inference/ir/block.h"

namespace quorrel::device::inference {

class CrossQueueTransferInsertionPass : public BlockPass {
 public:
  // REQUIRES: every command is placed. Sync points inserted before a failure stay.
  absl::Status Run(Block* block) override;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_OPTIMIZER_CROSS_QUEUE_TRANSFER_INSERTION_PASS_H_
