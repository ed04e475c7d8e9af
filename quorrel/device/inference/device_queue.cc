/*
 * Checks the arguments of queue operations and reports the first broken rule as a status, leaving
 * the actual work to derived queues. The per-operation validators are chains of the basic rules,
 * for buffers mostly in the order caps, memory type, access, usage and range, so a request that
 * breaks several rules reports the earliest. Buffer rules are largely delegated to the buffer,
 * with the derived queue consulted through CanUseBuffer and CanWaitEvent. The slice copy is the
 * exception that does work, by issuing one virtual CopyBuffer after another.
 */
#include "quorrel/device/inference/device_queue.h"

#include <string_view>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"
#include "quorrel/device/base/bitfield.h"
#include "quorrel/device/inference/device_driver.h"
#include "quorrel/device/inference/device_executable.h"

namespace quorrel::device::inference {
namespace {

constexpr std::pair<DeviceQueueCaps, std::string_view> kCapsNames[] = {
    {DeviceQueueCaps::kTransfer, "kTransfer"}, {DeviceQueueCaps::kDispatch, "kDispatch"}};

// Needs every required bit, not just one: caps 1 against required 3 gives 1 & 3 = 1, which differs
// from 3, so the answer is false.
bool HasAllCaps(DeviceQueueCaps caps, DeviceQueueCaps required) {
  return (static_cast<uint32_t>(caps) & static_cast<uint32_t>(required)) ==
         static_cast<uint32_t>(required);
}

// Adds the binding that failed a memory-type check of a dispatch.
absl::Status DescribeBinding(absl::Status status, const char* role, const BufferBinding& binding) {
  // Success passes straight through, so the debug strings are built, and the binding's buffer is
  // dereferenced here, only after a failure.
  if (status.ok()) return status;
  return LX_STATUS_BUILDER(std::move(status)) << role << binding.attr.DebugStringShort() << " "
                                              << binding.buffer->DebugStringShort();
}

}  // namespace

std::string DeviceQueueCapsString(DeviceQueueCaps caps) {
  return FormatBitfieldValue<DeviceQueueCaps>(caps, kCapsNames);
}

DeviceQueue::DeviceQueue(DeviceDriver* driver, std::string name, DeviceQueueCaps caps)
    : driver_(driver), name_(std::move(name)), caps_(caps) {}

absl::Status DeviceQueue::ValidateCaps(DeviceQueueCaps required) const {
  if (HasAllCaps(caps_, required)) return absl::OkStatus();
  return absl::FailedPreconditionError(absl::StrCat("Operation requires caps ",
                                                    DeviceQueueCapsString(required),
                                                    " but queue only supports ",
                                                    DeviceQueueCapsString(caps_)));
}

absl::Status DeviceQueue::ValidateCompatibleMemoryType(Buffer* buffer,
                                                       MemoryType required) const {
  return buffer->ValidateCompatibleMemoryType(required);
}

absl::Status DeviceQueue::ValidateAccess(Buffer* buffer, MemoryAccess required) const {
  return buffer->ValidateAccess(required);
}

absl::Status DeviceQueue::ValidateUsage(Buffer* buffer, BufferUsage required) const {
  // Two parties must agree: the queue through CanUseBuffer, then the buffer through its own usage
  // bits. The queue is asked first, so when both would refuse, the caller sees the queue's
  // message.
  if (!CanUseBuffer(buffer, required)) {
    return absl::PermissionDeniedError(absl::StrCat(
        "Requested usage of ", buffer->DebugString(),
        " is not supported for the buffer on this queue; buffer allows ",
        BufferUsageString(buffer->usage()), ", queue requires ", BufferUsageString(required)));
  }
  return buffer->ValidateUsage(required);
}

absl::Status DeviceQueue::CopyBufferSlices(Buffer* source,
                                           absl::Span<const uint64_t> source_offsets,
                                           uint64_t slice_length, Buffer* target) {
  uint64_t offset = 0;
  for (uint64_t source_offset : source_offsets) {
    // The target offset grows by one slice per turn: source offsets {12, 0, 8} with length 4 land
    // at target bytes 0, 4 and 8. A failure stops the loop but leaves the earlier slices written,
    // and an empty list succeeds without touching either buffer.
    LX_RETURN_IF_ERROR(CopyBuffer(source, source_offset, target, offset, slice_length));
    offset += slice_length;
  }
  return absl::OkStatus();
}

absl::Status DeviceQueue::ValidateRange(Buffer* buffer, uint64_t offset, uint64_t length) const {
  const uint64_t byte_length = buffer->byte_length();
  // An offset equal to the buffer's length passes this test, so an empty range at the very end is
  // valid; one byte further is refused even when the length is zero.
  if (offset > byte_length) {
    return buffer_internal::OffTheEndError(offset, length, byte_length);
  }
  // Compares with the bytes left after the offset instead of adding offset and length, since a
  // huge length could wrap the sum to a small number. The subtraction cannot underflow because the
  // offset was bounded above.
  if (length != 0 && length > byte_length - offset) {
    return absl::OutOfRangeError(absl::StrCat(
        "Attempted to access an address outside of the valid buffer range (offset=", offset,
        ", length=", length, ", end(inc)=", offset + length - 1, ", buffer byte_length=",
        byte_length, ")"));
  }
  return absl::OkStatus();
}

absl::Status DeviceQueue::ValidateSynchronize(const char*) {
  LX_VLOG(3) << "DeviceQueue::Synchronize()";
  return absl::OkStatus();
}

absl::Status DeviceQueue::ValidateNotifyFence(Fence* fence) {
  LX_VLOG(3) << "DeviceQueue::NotifyFence('" << fence->DebugString() << "')";
  // A fence can be issued for notification once; a bound fence has already been through that, so a
  // second attempt is refused.
  if (fence->is_bound()) {
    return absl::FailedPreconditionError(
        "Attempting to notify a fence already issued for notification");
  }
  return absl::OkStatus();
}

absl::Status DeviceQueue::ValidateSignalEvent(Event* event) {
  LX_VLOG(3) << "DeviceQueue::SignalEvent('" << event->DebugString() << "')";
  return absl::OkStatus();
}

absl::Status DeviceQueue::ValidateWaitEvent(Event* event, absl::Time) {
  LX_VLOG(3) << "DeviceQueue::WaitEvent('" << event->DebugString() << "')";
  if (!CanWaitEvent(event)) {
    return absl::InvalidArgumentError("Attempting to wait on an event that the queue cannot wait on");
  }
  // Refuses an event with no signal queued, so the mistake shows up as an error at once instead of
  // as a wait that lasts until the deadline.
  if (!event->is_live()) {
    return absl::FailedPreconditionError(
        "Attempting to wait on an event that has not been queued for signaling");
  }
  return absl::OkStatus();
}

absl::Status DeviceQueue::ValidateFillBuffer(Buffer* target, uint64_t offset, uint64_t length,
                                             ScalarValue value) {
  LX_VLOG(3) << "DeviceQueue::FillBuffer(" << target->DebugString() << ", " << offset << ", "
             << length << ", ??, " << value.DebugString() << ")";
  LX_RETURN_IF_ERROR(ValidateCaps(DeviceQueueCaps::kTransfer));
  LX_RETURN_IF_ERROR(ValidateCompatibleMemoryType(target, MemoryType::kDeviceVisible));
  LX_RETURN_IF_ERROR(ValidateAccess(target, MemoryAccess::kWrite));
  LX_RETURN_IF_ERROR(ValidateUsage(target, BufferUsage::kTransfer));
  LX_RETURN_IF_ERROR(ValidateRange(target, offset, length));
  // An invalid type, such as that of a default ScalarValue, is given size 0 without calling
  // DataTypeSize on it. Rejecting sizes other than 1, 2 and 4 here also keeps zero out of the
  // modulo below.
  const uint64_t size = IsValidDataType(value.type) ? DataTypeSize(value.type) : 0;
  if (size != 1 && size != 2 && size != 4) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Fill value length is not one of the supported values (value_length=", size, ")"));
  }
  // Both ends of the fill must fall on whole values: with a 4-byte value, offset 2 and length 4
  // fail because 2 % 4 is 2. A zero length at an aligned offset passes.
  if (offset % size != 0 || length % size != 0) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Fill offset and/or length do not match the natural alignment of the fill value "
        "(target_offset=",
        offset, ", length=", length, ", value_length=", size, ")"));
  }
  return absl::OkStatus();
}

