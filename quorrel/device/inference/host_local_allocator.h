// The device allocator of host-local drivers: heap memory the device can see.
#ifndef QUORREL_DEVICE_INFERENCE_HOST_LOCAL_ALLOCATOR_H_
#define QUORREL_DEVICE_INFERENCE_HOST_LOCAL_ALLOCATOR_H_

#include <cstddef>
#include <memory>

#include "quorrel/device/inference/allocator.h"

namespace quorrel::device::inference {

// Allocates device-visible buffers on the C heap and makes them host-visible and
// mappable. It cannot wrap memory it does not own. No state; thread-safe.
class HostLocalAllocator final : public Allocator {
 public:
  HostLocalAllocator() = default;

  using Allocator::AllocateCopy;

  bool CanUseBufferLike(Allocator* source_allocator, MemoryType memory_type,
                        BufferUsage buffer_usage, BufferUsage intended_usage) const override;
  bool CanAllocate(MemoryType memory_type, BufferUsage buffer_usage,
                   size_t allocation_size) const override;
  absl::Status MakeCompatible(MemoryType* memory_type, BufferUsage* buffer_usage) const override;
  absl::StatusOr<std::shared_ptr<Buffer>> Allocate(MemoryType memory_type,
                                                   BufferUsage buffer_usage,
                                                   size_t allocation_size) override;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_HOST_LOCAL_ALLOCATOR_H_
