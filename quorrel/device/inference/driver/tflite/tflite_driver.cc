/*
 * Connects the device layer to TensorFlow Lite through a driver with a single queue, and offers a
 * registration function that installs a factory for such drivers. Loading passes the driver's
 * resolver and thread count to TfliteExecutable::Create. A dispatch is validated, checked against
 * its predicate and then handed to the executable's Run, with the queue itself as the profiler.
 */
#include "quorrel/device/inference/driver/tflite/tflite_driver.h"

#include <utility>

#include "base/status.h"
#include "quorrel/device/inference/device_driver_registry.h"
#include "quorrel/device/inference/driver/tflite/tflite_executable.h"

namespace quorrel::device::inference {

namespace driver::tflite {

TfliteDriver::TfliteQueue::TfliteQueue(TfliteDriver* driver)
    : HostLocalDeviceQueue(driver, "tfl0", DeviceQueueCaps::kTransfer | DeviceQueueCaps::kDispatch) {}

absl::Status TfliteDriver::TfliteQueue::Dispatch(const DispatchRequest& request) {
  LX_RETURN_IF_ERROR(ValidateDispatch(request));
  LX_ASSIGN_OR_RETURN(const bool run, CheckPredicationResult(request.predication));
  // A false predicate counts as success: the executable is not touched and the outputs keep their
  // old bytes.
  if (!run) return absl::OkStatus();
  // The cast yields null for a null pointer as well as for another driver's executable type, so
  // both end in the error below.
  auto* executable = dynamic_cast<TfliteExecutable*>(request.executable);
  if (executable == nullptr) {
    return absl::InvalidArgumentError("The dispatched executable was not loaded by this driver");
  }
  return executable->Run(request, this);
}

TfliteDriver::TfliteDriver(std::shared_ptr<::tflite::OpResolver> op_resolver, int kernel_threads)
    : DeviceDriver(kTfliteDriverName),
      op_resolver_(std::move(op_resolver)),
      kernel_threads_(kernel_threads),
      queue_(std::make_unique<TfliteQueue>(this)) {}

Allocator* TfliteDriver::allocator() const { return &allocator_; }

std::vector<DeviceQueue*> TfliteDriver::dispatch_queues() const { return {queue_.get()}; }

DeviceQueue* TfliteDriver::transfer_queue() const { return queue_.get(); }

absl::StatusOr<std::unique_ptr<DeviceExecutable>> TfliteDriver::LoadExecutable(
    std::unique_ptr<FlatBufferFile<ExecutableDef>> file, absl::Span<const DevicePlacement>) {
  LX_ASSIGN_OR_RETURN(
      std::unique_ptr<TfliteExecutable> executable,
      TfliteExecutable::Create(this, std::move(file), *op_resolver_, kernel_threads_));
  return std::unique_ptr<DeviceExecutable>(std::move(executable));
}

}  // namespace driver::tflite

absl::Status RegisterTfliteDriver(std::shared_ptr<::tflite::OpResolver> op_resolver,
                                  int kernel_threads) {
  return DeviceDriverRegistry::Get()->Register(
      driver::tflite::kTfliteDriverName,
      [op_resolver = std::move(op_resolver),
       kernel_threads]() -> absl::StatusOr<std::unique_ptr<DeviceDriver>> {
        // The captured resolver is copied, not moved, so the factory can be called repeatedly and
        // its drivers share one resolver.
        return std::unique_ptr<DeviceDriver>(
            std::make_unique<driver::tflite::TfliteDriver>(op_resolver, kernel_threads));
      });
}

}  // namespace quorrel::device::inference
