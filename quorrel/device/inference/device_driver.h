// Device drivers: the runtime's view of one compute device, and placements of work on its
// queues.
#ifndef QUORREL_DEVICE_INFERENCE_DEVICE_DRIVER_H_
#define QUORREL_DEVICE_INFERENCE_DEVICE_DRIVER_H_

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "quorrel/device/base/flatbuffer_util.h"
#include "quorrel/device/inference/allocator.h"
#include "quorrel/device/inference/device_executable.h"
#include "quorrel/device/inference/device_queue.h"
#include "quorrel/device/inference/pipeline_generated.h"
#include "quorrel/device/inference/target.h"

namespace quorrel::device::inference {

// A driver name and one of its queues: "tflite", "tflite:1", "tflite:t".
struct DevicePlacement {
  static constexpr int kDefaultQueue = -1;   // the driver's first dispatch queue
  static constexpr int kTransferQueue = -2;  // the driver's transfer queue

  // Never fails: the text before the first ":" is the driver name; nothing after it gives
  // kDefaultQueue, "t" kTransferQueue, anything else its decimal value.
  static DevicePlacement FromString(std::string_view text);

  // Empty for an empty driver name; else the name, then ":t" or ":" and the index.
  std::string ToString() const;
  std::string DebugString() const { return ToString(); }
  std::string DebugStringShort() const { return ToString(); }

  std::string driver_name;  // empty: any driver
  int32_t queue_index = kDefaultQueue;
};

std::ostream& operator<<(std::ostream& stream, const DevicePlacement& placement);

// Owns its queues and its allocator; loads executables. Created by name through the
// DeviceDriverRegistry.
class DeviceDriver {
 public:
  explicit DeviceDriver(std::string name) : name_(std::move(name)) {}
  DeviceDriver(const DeviceDriver&) = delete;
  DeviceDriver& operator=(const DeviceDriver&) = delete;
  virtual ~DeviceDriver() = default;

  const std::string& name() const { return name_; }

  virtual Allocator* allocator() const = 0;
  // In queue-index order; the queues stay owned by the driver.
  virtual std::vector<DeviceQueue*> dispatch_queues() const = 0;
  // Null when the driver has none.
  virtual DeviceQueue* transfer_queue() const = 0;
  virtual absl::StatusOr<DeviceQueue*> ResolvePlacement(const DevicePlacement& placement);
  // The target's device type equals this driver's name, byte for byte.
  virtual bool CanLoadExecutableWithTarget(const Target& target) const;
  virtual absl::StatusOr<std::unique_ptr<DeviceExecutable>> LoadExecutable(
      std::unique_ptr<FlatBufferFile<ExecutableDef>> file,
      absl::Span<const DevicePlacement> placements) = 0;

 private:
  std::string name_;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_DEVICE_DRIVER_H_
