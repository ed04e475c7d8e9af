#include "quorrel/device/inference/host_local_allocator.h"

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "quorrel/device/inference/host_buffer.h"

namespace quorrel::device::inference {

bool HostLocalAllocator::CanUseBufferLike(Allocator*, MemoryType memory_type,
                                          BufferUsage buffer_usage,
                                          BufferUsage intended_usage) const {
  if (!AnyBitSet(memory_type, MemoryType::kDeviceVisible)) return false;
  if (!AnyBitSet(memory_type, MemoryType::kHostVisible) &&
      AnyBitSet(intended_usage, BufferUsage::kMapping)) {
    return false;
  }
  if (AnyBitSet(intended_usage, BufferUsage::kDispatch)) {
    return AnyBitSet(buffer_usage, BufferUsage::kDispatch);
  }
  return true;
}

bool HostLocalAllocator::CanAllocate(MemoryType memory_type, BufferUsage, size_t) const {
  return AnyBitSet(memory_type, MemoryType::kDeviceVisible);
}

absl::Status HostLocalAllocator::MakeCompatible(MemoryType* memory_type,
                                                BufferUsage* buffer_usage) const {
  *memory_type |= MemoryType::kHostVisible;
  *buffer_usage |= BufferUsage::kTransfer | BufferUsage::kMapping;
  return absl::OkStatus();
}

absl::StatusOr<std::shared_ptr<Buffer>> HostLocalAllocator::Allocate(MemoryType memory_type,
                                                                     BufferUsage buffer_usage,
                                                                     size_t allocation_size) {
  if (!CanAllocate(memory_type, buffer_usage, allocation_size)) {
    return LX_STATUS_BUILDER(
        AllocationNotSupportedError(memory_type, buffer_usage, allocation_size));
  }
  LX_RETURN_IF_ERROR(MakeCompatible(&memory_type, &buffer_usage));
  return HostBuffer::CreateZeroed(this, memory_type, buffer_usage, allocation_size);
}

}  // namespace quorrel::device::inference
