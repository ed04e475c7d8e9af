// A device driver for tests: a named driver over host memory with two queues whose
// dispatches are recorded (and optionally handled by the test), and stub executables.
//
//   auto driver = std::make_unique<FakeDriver>("fake");
//   driver->set_dispatch_handler([](const DeviceQueue::DispatchRequest& r) { ... });
//   RegisterFakeDriver(DeviceDriverRegistry::Get(), "fake");
#ifndef QUORREL_DEVICE_INFERENCE_TESTING_FAKE_DRIVER_H_
#define QUORREL_DEVICE_INFERENCE_TESTING_FAKE_DRIVER_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "quorrel/device/inference/device_driver.h"
#include "quorrel/device/inference/device_driver_registry.h"
#include "quorrel/device/inference/host_local_allocator.h"
#include "quorrel/device/inference/host_local_device_queue.h"

namespace quorrel::device::inference::testing {

class FakeDriver;

// An executable that does nothing itself; it remembers the placements it was loaded for.
class FakeExecutable : public DeviceExecutable {
 public:
  FakeExecutable(FakeDriver* driver, std::unique_ptr<FlatBufferFile<ExecutableDef>> file,
                 std::vector<DevicePlacement> placements);
  const std::vector<DevicePlacement>& placements() const { return placements_; }

 private:
  std::vector<DevicePlacement> placements_;
};

// Validates each dispatch, honours its predicate, then hands it to the driver's handler.
class FakeQueue : public HostLocalDeviceQueue {
 public:
  FakeQueue(FakeDriver* driver, std::string name);
  absl::Status Dispatch(const DispatchRequest& request) override;

 private:
  FakeDriver* fake_driver_;
};

class FakeDriver : public DeviceDriver {
 public:
  using DispatchHandler = std::function<absl::Status(const DeviceQueue::DispatchRequest&)>;

  // Queues are named name + "0", name + "1", ...; the first is also the transfer queue.
  explicit FakeDriver(std::string name = "fake", int dispatch_queue_count = 2);

  Allocator* allocator() const override { return allocator_.get(); }
  std::vector<DeviceQueue*> dispatch_queues() const override;
  DeviceQueue* transfer_queue() const override;
  absl::StatusOr<std::unique_ptr<DeviceExecutable>> LoadExecutable(
      std::unique_ptr<FlatBufferFile<ExecutableDef>> file,
      absl::Span<const DevicePlacement> placements) override;

  // Runs for every dispatch that passed validation and its predicate; default: success.
  void set_dispatch_handler(DispatchHandler handler);
  // Makes the next loads fail with `status` (OK to load again).
  void set_load_status(absl::Status status);
  int dispatch_count() const;
  int load_count() const;

  // Called by the queues.
  absl::Status HandleDispatch(const DeviceQueue::DispatchRequest& request);

 private:
  std::unique_ptr<HostLocalAllocator> allocator_;
  std::vector<std::unique_ptr<FakeQueue>> queues_;
  mutable absl::Mutex mutex_;
  DispatchHandler handler_ ABSL_GUARDED_BY(mutex_);
  absl::Status load_status_ ABSL_GUARDED_BY(mutex_);
  int dispatch_count_ ABSL_GUARDED_BY(mutex_) = 0;
  int load_count_ ABSL_GUARDED_BY(mutex_) = 0;
};

// Registers a factory of FakeDriver(name) with `registry`.
absl::Status RegisterFakeDriver(DeviceDriverRegistry* registry, const std::string& name);

}  // namespace quorrel::device::inference::testing

#endif  // QUORREL_DEVICE_INFERENCE_TESTING_FAKE_DRIVER_H_
