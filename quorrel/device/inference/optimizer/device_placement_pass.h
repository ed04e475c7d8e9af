// Gives every command of a block a device queue. Dispatches are placed when they are
// recorded; every other command goes to the transfer queue of the driver that owns its
// device-local buffer, or beside a placed producer or consumer (spreading forwards and
// backwards in alternating sweeps), or else to the default driver.
#ifndef QUORREL_DEVICE_INFERENCE_OPTIMIZER_DEVICE_PLACEMENT_PASS_H_
#define QUORREL_DEVICE_INFERENCE_OPTIMIZER_DEVICE_PLACEMENT_PASS_H_

#include "absl/status/status.h"
#include "quorrel/device/inference/device_placement_resolver.h"
#include "quorrel/device/inference/ir/block.h"

namespace quorrel::device::inference {

// The resolver is not owned and must outlive the pass.
class DevicePlacementPass : public BlockPass {
 public:
  explicit DevicePlacementPass(DevicePlacementResolver* resolver) : resolver_(resolver) {}

  // OK means every command has a queue. REQUIRES: every dispatch is placed (check
  // failure otherwise). A failure may leave the block partly placed.
  absl::Status Run(Block* block) override;

  // Sets the command's queue or leaves it unplaced; fails only when a driver lookup fails.
  absl::Status TryPlacement(Command* command) const;

 private:
  DevicePlacementResolver* resolver_;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_OPTIMIZER_DEVICE_PLACEMENT_PASS_H_
