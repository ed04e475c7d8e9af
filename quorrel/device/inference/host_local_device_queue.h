// A queue that carries out every operation but Dispatch directly on host memory,
// synchronously, on the calling thread.
#ifndef QUORREL_DEVICE_INFERENCE_HOST_LOCAL_DEVICE_QUEUE_H_
#define QUORREL_DEVICE_INFERENCE_HOST_LOCAL_DEVICE_QUEUE_H_

#include <string>

#include "quorrel/device/inference/device_queue.h"

namespace quorrel::device::inference {

// When an operation returns, its effect is complete; a wait on an event is valid only
// after its signal was issued. Derived queues add Dispatch.
class HostLocalDeviceQueue : public DeviceQueue {
 public:
  HostLocalDeviceQueue(DeviceDriver* driver, std::string name, DeviceQueueCaps caps)
      : DeviceQueue(driver, std::move(name), caps) {}

  // Without a buffer: true. Otherwise whether the buffer's first byte is not 0.
  absl::StatusOr<bool> CheckPredicationResult(const BufferBinding& predication) const;

  bool CanUseBuffer(Buffer* buffer, BufferUsage usage) const override;
  bool CanWaitEvent(Event* event) const override;
  absl::Status Synchronize(const char* reason) override;
  absl::Status NotifyFence(Fence* fence) override;
  absl::Status SignalEvent(Event* event) override;
  absl::Status WaitEvent(Event* event, absl::Time deadline) override;
  absl::Status FillBuffer(Buffer* target, uint64_t offset, uint64_t length,
                          ScalarValue value) override;
  absl::Status DiscardBuffer(Buffer* buffer) override;
  absl::Status ReadBuffer(Buffer* source, uint64_t source_offset, void* target,
                          uint64_t target_offset, uint64_t length) override;
  absl::Status WriteBuffer(const void* source, uint64_t source_offset, Buffer* target,
                           uint64_t target_offset, uint64_t length) override;
  absl::Status CopyBuffer(Buffer* source, uint64_t source_offset, Buffer* target,
                          uint64_t target_offset, uint64_t length) override;
  // Checks the buffers and the whole ranges once and maps each side once, instead of
  // once per slice: a beam's rows gathered by their parents at every decoder step are
  // many small slices.
  absl::Status CopyBufferSlices(Buffer* source, absl::Span<const uint64_t> source_offsets,
                                uint64_t slice_length, Buffer* target) override;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_HOST_LOCAL_DEVICE_QUEUE_H_