absl::Status DeviceQueue::ValidateDiscardBuffer(Buffer* buffer) {
  LX_VLOG(3) << "DeviceQueue::DiscardBuffer(" << buffer->DebugString() << ")";
  LX_RETURN_IF_ERROR(ValidateCaps(DeviceQueueCaps::kTransfer));
  LX_RETURN_IF_ERROR(ValidateCompatibleMemoryType(buffer, MemoryType::kDeviceVisible));
  // The value-initialized usage has no bits set, so no particular usage is demanded, yet the call
  // still asks CanUseBuffer about this buffer. A discard covers the whole buffer, hence no range
  // check.
  LX_RETURN_IF_ERROR(ValidateUsage(buffer, BufferUsage{}));
  return absl::OkStatus();
}

absl::Status DeviceQueue::ValidateReadBuffer(Buffer* source, uint64_t source_offset,
                                             void* target, uint64_t target_offset,
                                             uint64_t length) {
  LX_VLOG(3) << "DeviceQueue::ReadBuffer(" << source->DebugString() << ", " << source_offset
             << ", " << target << ", " << target_offset << ", " << length << ")";
  LX_RETURN_IF_ERROR(ValidateCaps(DeviceQueueCaps::kTransfer));
  LX_RETURN_IF_ERROR(ValidateCompatibleMemoryType(source, MemoryType::kDeviceVisible));
  LX_RETURN_IF_ERROR(ValidateAccess(source, MemoryAccess::kRead));
  LX_RETURN_IF_ERROR(ValidateUsage(source, BufferUsage::kTransfer));
  // Only the source range can be checked. The target is a bare pointer with no known size, so the
  // caller answers for the room behind it.
  LX_RETURN_IF_ERROR(ValidateRange(source, source_offset, length));
  return absl::OkStatus();
}

