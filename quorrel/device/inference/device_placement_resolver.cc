/*
 * Turns a placement, a set of executable targets or an allocator into a queue or driver by walking
 * the registered drivers in the order they were added, so the earliest match wins. Public calls
 * take the mutex and then hand over to helpers that do no locking of their own. A default
 * placement ends at a driver's first dispatch queue, while a named one is passed on for the driver
 * itself to answer.
 */
#include "quorrel/device/inference/device_placement_resolver.h"

#include <algorithm>
#include <string>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/logging.h"

namespace quorrel::device::inference {
namespace {

constexpr char kNopDriverName[] = "nop";

absl::Status NoDriversError() {
  return absl::FailedPreconditionError(
      "No drivers have been registered; unable to resolve placement");
}

absl::StatusOr<DeviceQueue*> FirstDispatchQueue(DeviceDriver* driver) {
  const std::vector<DeviceQueue*> queues = driver->dispatch_queues();
  if (queues.empty()) {
    return absl::FailedPreconditionError(
        absl::StrCat("Default driver ", driver->name(), " has no dispatch queues"));
  }
  return queues.front();
}

}  // namespace

void DevicePlacementResolver::Register(DeviceDriver* driver) {
  absl::MutexLock lock(&mutex_);
  // Duplicates are found by pointer, not by name: two drivers sharing a name both stay, and the
  // earlier one answers for it.
  if (std::find(drivers_.begin(), drivers_.end(), driver) != drivers_.end()) {
    LX_VLOG(1) << "Device driver " << driver->name() << " already registered";
    return;
  }
  drivers_.push_back(driver);
}

absl::StatusOr<DeviceQueue*> DevicePlacementResolver::ResolveNamed(
    const DevicePlacement& placement) const {
  for (DeviceDriver* driver : drivers_) {
    // A driver named "nop" accepts any name, and the first match ends the search, so one
    // registered ahead of the named driver takes the request.
    if (driver->name() == placement.driver_name || driver->name() == kNopDriverName) {
      return driver->ResolvePlacement(placement);
    }
  }
  return absl::NotFoundError(absl::StrCat("Unable to resolve placement as driver '",
                                          placement.driver_name, "' was not found; ",
                                          placement.DebugString()));
}

absl::StatusOr<DeviceQueue*> DevicePlacementResolver::Resolve(
    const DevicePlacement& placement) const {
  absl::MutexLock lock(&mutex_);
  if (drivers_.empty()) return NoDriversError();
  if (placement.driver_name.empty()) return FirstDispatchQueue(drivers_.front());
  return ResolveNamed(placement);
}

absl::StatusOr<DeviceQueue*> DevicePlacementResolver::ResolveForTargets(
    const DevicePlacement& placement, absl::Span<const Target> targets) const {
  absl::MutexLock lock(&mutex_);
  if (drivers_.empty()) return NoDriversError();
  if (!placement.driver_name.empty()) return ResolveNamed(placement);
  // Driver order outranks target order: with targets [A, B], a first driver that loads only B
  // beats a second that loads A. An empty list matches no driver.
  for (DeviceDriver* driver : drivers_) {
    for (const Target& target : targets) {
      if (driver->CanLoadExecutableWithTarget(target)) return FirstDispatchQueue(driver);
    }
  }
  return absl::NotFoundError(absl::StrCat(
      "Unable to resolve default placement as no driver was not found that can load the "
      "available targets [",
      absl::StrJoin(targets, ", ",
                    [](std::string* out, const Target& target) {
                      out->append(target.ToString());
                    }),
      "]"));
}

absl::StatusOr<DeviceDriver*> DevicePlacementResolver::ResolveForAllocator(
    Allocator* allocator) const {
  absl::MutexLock lock(&mutex_);
  for (DeviceDriver* driver : drivers_) {
    if (driver->allocator() == allocator) return driver;
  }
  return absl::NotFoundError("Unable to find a device driver that provides the specified allocator");
}

}  // namespace quorrel::device::inference
