// Maps placements to queues of the registered drivers.
#ifndef QUORREL_DEVICE_INFERENCE_DEVICE_PLACEMENT_RESOLVER_H_
#define QUORREL_DEVICE_INFERENCE_DEVICE_PLACEMENT_RESOLVER_H_

#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "absl/types/span.h"
#include "quorrel/device/inference/device_driver.h"

namespace quorrel::device::inference {

// Refers to drivers it does not own, in registration order; they must outlive it. Every
// call holds the resolver's mutex for its whole run.
class DevicePlacementResolver {
 public:
  void Register(DeviceDriver* driver);
  // The default placement (empty name) selects the first driver's first dispatch queue;
  // a named one is answered by the driver of that name (or one named "nop").
  absl::StatusOr<DeviceQueue*> Resolve(const DevicePlacement& placement) const;
  // As Resolve, except that the default placement selects the first driver that can load
  // one of `targets`.
  absl::StatusOr<DeviceQueue*> ResolveForTargets(const DevicePlacement& placement,
                                                 absl::Span<const Target> targets) const;
  absl::StatusOr<DeviceDriver*> ResolveForAllocator(Allocator* allocator) const;

 private:
  absl::StatusOr<DeviceQueue*> ResolveNamed(const DevicePlacement& placement) const
      ABSL_SHARED_LOCKS_REQUIRED(mutex_);

  mutable absl::Mutex mutex_;
  std::vector<DeviceDriver*> drivers_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_DEVICE_PLACEMENT_RESOLVER_H_
