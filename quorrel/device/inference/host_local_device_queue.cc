#include "quorrel/device/inference/host_local_device_queue.h"

#include "base/status.h"

namespace quorrel::device::inference {

absl::StatusOr<bool> HostLocalDeviceQueue::CheckPredicationResult(
    const BufferBinding& predication) const {
  if (predication.buffer == nullptr) return true;
  uint8_t byte = 0;
  LX_RETURN_IF_ERROR(predication.buffer->ReadData(0, &byte, 1));
  return byte != 0;
}

bool HostLocalDeviceQueue::CanUseBuffer(Buffer* buffer, BufferUsage usage) const {
  return AnyBitSet(buffer->memory_type(), MemoryType::kDeviceVisible) ||
         AnyBitSet(usage, BufferUsage::kTransfer);
}

bool HostLocalDeviceQueue::CanWaitEvent(Event*) const { return true; }

absl::Status HostLocalDeviceQueue::Synchronize(const char* reason) {
  return ValidateSynchronize(reason);
}

absl::Status HostLocalDeviceQueue::NotifyFence(Fence* fence) {
  LX_RETURN_IF_ERROR(ValidateNotifyFence(fence));
  return fence->Notify();
}

absl::Status HostLocalDeviceQueue::SignalEvent(Event* event) {
  LX_RETURN_IF_ERROR(ValidateSignalEvent(event));
  return event->Signal();
}

absl::Status HostLocalDeviceQueue::WaitEvent(Event* event, absl::Time deadline) {
  LX_RETURN_IF_ERROR(ValidateWaitEvent(event, deadline));
  WaitHandle handle = event->OnSignal();
  WaitHandle* handles[] = {&handle};
  return WaitHandle::WaitAll(handles, deadline);
}

absl::Status HostLocalDeviceQueue::FillBuffer(Buffer* target, uint64_t offset, uint64_t length,
                                              ScalarValue value) {
  LX_RETURN_IF_ERROR(ValidateFillBuffer(target, offset, length, value));
  return target->Fill(offset, length, value);
}

absl::Status HostLocalDeviceQueue::DiscardBuffer(Buffer* buffer) {
  return ValidateDiscardBuffer(buffer);
}

absl::Status HostLocalDeviceQueue::ReadBuffer(Buffer* source, uint64_t source_offset,
                                              void* target, uint64_t target_offset,
                                              uint64_t length) {
  LX_RETURN_IF_ERROR(ValidateReadBuffer(source, source_offset, target, target_offset, length));
  return source->ReadData(source_offset, static_cast<uint8_t*>(target) + target_offset, length);
}

absl::Status HostLocalDeviceQueue::WriteBuffer(const void* source, uint64_t source_offset,
                                               Buffer* target, uint64_t target_offset,
                                               uint64_t length) {
  LX_RETURN_IF_ERROR(ValidateWriteBuffer(source, source_offset, target, target_offset, length));
  return target->WriteData(target_offset, static_cast<const uint8_t*>(source) + source_offset,
                           length);
}

absl::Status HostLocalDeviceQueue::CopyBuffer(Buffer* source, uint64_t source_offset,
                                              Buffer* target, uint64_t target_offset,
                                              uint64_t length) {
  LX_RETURN_IF_ERROR(ValidateCopyBuffer(source, source_offset, target, target_offset, length));
  return target->CopyData(target_offset, source, source_offset, length);
}

}  // namespace quorrel::device::inference
