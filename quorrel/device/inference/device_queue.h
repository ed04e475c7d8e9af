// Device queues: where recorded commands are carried out, and the validation every queue
// applies before acting.
#ifndef QUORREL_DEVICE_INFERENCE_DEVICE_QUEUE_H_
#define QUORREL_DEVICE_INFERENCE_DEVICE_QUEUE_H_

#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "absl/types/span.h"
#include "quorrel/device/inference/allocator.h"
#include "quorrel/device/inference/buffer.h"
#include "quorrel/device/inference/event.h"
#include "quorrel/device/inference/fence.h"
#include "quorrel/device/inference/scalar_value.h"
#include "quorrel/device/inference/tensor_attr.h"

namespace quorrel::device::inference {

class DeviceDriver;
class DeviceExecutable;

// What a queue can do.
enum class DeviceQueueCaps : uint32_t {
  kTransfer = 1,  // fill, discard, read, write, copy
  kDispatch = 2,  // running executables
};
constexpr DeviceQueueCaps operator|(DeviceQueueCaps a, DeviceQueueCaps b) {
  return static_cast<DeviceQueueCaps>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}
// "kTransfer|kDispatch".
std::string DeviceQueueCapsString(DeviceQueueCaps caps);

// A buffer and the attribute of the value it holds.
struct BufferBinding {
  Buffer* buffer = nullptr;
  TensorAttr attr;
};

// Validates every operation before the derived queue carries it out; a validation
// failure changes nothing. Queues are owned by their driver and live as long as it does.
//
// Thread safety: queues keep no state between operations; events and fences carry their
// own locks.
class DeviceQueue {
 public:
  struct DispatchRequest {
    DeviceExecutable* executable = nullptr;
    int variant_index = 0;
    // With a buffer, its first byte decides whether the dispatch runs.
    BufferBinding predication;
    absl::Span<const BufferBinding> inputs;
    absl::Span<const BufferBinding> outputs;
  };

  DeviceQueue(DeviceDriver* driver, std::string name, DeviceQueueCaps caps);
  DeviceQueue(const DeviceQueue&) = delete;
  DeviceQueue& operator=(const DeviceQueue&) = delete;
  virtual ~DeviceQueue() = default;

  DeviceDriver* driver() const { return driver_; }
  const std::string& name() const { return name_; }
  DeviceQueueCaps caps() const { return caps_; }

  virtual bool CanUseBuffer(Buffer* buffer, BufferUsage usage) const = 0;
  virtual bool CanWaitEvent(Event* event) const = 0;
  virtual absl::Status Synchronize(const char* reason) = 0;
  virtual absl::Status NotifyFence(Fence* fence) = 0;
  virtual absl::Status SignalEvent(Event* event) = 0;
  virtual absl::Status WaitEvent(Event* event, absl::Time deadline) = 0;
  virtual absl::Status FillBuffer(Buffer* target, uint64_t offset, uint64_t length,
                                  ScalarValue value) = 0;
  virtual absl::Status DiscardBuffer(Buffer* buffer) = 0;
  virtual absl::Status ReadBuffer(Buffer* source, uint64_t source_offset, void* target,
                                  uint64_t target_offset, uint64_t length) = 0;
  virtual absl::Status WriteBuffer(const void* source, uint64_t source_offset, Buffer* target,
                                   uint64_t target_offset, uint64_t length) = 0;
  virtual absl::Status CopyBuffer(Buffer* source, uint64_t source_offset, Buffer* target,
                                  uint64_t target_offset, uint64_t length) = 0;
  // Copies `slice_length` bytes from each source offset in turn into consecutive bytes of
  // the target from its start; by default one CopyBuffer per slice.
  virtual absl::Status CopyBufferSlices(Buffer* source, absl::Span<const uint64_t> source_offsets,
                                        uint64_t slice_length, Buffer* target);
  virtual absl::Status Dispatch(const DispatchRequest& request) = 0;

  // Basic rules.
  absl::Status ValidateCaps(DeviceQueueCaps required) const;
  absl::Status ValidateCompatibleMemoryType(Buffer* buffer, MemoryType required) const;
  absl::Status ValidateAccess(Buffer* buffer, MemoryAccess required) const;
  absl::Status ValidateUsage(Buffer* buffer, BufferUsage required) const;
  absl::Status ValidateRange(Buffer* buffer, uint64_t offset, uint64_t length) const;

  // One per operation, with its arguments; each logs a trace line at verbose level 3.
  absl::Status ValidateSynchronize(const char* reason);
  absl::Status ValidateNotifyFence(Fence* fence);
  absl::Status ValidateSignalEvent(Event* event);
  absl::Status ValidateWaitEvent(Event* event, absl::Time deadline);
  absl::Status ValidateFillBuffer(Buffer* target, uint64_t offset, uint64_t length,
                                  ScalarValue value);
  absl::Status ValidateDiscardBuffer(Buffer* buffer);
  absl::Status ValidateReadBuffer(Buffer* source, uint64_t source_offset, void* target,
                                  uint64_t target_offset, uint64_t length);
  absl::Status ValidateWriteBuffer(const void* source, uint64_t source_offset, Buffer* target,
                                   uint64_t target_offset, uint64_t length);
  absl::Status ValidateCopyBuffer(Buffer* source, uint64_t source_offset, Buffer* target,
                                  uint64_t target_offset, uint64_t length);
  absl::Status ValidateDispatch(const DispatchRequest& request);

 private:
  DeviceDriver* driver_;
  std::string name_;
  DeviceQueueCaps caps_;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_DEVICE_QUEUE_H_
