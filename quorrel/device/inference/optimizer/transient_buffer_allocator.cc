/*
 * Supplies transient buffers in two ways: one deferred buffer per request, or many ranges packed
 * into arenas that grow on demand. An arena is one deferred buffer plus a bitmap with a bit per
 * granule; Reserve marks a free run and returns a subspan of the arena, and Discard clears the run
 * for reuse. Finalize comes after the last Reserve, since it fixes each arena's length at the
 * highest offset ever used. Subspans forward their data and mapping calls to the arena's buffer.
 */
#include "quorrel/device/inference/optimizer/transient_buffer_allocator.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "base/status.h"

namespace quorrel::device::inference {
namespace {

// Whole granules covering `length`; an empty range still takes one.
uint64_t GranuleCount(uint64_t length) {
  // Rounds up: with granules of G bytes, G gives 1, G + 1 gives 2 and 0 gives 0, which is raised
  // to 1. The minimum keeps runs non-empty, so the search can compute position + count - 1 without
  // wrapping below zero.
  const uint64_t granules =
      (length + ArenaBufferAllocator::kGranuleSize - 1) / ArenaBufferAllocator::kGranuleSize;
  return granules == 0 ? 1 : granules;
}

}  // namespace

// Individual allocator.

absl::StatusOr<std::shared_ptr<Buffer>> IndividualBufferAllocator::Reserve(Allocator* allocator,
                                                                           MemoryType memory_type,
                                                                           BufferUsage usage,
                                                                           MemoryAccess access,
                                                                           uint64_t byte_length) {
  // Takes type and usage by pointer and may adjust them, so it has to run before the buffer is
  // built from them.
  LX_RETURN_IF_ERROR(allocator->MakeCompatible(&memory_type, &usage));
  auto buffer =
      std::make_shared<DeferredBuffer>(allocator, memory_type, access, usage, byte_length);
  // Ownership is shared: the caller's value holds the buffer, and this list keeps it for Finalize.
  buffers_.push_back(buffer);
  return std::shared_ptr<Buffer>(std::move(buffer));
}

absl::StatusOr<std::vector<std::shared_ptr<DeferredBuffer>>> IndividualBufferAllocator::Finalize() {
  // Leaves the list empty, so a second call without new reservations returns nothing.
  return std::exchange(buffers_, {});
}

// Arena allocator.

ArenaBufferAllocator::Allocation::Allocation(std::shared_ptr<DeferredBuffer> buffer)
    : buffer_(std::move(buffer)), granules_(kInitialGranules) {}

// The memory type comes from the request that opens the arena; later requests are matched against
// it in IsCompatible.
absl::StatusOr<std::unique_ptr<ArenaBufferAllocator::Allocation>>
ArenaBufferAllocator::Allocation::Create(Allocator* allocator, MemoryType memory_type,
                                         BufferUsage usage, MemoryAccess access,
                                         uint64_t byte_length) {
  (void)usage;
  (void)access;
  (void)byte_length;
  // The arena serves every access and usage; its length is known only at Finalize.
  auto buffer = std::make_shared<DeferredBuffer>(allocator, memory_type,
                                                 MemoryAccess::kRead | MemoryAccess::kWrite,
                                                 BufferUsage::kAll, kWholeBuffer);
  return std::unique_ptr<Allocation>(new Allocation(std::move(buffer)));
}

bool ArenaBufferAllocator::Allocation::IsCompatible(Allocator* allocator, MemoryType memory_type,
                                                    BufferUsage usage, MemoryAccess access) const {
  (void)access;
  // Device-local and other memory stay in separate arenas, in both directions. A request that fell
  // back to host memory thus cannot land in a device arena.
  if (AnyBitSet(memory_type, MemoryType::kDeviceLocal) !=
      AnyBitSet(buffer_->memory_type(), MemoryType::kDeviceLocal)) {
    return false;
  }
  // The arena may come from another allocator, as long as the requesting one can use such a buffer
  // for the wanted usage.
  return allocator->CanUseBufferLike(buffer_->allocated_buffer()->allocator(),
                                     buffer_->memory_type(), buffer_->usage(), usage);
}

// First-fit search over the bitmap. With granules 0, 1 and 3 taken and a request for 2, the first
// clear bit is 2, but bit 3 is set within the run, so the search restarts at 4 and takes 4 and 5.
// It grows the bitmap instead of failing, so it returns true whenever it returns.
bool ArenaBufferAllocator::Allocation::TryReserveRange(uint64_t length, uint64_t* offset,
                                                       uint64_t* out_length) {
  const size_t count = static_cast<size_t>(GranuleCount(length));
  size_t start = 0;
  size_t position = 0;
  while (true) {
    position = granules_.FindFirstClear(start);
    // The npos test comes first because adding count to npos would wrap. Growth adds at least
    // twice the count, so the new tail alone can hold the run: 8 granules and a count of 10 give
    // max(16, 28) = 28. Only bookkeeping grows here.
    if (position == lexora::BitSet::npos || position + count > granules_.size()) {
      granules_.Resize(std::max(granules_.size() * 2, granules_.size() + 2 * count));
      continue;
    }
    // Looks for the last taken granule inside the run. Any run starting at or before it would
    // still contain it, so the search can jump straight past it.
    const size_t last_set = granules_.FindLastSet(position + count - 1);
    if (last_set != lexora::BitSet::npos && last_set >= position) {
      start = last_set + 1;
      continue;
    }
    break;
  }
  granules_.SetRange(position, position + count);
  // Releases do not lower this mark. It ends as the length the arena needs for the ranges that
  // were live at the same time.
  high_water_mark_ = std::max<uint64_t>(high_water_mark_, (position + count) * kGranuleSize);
  reserved_bytes_ += count * kGranuleSize;
  *offset = position * kGranuleSize;
  *out_length = length;
  return true;
}

// Expects the offset and length of an earlier reservation. The unrounded length was handed out, so
// the same rounding here yields the same number of granules.
void ArenaBufferAllocator::Allocation::ReleaseRange(uint64_t offset, uint64_t length) {
  const uint64_t count = GranuleCount(length);
  reserved_bytes_ -= count * kGranuleSize;
  const size_t first = static_cast<size_t>(offset / kGranuleSize);
  granules_.ClearRange(first, std::min(granules_.size(), first + static_cast<size_t>(count)));
}

absl::StatusOr<std::shared_ptr<Buffer>> ArenaBufferAllocator::Reserve(Allocator* allocator,
                                                                      MemoryType memory_type,
                                                                      BufferUsage usage,
                                                                      MemoryAccess access,
                                                                      uint64_t byte_length) {
  Allocation* arena = nullptr;
  uint64_t offset = 0;
  uint64_t length = 0;
  // The first compatible arena in creation order is used, and the search can stop there because
  // the arena grows to fit.
  for (const auto& allocation : allocations_) {
    if (allocation->IsCompatible(allocator, memory_type, usage, access)) {
      arena = allocation.get();
      arena->TryReserveRange(byte_length, &offset, &length);
      break;
    }
  }
  LX_RETURN_IF_ERROR(allocator->MakeCompatible(&memory_type, &usage));
  if (arena == nullptr) {
    LX_ASSIGN_OR_RETURN(std::unique_ptr<Allocation> created,
                        Allocation::Create(allocator, memory_type, usage, access, byte_length));
    // The raw pointer is taken before the move. It stays valid because only ownership passes to
    // the list; the object itself does not move.
    arena = created.get();
    buffers_.push_back(created->buffer());
    allocations_.push_back(std::move(created));
    arena->TryReserveRange(byte_length, &offset, &length);
  }
  return std::shared_ptr<Buffer>(
      std::make_shared<TransientSubspanBuffer>(arena->buffer(), usage, access, offset, length));
}

void ArenaBufferAllocator::Discard(Buffer* buffer) {
  // A subspan's root is the arena's deferred buffer, so comparing roots finds the arena that holds
  // the range.
  Buffer* root = buffer->allocated_buffer();
  for (const auto& allocation : allocations_) {
    if (allocation->buffer().get() == root) {
      allocation->ReleaseRange(buffer->byte_offset(), buffer->byte_length());
      return;
    }
  }
  LX_CHECK(false) << "Allocation for reserved buffer " << static_cast<const void*>(buffer)
                  << " not found; perhaps calling code is using a buffer allocated with "
                     "MemoryType::kTransient?";
}

absl::StatusOr<std::vector<std::shared_ptr<DeferredBuffer>>> ArenaBufferAllocator::Finalize() {
  for (const auto& allocation : allocations_) {
    // Arenas were created with an open length. The high-water mark sets it, so the buffer covers
    // each range handed out, including released ones.
    LX_RETURN_IF_ERROR(allocation->buffer()->GrowByteLength(allocation->high_water_mark()));
    LX_VLOG(2) << "Finalizing transient allocation as deferred "
               << allocation->buffer()->DebugString();
  }
  return std::exchange(buffers_, {});
}

// Ranges of an arena.

TransientSubspanBuffer::TransientSubspanBuffer(std::shared_ptr<Buffer> parent, BufferUsage usage,
                                               MemoryAccess access, uint64_t byte_offset,
                                               uint64_t byte_length)
    : Buffer(parent->allocated_buffer()->allocator(), parent->memory_type(), access, usage,
             parent->allocated_buffer()->allocation_size(), byte_offset, byte_length) {
  // Must precede the move, which empties parent. The raw pointer stays valid because
  // parent_buffer_ keeps the arena's buffer alive as long as this range.
  allocated_buffer_ = parent.get();
  parent_buffer_ = std::move(parent);
}

// As in the calls below, the offset is relative to this range and goes through Bound before it
// reaches the parent, while the length passes unchanged.
absl::Status TransientSubspanBuffer::FillImpl(uint64_t byte_offset, uint64_t byte_length,
                                              ScalarValue value) {
  return parent_buffer_->FillImpl(Bound(byte_offset), byte_length, value);
}

absl::Status TransientSubspanBuffer::ReadDataImpl(uint64_t source_offset, void* data,
                                                  uint64_t data_length) {
  return parent_buffer_->ReadDataImpl(Bound(source_offset), data, data_length);
}

absl::Status TransientSubspanBuffer::WriteDataImpl(uint64_t target_offset, const void* data,
                                                   uint64_t data_length) {
  return parent_buffer_->WriteDataImpl(Bound(target_offset), data, data_length);
}

absl::Status TransientSubspanBuffer::CopyDataImpl(uint64_t target_offset, Buffer* source_buffer,
                                                  uint64_t source_offset, uint64_t data_length) {
  // Only the target offset is translated. The source offset belongs to source_buffer and is passed
  // on as given.
  return parent_buffer_->CopyDataImpl(Bound(target_offset), source_buffer, source_offset,
                                      data_length);
}

absl::Status TransientSubspanBuffer::MapMemoryImpl(MappingMode mapping_mode,
                                                   MemoryAccess memory_access,
                                                   uint64_t local_byte_offset,
                                                   uint64_t local_byte_length, void** out_data) {
  return parent_buffer_->MapMemoryImpl(mapping_mode, memory_access, Bound(local_byte_offset),
                                       local_byte_length, out_data);
}

absl::Status TransientSubspanBuffer::UnmapMemoryImpl(uint64_t local_byte_offset,
                                                     uint64_t local_byte_length, void* data) {
  // Uses the same translation as mapping, so a local offset that was mapped names the same parent
  // bytes when it is unmapped.
  return parent_buffer_->UnmapMemoryImpl(Bound(local_byte_offset), local_byte_length, data);
}

absl::Status TransientSubspanBuffer::InvalidateMappedMemoryImpl(uint64_t local_byte_offset,
                                                                uint64_t local_byte_length) {
  return parent_buffer_->InvalidateMappedMemoryImpl(Bound(local_byte_offset), local_byte_length);
}

absl::Status TransientSubspanBuffer::FlushMappedMemoryImpl(uint64_t local_byte_offset,
                                                           uint64_t local_byte_length) {
  return parent_buffer_->FlushMappedMemoryImpl(Bound(local_byte_offset), local_byte_length);
}

}  // namespace quorrel::device::inference
