/*
 * Runs queue operations directly on the calling thread. Each transfer, fill or signal is validated
 * first and then handed to the buffer, event or fence, so a failed validation returns before
 * anything is changed. Nothing is queued for later, which leaves synchronizing and discarding with
 * only their validation. Slice copies have a faster path that maps both buffers once, and
 * otherwise go to the base class.
 */
#include "quorrel/device/inference/host_local_device_queue.h"

#include <algorithm>
#include <cstring>

#include "base/status.h"

namespace quorrel::device::inference {

absl::StatusOr<bool> HostLocalDeviceQueue::CheckPredicationResult(
    const BufferBinding& predication) const {
  // Without a predication buffer the work is unconditional. Otherwise any nonzero byte counts as
  // true, and a failed read is returned as an error, not as false.
  if (predication.buffer == nullptr) return true;
  uint8_t byte = 0;
  LX_RETURN_IF_ERROR(predication.buffer->ReadData(0, &byte, 1));
  return byte != 0;
}

// Transfers go through the buffer's own methods, so memory the device cannot see is still accepted
// for them.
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

// Blocks the caller until the event signals or the deadline passes. The handle is a local that
// WaitAll reaches by pointer, so it must live until that call returns.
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

// The target carries out the copy and fetches the bytes from the source itself.
absl::Status HostLocalDeviceQueue::CopyBuffer(Buffer* source, uint64_t source_offset,
                                              Buffer* target, uint64_t target_offset,
                                              uint64_t length) {
  LX_RETURN_IF_ERROR(ValidateCopyBuffer(source, source_offset, target, target_offset, length));
  return target->CopyData(target_offset, source, source_offset, length);
}

// Packs slices from scattered source offsets back to back into the target, in list order. Offsets
// 8, 0 and 8 with length 4 fill target bytes 0 to 11 from source bytes 8 to 11, 0 to 3 and 8 to 11
// again.
absl::Status HostLocalDeviceQueue::CopyBufferSlices(Buffer* source,
                                                    absl::Span<const uint64_t> source_offsets,
                                                    uint64_t slice_length, Buffer* target) {
  if (source_offsets.empty() || slice_length == 0) return absl::OkStatus();
  // Offsets may come in any order, so the largest one, not the final entry, fixes how far the
  // source is read.
  const uint64_t last_offset = *std::max_element(source_offsets.begin(), source_offsets.end());
  // Written as a division and a subtraction so that the tests themselves cannot overflow; they
  // must precede the sum and product below.
  if (source_offsets.size() > kWholeBuffer / slice_length ||
      last_offset > kWholeBuffer - slice_length) {
    return absl::OutOfRangeError("Slice copy ranges overflow");
  }
  const uint64_t source_length = last_offset + slice_length;
  const uint64_t target_length = source_offsets.size() * slice_length;
  // The whole spans stand for every slice: inside them, so is each slice.
  LX_RETURN_IF_ERROR(ValidateCopyBuffer(source, 0, target, 0, 0));
  LX_RETURN_IF_ERROR(ValidateRange(source, 0, source_length));
  LX_RETURN_IF_ERROR(ValidateRange(target, 0, target_length));
  // Within one buffer each slice's own overlap decides, as for single copies.
  if (Buffer::DoesOverlap(source, 0, source_length, target, 0, target_length)) {
    return DeviceQueue::CopyBufferSlices(source, source_offsets, slice_length, target);
  }
  auto from = source->MapMemory<uint8_t>(MemoryAccess::kRead, 0, source_length);
  if (!from.ok()) return DeviceQueue::CopyBufferSlices(source, source_offsets, slice_length, target);
  // Discarding the old contents is fine because the slices cover every byte of the mapped target
  // range.
  auto to = target->MapMemory<uint8_t>(MemoryAccess::kDiscardWrite, 0, target_length);
  // A buffer that cannot be mapped is still copied the way single copies do it.
  if (!to.ok()) return DeviceQueue::CopyBufferSlices(source, source_offsets, slice_length, target);
  uint8_t* out = to->mutable_data();
  for (uint64_t offset : source_offsets) {
    // With overlapping spans already sent elsewhere, memcpy is enough here. Source slices may
    // still overlap each other, as they are only read.
    std::memcpy(out, from->data() + offset, slice_length);
    out += slice_length;
  }
  return absl::OkStatus();
}

}  // namespace quorrel::device::inference
