// The tensor-inference driver "tflite": one host-memory queue that transfers and
// dispatches, a host-local allocator, and executables whose binaries are tensor-inference
// models.
#ifndef QUORREL_DEVICE_INFERENCE_DRIVER_TFLITE_TFLITE_DRIVER_H_
#define QUORREL_DEVICE_INFERENCE_DRIVER_TFLITE_TFLITE_DRIVER_H_

#include <memory>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "quorrel/device/inference/device_driver.h"
#include "quorrel/device/inference/host_local_allocator.h"
#include "quorrel/device/inference/host_local_device_queue.h"
#include "tflite/op_resolver.h"
#include "tflite/profiler.h"

namespace quorrel::device::inference {

namespace driver::tflite {

inline constexpr char kTfliteDriverName[] = "tflite";

class TfliteDriver final : public DeviceDriver {
 public:
  // The queue hands itself to the interpreter as its profiler during a dispatch.
  class TfliteQueue final : public HostLocalDeviceQueue, public ::tflite::profiling::NoopProfiler {
   public:
    explicit TfliteQueue(TfliteDriver* driver);
    absl::Status Dispatch(const DispatchRequest& request) override;
  };

  // The resolver must outlive every executable the driver loads (the registry keeps it for
  // the whole process).
  TfliteDriver(std::shared_ptr<::tflite::OpResolver> op_resolver, int kernel_threads);

  Allocator* allocator() const override;
  std::vector<DeviceQueue*> dispatch_queues() const override;
  DeviceQueue* transfer_queue() const override;
  // The placements are not used: every executable runs on the one queue.
  absl::StatusOr<std::unique_ptr<DeviceExecutable>> LoadExecutable(
      std::unique_ptr<FlatBufferFile<ExecutableDef>> file,
      absl::Span<const DevicePlacement> placements) override;

  int kernel_threads() const { return kernel_threads_; }

 private:
  std::shared_ptr<::tflite::OpResolver> op_resolver_;
  int kernel_threads_;
  mutable HostLocalAllocator allocator_;
  std::unique_ptr<TfliteQueue> queue_;
};

}  // namespace driver::tflite

// Registers, under "tflite" in the process-wide driver registry, a factory of drivers over
// the resolver and thread count. A second registration fails with the registry's error.
absl::Status RegisterTfliteDriver(std::shared_ptr<::tflite::OpResolver> op_resolver,
                                  int kernel_threads);

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_DRIVER_TFLITE_TFLITE_DRIVER_H_
