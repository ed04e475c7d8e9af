// Planners of transient buffers: during compilation every intermediate value gets a byte
// range of a `DeferredBuffer`, whose memory is bound only when the block is evaluated.
//
// `IndividualBufferAllocator` gives every value a deferred buffer of its own.
// `ArenaBufferAllocator` packs values into a few shared arenas first-fit in 256-byte
// granules and reuses the granules of values whose last use has passed, so that a
// block's peak transient memory stays near the largest set of values live at once.
//
// An allocator lives for one run of the transient allocation pass; only the deferred
// buffers and the ranges cut from them outlive it. Thread safety: none.
#ifndef QUORREL_DEVICE_INFERENCE_OPTIMIZER_TRANSIENT_BUFFER_ALLOCATOR_H_
#define QUORREL_DEVICE_INFERENCE_OPTIMIZER_TRANSIENT_BUFFER_ALLOCATOR_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/bit_set.h"
#include "quorrel/device/inference/buffer.h"
#include "quorrel/device/inference/deferred_buffer.h"

namespace quorrel::device::inference {

class TransientBufferAllocator {
 public:
  virtual ~TransientBufferAllocator() = default;

  // A buffer of `byte_length` bytes whose memory `allocator` will provide.
  virtual absl::StatusOr<std::shared_ptr<Buffer>> Reserve(Allocator* allocator,
                                                          MemoryType memory_type, BufferUsage usage,
                                                          MemoryAccess access,
                                                          uint64_t byte_length) = 0;
  // The buffer's bytes may serve later reservations. REQUIRES: made by Reserve here.
  virtual void Discard(Buffer* buffer) = 0;
  // Fixes the sizes and hands over the deferred buffers (the allocator keeps none).
  virtual absl::StatusOr<std::vector<std::shared_ptr<DeferredBuffer>>> Finalize() = 0;
};

class IndividualBufferAllocator : public TransientBufferAllocator {
 public:
  absl::StatusOr<std::shared_ptr<Buffer>> Reserve(Allocator* allocator, MemoryType memory_type,
                                                  BufferUsage usage, MemoryAccess access,
                                                  uint64_t byte_length) override;
  void Discard(Buffer*) override {}
  absl::StatusOr<std::vector<std::shared_ptr<DeferredBuffer>>> Finalize() override;

 private:
  std::vector<std::shared_ptr<DeferredBuffer>> buffers_;
};

class ArenaBufferAllocator : public TransientBufferAllocator {
 public:
  static constexpr uint64_t kGranuleSize = 256;
  // A new arena's granule map covers 128 KiB.
  static constexpr size_t kInitialGranules = 512;

  // One arena: a deferred buffer of unknown length and the map of its reserved granules.
  class Allocation {
   public:
    static absl::StatusOr<std::unique_ptr<Allocation>> Create(Allocator* allocator,
                                                              MemoryType memory_type,
                                                              BufferUsage usage,
                                                              MemoryAccess access,
                                                              uint64_t byte_length);

    // Both or neither memory type are device-local, and `allocator` can use this arena's
    // memory for `usage`. The access plays no part.
    bool IsCompatible(Allocator* allocator, MemoryType memory_type, BufferUsage usage,
                      MemoryAccess access) const;
    // First fit; grows the map as needed, so it always succeeds. `*out_length` is the
    // requested length (the granules reserved are whole).
    bool TryReserveRange(uint64_t length, uint64_t* offset, uint64_t* out_length);
    // Frees the granules of [offset, offset + length).
    void ReleaseRange(uint64_t offset, uint64_t length);

    const std::shared_ptr<DeferredBuffer>& buffer() const { return buffer_; }
    uint64_t high_water_mark() const { return high_water_mark_; }
    uint64_t reserved_bytes() const { return reserved_bytes_; }
    const lexora::BitSet& granules() const { return granules_; }

   private:
    explicit Allocation(std::shared_ptr<DeferredBuffer> buffer);

    std::shared_ptr<DeferredBuffer> buffer_;
    uint64_t high_water_mark_ = 0;  // end of the highest granule ever reserved
    uint64_t reserved_bytes_ = 0;   // granules reserved now, in bytes
    lexora::BitSet granules_;       // set: reserved
  };

  absl::StatusOr<std::shared_ptr<Buffer>> Reserve(Allocator* allocator, MemoryType memory_type,
                                                  BufferUsage usage, MemoryAccess access,
                                                  uint64_t byte_length) override;
  // Check failure for a buffer that belongs to no arena of this allocator.
  void Discard(Buffer* buffer) override;
  absl::StatusOr<std::vector<std::shared_ptr<DeferredBuffer>>> Finalize() override;

  const std::vector<std::unique_ptr<Allocation>>& allocations() const { return allocations_; }

 private:
  std::vector<std::unique_ptr<Allocation>> allocations_;
  std::vector<std::shared_ptr<DeferredBuffer>> buffers_;
};

// One reserved range of an arena. Its operations pass through to the arena's deferred
// buffer, which it keeps alive.
class TransientSubspanBuffer final : public Buffer {
 public:
  TransientSubspanBuffer(std::shared_ptr<Buffer> parent, BufferUsage usage, MemoryAccess access,
                         uint64_t byte_offset, uint64_t byte_length);

 protected:
  absl::Status FillImpl(uint64_t byte_offset, uint64_t byte_length, ScalarValue value) override;
  absl::Status ReadDataImpl(uint64_t source_offset, void* data, uint64_t data_length) override;
  absl::Status WriteDataImpl(uint64_t target_offset, const void* data,
                             uint64_t data_length) override;
  absl::Status CopyDataImpl(uint64_t target_offset, Buffer* source_buffer, uint64_t source_offset,
                            uint64_t data_length) override;
  absl::Status MapMemoryImpl(MappingMode mapping_mode, MemoryAccess memory_access,
                             uint64_t local_byte_offset, uint64_t local_byte_length,
                             void** out_data) override;
  absl::Status UnmapMemoryImpl(uint64_t local_byte_offset, uint64_t local_byte_length,
                               void* data) override;
  absl::Status InvalidateMappedMemoryImpl(uint64_t local_byte_offset,
                                          uint64_t local_byte_length) override;
  absl::Status FlushMappedMemoryImpl(uint64_t local_byte_offset,
                                     uint64_t local_byte_length) override;

 private:
  // Offsets within the arena become offsets within what the arena is bound to.
  uint64_t Bound(uint64_t offset) const { return offset + parent_buffer_->byte_offset(); }
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_OPTIMIZER_TRANSIENT_BUFFER_ALLOCATOR_H_
