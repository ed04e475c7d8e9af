/*
 * Converts placements to and from text and resolves them to a driver's queues. Parsing reports no
 * errors, so a foreign driver name or an index out of bounds is rejected only in ResolvePlacement,
 * which asks the concrete driver for its queues.
 */
#include "quorrel/device/inference/device_driver.h"

#include <cstdlib>

#include "absl/strings/str_cat.h"
#include "base/strings.h"

namespace quorrel::device::inference {

DevicePlacement DevicePlacement::FromString(std::string_view text) {
  DevicePlacement placement;
  const size_t colon = text.find(':');
  // Without a colon, the count is npos and substr takes the whole text.
  placement.driver_name = std::string(text.substr(0, colon));
  if (colon == std::string_view::npos || colon + 1 == text.size()) return placement;
  // strtoll needs a terminating NUL, which a string_view doesn't promise, hence the copy.
  const std::string queue(text.substr(colon + 1));
  if (queue == "t") {
    placement.queue_index = kTransferQueue;
    return placement;
  }
  // Like the C library's parser: the leading digits, saturated on overflow, 0 without any.
  const long long value = std::strtoll(queue.c_str(), nullptr, 10);
  // Clamped before narrowing: "x:99999999999" gives 2147483647 rather than a wrapped value. "-1"
  // and "-2" parse to the default and transfer constants.
  placement.queue_index = static_cast<int32_t>(
      value > INT32_MAX ? INT32_MAX : (value < INT32_MIN ? INT32_MIN : value));
  return placement;
}

std::string DevicePlacement::ToString() const {
  if (driver_name.empty()) return "";
  if (queue_index == kTransferQueue) return absl::StrCat(driver_name, ":t");
  if (queue_index == kDefaultQueue) return driver_name;
  return absl::StrCat(driver_name, ":", queue_index);
}

std::ostream& operator<<(std::ostream& stream, const DevicePlacement& placement) {
  return stream << placement.ToString();
}

absl::StatusOr<DeviceQueue*> DeviceDriver::ResolvePlacement(const DevicePlacement& placement) {
  // An empty driver name matches any driver.
  if (!placement.driver_name.empty() && placement.driver_name != name_) {
    return absl::InvalidArgumentError(
        absl::StrCat("Driver '", name_, "' unable to resolve placement meant for another driver: ",
                     placement.DebugString()));
  }
  const std::vector<DeviceQueue*> queues = dispatch_queues();
  if (placement.queue_index == DevicePlacement::kTransferQueue) {
    // A driver without a transfer queue falls through to dispatch queue 0.
    if (DeviceQueue* transfer = transfer_queue()) return transfer;
  }
  int index = placement.queue_index;
  if (index == DevicePlacement::kTransferQueue || index == DevicePlacement::kDefaultQueue) {
    index = 0;
  }
  // Catches other negative indexes, such as -3, and also index 0 when the driver has no dispatch
  // queues.
  if (index < 0 || static_cast<size_t>(index) >= queues.size()) {
    return absl::InvalidArgumentError(absl::StrCat("Placement queue out of bounds, only ",
                                                   queues.size(),
                                                   " queues are available; placement: ",
                                                   placement.DebugString()));
  }
  return queues[index];
}

bool DeviceDriver::CanLoadExecutableWithTarget(const Target& target) const {
  return target.device_type == name_;
}

}  // namespace quorrel::device::inference
