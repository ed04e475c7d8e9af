/*
 * Serves device-visible host buffers along two paths. Ordinary requests get a buffer that owns a
 * fresh heap block, while transient ones take a block from a bounded pool and return it when the
 * buffer is destroyed. The pool is held jointly by the allocator and its transient buffers, and a
 * mutex guards its list and byte count. Both paths widen the requested memory type and usage first
 * and deliver zeroed memory.
 */
#include "quorrel/device/inference/host_local_allocator.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "quorrel/device/inference/host_buffer.h"

namespace quorrel::device::inference {

class HostLocalAllocator::TransientPool {
 public:
  // A zeroed block of exactly `size` usable bytes (plus the heap padding every host
  // buffer has), reused when one is kept; null when the heap refuses.
  void* Take(uint64_t size) {
    void* block = nullptr;
    {
      absl::MutexLock lock(&mutex_);
      for (auto it = blocks_.begin(); it != blocks_.end(); ++it) {
        // Only an exact match will do, since size is also the length later zeroed and the size the
        // buffer reports when giving the block back.
        if (it->size != size) continue;
        block = it->data;
        pooled_bytes_ -= it->size;
        blocks_.erase(it);
        break;
      }
    }
    if (block != nullptr) {
      // Clearing can run outside the lock because the block has left the list and belongs to this
      // caller alone. The padding is cleared too, as calloc does for a new block.
      std::memset(block, 0, size + HostBuffer::kAllocationPadding);
      return block;
    }
    if (size > SIZE_MAX - HostBuffer::kAllocationPadding) return nullptr;
    return std::calloc(size + HostBuffer::kAllocationPadding, 1);
  }

  // Takes ownership of the block, which must come from Take with this same size: it is either kept
  // or freed.
  void Give(void* block, uint64_t size) {
    {
      absl::MutexLock lock(&mutex_);
      // Subtracting cannot wrap, as pooled_bytes_ never exceeds the limit. With 30 MiB of 32 kept,
      // a 4 MiB block fails the test 4 <= 2 and is freed.
      if (blocks_.size() < kMaxPooledBlocks && size <= kMaxPooledBytes - pooled_bytes_) {
        blocks_.push_back({block, size});
        pooled_bytes_ += size;
        return;
      }
    }
    std::free(block);
  }

  size_t block_count() const {
    absl::MutexLock lock(&mutex_);
    return blocks_.size();
  }

  // Runs once the allocator and all its transient buffers have let go, so no lock is needed.
  ~TransientPool() {
    for (const Block& block : blocks_) std::free(block.data);
  }

 private:
  struct Block {
    void* data;
    uint64_t size;
  };

  mutable absl::Mutex mutex_;
  std::vector<Block> blocks_ ABSL_GUARDED_BY(mutex_);
  // Sum of the sizes in blocks_, without padding; it must change together with the list.
  uint64_t pooled_bytes_ ABSL_GUARDED_BY(mutex_) = 0;
};

namespace {

// Hands its block back to the pool instead of freeing it.
class PooledHostBuffer final : public HostBuffer {
 public:
  PooledHostBuffer(Allocator* allocator, MemoryType memory_type, BufferUsage usage,
                   uint64_t allocation_size, void* data,
                   std::shared_ptr<HostLocalAllocator::TransientPool> pool)
      : HostBuffer(allocator, memory_type, MemoryAccess::kAll, usage, allocation_size, data,
                   /*owns_data=*/false),
        data_(data),
        pool_(std::move(pool)) {}
  // The base class was told it does not own the data, so the block is released just once, here. It
  // may be reused as soon as Give returns, so nothing may touch it afterwards.
  ~PooledHostBuffer() override { pool_->Give(data_, allocation_size()); }

 private:
  void* data_;
  std::shared_ptr<HostLocalAllocator::TransientPool> pool_;
};

}  // namespace

HostLocalAllocator::HostLocalAllocator() : transient_pool_(std::make_shared<TransientPool>()) {}

size_t HostLocalAllocator::pooled_block_count() const { return transient_pool_->block_count(); }

bool HostLocalAllocator::CanUseBufferLike(Allocator*, MemoryType memory_type,
                                          BufferUsage buffer_usage,
                                          BufferUsage intended_usage) const {
  if (!AnyBitSet(memory_type, MemoryType::kDeviceVisible)) return false;
  // Mapping needs memory the host can see, and dispatch below needs a buffer created for it; other
  // intended uses pass.
  if (!AnyBitSet(memory_type, MemoryType::kHostVisible) &&
      AnyBitSet(intended_usage, BufferUsage::kMapping)) {
    return false;
  }
  if (AnyBitSet(intended_usage, BufferUsage::kDispatch)) {
    return AnyBitSet(buffer_usage, BufferUsage::kDispatch);
  }
  return true;
}

// The size is not considered here; a request too large fails in Allocate instead.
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
  // Comes after the check, which judges the caller's own request; the buffer then records the
  // widened type and usage.
  LX_RETURN_IF_ERROR(MakeCompatible(&memory_type, &buffer_usage));
  if (!AnyBitSet(memory_type, MemoryType::kTransient)) {
    return HostBuffer::CreateZeroed(this, memory_type, buffer_usage, allocation_size);
  }
  void* block = transient_pool_->Take(allocation_size);
  if (block == nullptr) {
    return absl::ResourceExhaustedError(
        absl::StrCat("Failed to malloc ", allocation_size, " bytes"));
  }
  return std::shared_ptr<Buffer>(std::make_shared<PooledHostBuffer>(
      this, memory_type, buffer_usage, allocation_size, block, transient_pool_));
}

}  // namespace quorrel::device::inference