absl::Status DeviceQueue::ValidateWriteBuffer(const void* source, uint64_t source_offset,
                                              Buffer* target, uint64_t target_offset,
                                              uint64_t length) {
  LX_VLOG(3) << "DeviceQueue::WriteBuffer(" << source << ", " << source_offset << ", "
             << target->DebugString() << ", " << target_offset << ", " << length << ")";
  LX_RETURN_IF_ERROR(ValidateCaps(DeviceQueueCaps::kTransfer));
  LX_RETURN_IF_ERROR(ValidateCompatibleMemoryType(target, MemoryType::kDeviceVisible));
  LX_RETURN_IF_ERROR(ValidateAccess(target, MemoryAccess::kWrite));
  LX_RETURN_IF_ERROR(ValidateUsage(target, BufferUsage::kTransfer));
  // Here the buffer is the target, so its range is the one checked; the extent of the source
  // memory is the caller's responsibility.
  LX_RETURN_IF_ERROR(ValidateRange(target, target_offset, length));
  return absl::OkStatus();
}

absl::Status DeviceQueue::ValidateCopyBuffer(Buffer* source, uint64_t source_offset,
                                             Buffer* target, uint64_t target_offset,
                                             uint64_t length) {
  LX_VLOG(3) << "DeviceQueue::CopyBuffer(" << source->DebugString() << ", " << source_offset
             << ", " << target->DebugString() << ", " << target_offset << ", " << length << ")";
  LX_RETURN_IF_ERROR(ValidateCaps(DeviceQueueCaps::kTransfer));
  // One device-visible side is enough, which admits copies from host to device and back. Calling
  // ValidateCompatibleMemoryType on each buffer, as the other transfers do, would refuse those.
  if (!AnyBitSet(source->memory_type(), MemoryType::kDeviceVisible) &&
      !AnyBitSet(target->memory_type(), MemoryType::kDeviceVisible)) {
    return absl::PermissionDeniedError(absl::StrCat(
        "At least one buffer must be device-visible for a copy; source_buffer=",
        MemoryTypeString(source->memory_type()),
        ", target_buffer=", MemoryTypeString(target->memory_type())));
  }
  LX_RETURN_IF_ERROR(ValidateAccess(source, MemoryAccess::kRead));
  LX_RETURN_IF_ERROR(ValidateAccess(target, MemoryAccess::kWrite));
  LX_RETURN_IF_ERROR(ValidateUsage(source, BufferUsage::kTransfer));
  LX_RETURN_IF_ERROR(ValidateUsage(target, BufferUsage::kTransfer));
  LX_RETURN_IF_ERROR(ValidateRange(source, source_offset, length));
  LX_RETURN_IF_ERROR(ValidateRange(target, target_offset, length));
  // Copying within one buffer is allowed as long as the ranges stay apart: 8 bytes from offset 0
  // to offset 4 share bytes 4 to 7 and are refused. Both ranges are known to be in bounds by now.
  if (Buffer::DoesOverlap(source, source_offset, length, target, target_offset, length)) {
    return buffer_internal::SameBufferOverlapError();
  }
  return absl::OkStatus();
}

