// The process-wide registry of device-driver factories by name.
#ifndef QUORREL_DEVICE_INFERENCE_DEVICE_DRIVER_REGISTRY_H_
#define QUORREL_DEVICE_INFERENCE_DEVICE_DRIVER_REGISTRY_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "quorrel/device/inference/device_driver.h"

namespace quorrel::device::inference {

// One factory per name. Thread safety: every operation takes the registry's mutex;
// factories run outside it, on a copy, so a factory may use the registry itself.
class DeviceDriverRegistry {
 public:
  using Factory = std::function<absl::StatusOr<std::unique_ptr<DeviceDriver>>()>;

  // The process-wide registry (empty default name), created on first use, never destroyed.
  static DeviceDriverRegistry* Get();

  DeviceDriverRegistry() = default;
  explicit DeviceDriverRegistry(std::string_view default_driver_name)
      : default_driver_name_(default_driver_name) {}

  // AlreadyExists "Driver already registered: " + name for a second registration; the
  // first factory stays.
  absl::Status Register(std::string name, Factory factory);
  // For an empty name: whether any driver is registered.
  bool HasDriver(std::string_view name) const;
  // A new driver from the factory of `name`; for an empty name, the first registered one.
  absl::StatusOr<std::unique_ptr<DeviceDriver>> Create(std::string_view name) const;
  absl::StatusOr<std::unique_ptr<DeviceDriver>> Create() const {
    return Create(default_driver_name_);
  }

 private:
  const std::string default_driver_name_;
  mutable absl::Mutex mutex_;
  absl::flat_hash_map<std::string, Factory> factories_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_DEVICE_DRIVER_REGISTRY_H_
