// The device allocator of host-local drivers: heap memory the device can see.
#ifndef QUORREL_DEVICE_INFERENCE_HOST_LOCAL_ALLOCATOR_H_
#define QUORREL_DEVICE_INFERENCE_HOST_LOCAL_ALLOCATOR_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/synchronization/mutex.h"
#include "quorrel/device/inference/allocator.h"

namespace quorrel::device::inference {

// Allocates device-visible buffers on the C heap and makes them host-visible and
// mappable. It cannot wrap memory it does not own. Thread-safe.
//
// Transient memory (what one flush of a command buffer needs and drops when its fence
// signals) is asked for again at every step in the same sizes: the heap blocks of freed
// transient buffers are kept for the next request of that size instead of going back to
// the heap, whose fresh pages would fault in again and start cold in the cache. A reused
// block is zeroed like a new one, so nothing of an earlier step shows through.
class HostLocalAllocator final : public Allocator {
 public:
  // At most this many freed transient blocks, and this many bytes in them, are kept.
  static constexpr size_t kMaxPooledBlocks = 8;
  static constexpr uint64_t kMaxPooledBytes = uint64_t{32} << 20;

  HostLocalAllocator();

  using Allocator::AllocateCopy;

  bool CanUseBufferLike(Allocator* source_allocator, MemoryType memory_type,
                        BufferUsage buffer_usage, BufferUsage intended_usage) const override;
  bool CanAllocate(MemoryType memory_type, BufferUsage buffer_usage,
                   size_t allocation_size) const override;
  absl::Status MakeCompatible(MemoryType* memory_type, BufferUsage* buffer_usage) const override;
  absl::StatusOr<std::shared_ptr<Buffer>> Allocate(MemoryType memory_type,
                                                   BufferUsage buffer_usage,
                                                   size_t allocation_size) override;

  // Freed transient blocks kept for reuse now.
  size_t pooled_block_count() const;

  // Shared with the buffers handed out, so that one outliving the allocator still
  // finds where its block goes.
  class TransientPool;

 private:
  std::shared_ptr<TransientPool> transient_pool_;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_HOST_LOCAL_ALLOCATOR_H_