absl::Status DeviceQueue::ValidateDispatch(const DispatchRequest& request) {
  LX_VLOG(3) << "DeviceQueue::Dispatch(?)";
  LX_RETURN_IF_ERROR(ValidateCaps(DeviceQueueCaps::kDispatch));
  // Drivers are compared by address, so another driver of the same name does not match. The
  // executable is dereferenced here and must not be null.
  if (request.executable->driver() != driver_) {
    return absl::InvalidArgumentError(
        "Using a device executable on a driver different than the one it was registered on");
  }
  // Predication is optional; without a buffer its checks are skipped. When present, the buffer is
  // held to the same rules as an input.
  if (Buffer* predicate = request.predication.buffer) {
    LX_RETURN_IF_ERROR(DescribeBinding(
        ValidateCompatibleMemoryType(predicate, MemoryType::kDeviceVisible),
        "predication buffer: ", request.predication));
    LX_RETURN_IF_ERROR(ValidateAccess(predicate, MemoryAccess::kRead));
    LX_RETURN_IF_ERROR(ValidateUsage(predicate, BufferUsage::kDispatch));
  }
  for (const BufferBinding& input : request.inputs) {
    // Only a memory-type failure is extended with the role and binding; access and usage errors
    // below come back as the buffer or queue worded them.
    LX_RETURN_IF_ERROR(DescribeBinding(
        ValidateCompatibleMemoryType(input.buffer, MemoryType::kDeviceVisible),
        "input buffer: ", input));
    LX_RETURN_IF_ERROR(ValidateAccess(input.buffer, MemoryAccess::kRead));
    LX_RETURN_IF_ERROR(ValidateUsage(input.buffer, BufferUsage::kDispatch));
  }
  for (const BufferBinding& output : request.outputs) {
    LX_RETURN_IF_ERROR(DescribeBinding(
        ValidateCompatibleMemoryType(output.buffer, MemoryType::kDeviceVisible),
        "output buffer: ", output));
    LX_RETURN_IF_ERROR(ValidateAccess(output.buffer, MemoryAccess::kWrite));
    LX_RETURN_IF_ERROR(ValidateUsage(output.buffer, BufferUsage::kDispatch));
  }
  for (const BufferBinding& output : request.outputs) {
    for (const BufferBinding& input : request.inputs) {
      // Every output is compared with every input over their whole buffers, so an input that is a
      // subspan of an output is caught although the two are distinct Buffer objects.
      if (Buffer::DoesOverlap(output.buffer, 0, kWholeBuffer, input.buffer, 0, kWholeBuffer)) {
        return absl::InvalidArgumentError(
            "Input and output buffer ranges overlap; I/O buffers must not overlap");
      }
    }
  }
  return absl::OkStatus();
}

}  // namespace quorrel::device::inference
