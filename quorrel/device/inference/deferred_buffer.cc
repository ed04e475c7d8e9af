/*
 * Implements a buffer whose storage is supplied later. Callers may first raise the minimum length,
 * then bind an allocation, run data operations and reset. parent_buffer_ is the single sign of
 * being bound: growing needs it empty, while each data operation resolves it at call time and
 * hands its arguments to the same operation of the allocation.
 */
#include "quorrel/device/inference/deferred_buffer.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "base/status.h"

namespace quorrel::device::inference {

DeferredBuffer::DeferredBuffer(Allocator* allocator, MemoryType memory_type,
                               MemoryAccess allowed_access, BufferUsage usage,
                               uint64_t byte_length)
    : Buffer(allocator, memory_type, allowed_access, usage, /*allocation_size=*/0,
             /*byte_offset=*/0, byte_length) {}

absl::Status DeferredBuffer::GrowByteLength(uint64_t new_length) {
  // The bound range was checked against the current minimum, so raising it now could leave the
  // binding too short.
  if (is_bound()) {
    return LX_STATUS_BUILDER(absl::FailedPreconditionError(
        "Attempting to set min allocation size while bound to an allocation"));
  }
  // kWholeBuffer marks a length not set yet, so the first call is accepted whatever its value.
  // After that, with a minimum of 64, 64 and 128 pass and 32 is refused.
  if (byte_length_ == kWholeBuffer || new_length >= byte_length_) {
    byte_length_ = new_length;
    return absl::OkStatus();
  }
  return LX_STATUS_BUILDER(absl::InvalidArgumentError(
      absl::StrCat("Attempting to shrink a buffer to ", new_length,
                   " when it has a minimum size of ", byte_length_)));
}

absl::Status DeferredBuffer::BindAllocation(std::shared_ptr<Buffer> allocation,
                                            uint64_t byte_offset, uint64_t byte_length) {
  // This and the range checks below come before any member changes, so a failed bind leaves an
  // earlier binding in place.
  if (!allocator_->CanUseBuffer(allocation.get(), usage_)) {
    return LX_STATUS_BUILDER(absl::InvalidArgumentError(
        "Allocation is not compatible with the allocator specified for the deferred buffer"));
  }
  uint64_t offset = 0;
  uint64_t length = 0;
  LX_RETURN_IF_ERROR(
      CalculateRange(0, allocation->byte_length(), byte_offset, byte_length, &offset, &length));
  // Compares the length worked out by CalculateRange, not the requested one. With a minimum of 64,
  // a 32-byte range at offset 16 is refused and reported as "16-47 (32b)".
  if (length < byte_length_) {
    return LX_STATUS_BUILDER(absl::OutOfRangeError(absl::StrCat(
        "Allocation range is too small; min_allocation_size=", byte_length_,
        " but the range of ", byte_offset, "-", byte_offset + length - 1, " (", length,
        "b) is too small")));
  }
  // The raw pointer must be read before the move on the next line empties `allocation`. The moved
  // reference is what keeps the pointer valid.
  allocated_buffer_ = allocation.get();
  parent_buffer_ = std::move(allocation);
  byte_offset_ = byte_offset;
  return absl::OkStatus();
}

void DeferredBuffer::ResetAllocation() {
  // Pointing back to itself before dropping the reference avoids a dangling pointer if that was
  // the last one. byte_length_ stays, so the minimum still applies to the next binding.
  allocated_buffer_ = this;
  parent_buffer_.reset();
  byte_offset_ = 0;
}

absl::StatusOr<Buffer*> DeferredBuffer::ResolveAllocation() const {
  if (!is_bound()) {
    return absl::FailedPreconditionError(absl::StrCat(
        "Attempting to use a transient buffer prior to allocation: ", DebugString()));
  }
  // Borrowed pointer: the binding holds the reference, so do not keep it past a reset or rebind.
  return parent_buffer_.get();
}

absl::Status DeferredBuffer::FillImpl(uint64_t byte_offset, uint64_t byte_length,
                                      ScalarValue value) {
  LX_ASSIGN_OR_RETURN(Buffer * allocation, ResolveAllocation());
  // Calls the allocation's implementation method directly, with the offset unchanged; byte_offset_
  // is not added here. The other operations below forward in the same way.
  return allocation->FillImpl(byte_offset, byte_length, value);
}

absl::Status DeferredBuffer::ReadDataImpl(uint64_t source_offset, void* data,
                                          uint64_t data_length) {
  LX_ASSIGN_OR_RETURN(Buffer * allocation, ResolveAllocation());
  return allocation->ReadDataImpl(source_offset, data, data_length);
}

absl::Status DeferredBuffer::WriteDataImpl(uint64_t target_offset, const void* data,
                                           uint64_t data_length) {
  LX_ASSIGN_OR_RETURN(Buffer * allocation, ResolveAllocation());
  return allocation->WriteDataImpl(target_offset, data, data_length);
}

absl::Status DeferredBuffer::CopyDataImpl(uint64_t target_offset, Buffer* source_buffer,
                                          uint64_t source_offset, uint64_t data_length) {
  // Only the target is resolved here; source_buffer is passed on as it came.
  LX_ASSIGN_OR_RETURN(Buffer * allocation, ResolveAllocation());
  return allocation->CopyDataImpl(target_offset, source_buffer, source_offset, data_length);
}

absl::Status DeferredBuffer::MapMemoryImpl(MappingMode mapping_mode, MemoryAccess memory_access,
                                           uint64_t local_byte_offset,
                                           uint64_t local_byte_length, void** out_data) {
  LX_ASSIGN_OR_RETURN(Buffer * allocation, ResolveAllocation());
  return allocation->MapMemoryImpl(mapping_mode, memory_access, local_byte_offset,
                                   local_byte_length, out_data);
}

absl::Status DeferredBuffer::UnmapMemoryImpl(uint64_t local_byte_offset,
                                             uint64_t local_byte_length, void* data) {
  // Resolved anew, not remembered from the mapping call, so the binding must not change between
  // mapping and unmapping; otherwise the unmap would reach a different allocation. The same holds
  // for invalidating and flushing.
  LX_ASSIGN_OR_RETURN(Buffer * allocation, ResolveAllocation());
  return allocation->UnmapMemoryImpl(local_byte_offset, local_byte_length, data);
}

absl::Status DeferredBuffer::InvalidateMappedMemoryImpl(uint64_t local_byte_offset,
                                                        uint64_t local_byte_length) {
  LX_ASSIGN_OR_RETURN(Buffer * allocation, ResolveAllocation());
  return allocation->InvalidateMappedMemoryImpl(local_byte_offset, local_byte_length);
}

absl::Status DeferredBuffer::FlushMappedMemoryImpl(uint64_t local_byte_offset,
                                                   uint64_t local_byte_length) {
  LX_ASSIGN_OR_RETURN(Buffer * allocation, ResolveAllocation());
  return allocation->FlushMappedMemoryImpl(local_byte_offset, local_byte_length);
}

}  // namespace quorrel::device::inference
