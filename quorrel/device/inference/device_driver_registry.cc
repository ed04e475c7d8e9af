/*
 * Keeps driver factories by exact name and makes drivers from them on request. The mutex covers
 * the map but not the running of a factory: Create copies the factory under the lock and calls it
 * afterwards. An empty name asks for any driver.
 */
#include "quorrel/device/inference/device_driver_registry.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "base/init.h"
#include "base/strings.h"

namespace quorrel::device::inference {

DeviceDriverRegistry* DeviceDriverRegistry::Get() {
  // Initialising a local static is thread-safe, so concurrent first calls get the same registry.
  static DeviceDriverRegistry* const registry = new DeviceDriverRegistry();
  return registry;
}

absl::Status DeviceDriverRegistry::Register(std::string name, Factory factory) {
  absl::MutexLock lock(&mutex_);
  // Checked before the moves below, so the error can still print the name.
  if (factories_.contains(name)) {
    return absl::AlreadyExistsError(absl::StrCat("Driver already registered: ", name));
  }
  factories_.emplace(std::move(name), std::move(factory));
  return absl::OkStatus();
}

bool DeviceDriverRegistry::HasDriver(std::string_view name) const {
  absl::MutexLock lock(&mutex_);
  if (name.empty()) return !factories_.empty();
  return factories_.contains(lexora::AsAbsl(name));
}

absl::StatusOr<std::unique_ptr<DeviceDriver>> DeviceDriverRegistry::Create(
    std::string_view name) const {
  // A copy, since a concurrent Register may rehash the map and invalidate references into it.
  Factory factory;
  {
    absl::MutexLock lock(&mutex_);
    if (name.empty()) {
      if (factories_.empty()) return absl::NotFoundError("No drivers registered");
      factory = factories_.begin()->second;
    } else {
      auto it = factories_.find(lexora::AsAbsl(name));
      if (it == factories_.end()) {
        return absl::NotFoundError(
            absl::StrCat("Driver factory not registered: ", lexora::AsAbsl(name)));
      }
      factory = it->second;
    }
  }
  // absl::Mutex is not reentrant: a factory calling back into the registry would deadlock if the
  // lock were still held.
  return factory();
}

}  // namespace quorrel::device::inference

// Creates the process-wide registry during process initialisation, before any loader asks.
LX_REGISTER_MODULE_INITIALIZER(quorrel_device_inference,
                               { quorrel::device::inference::DeviceDriverRegistry::Get(); })
