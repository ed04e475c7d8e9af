// Transient buffers: described before their storage exists, bound to an allocation just
// before use and unbound afterwards.
#ifndef QUORREL_DEVICE_INFERENCE_DEFERRED_BUFFER_H_
#define QUORREL_DEVICE_INFERENCE_DEFERRED_BUFFER_H_

#include <cstdint>
#include <memory>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "quorrel/device/inference/buffer.h"

namespace quorrel::device::inference {

// Unbound, it is its own allocated buffer with allocation size 0 and every data
// operation fails after the base validation; bound, it forwards every implementation
// operation to the allocation, which it keeps alive. Its byte length is the minimum
// length of the allocation range (kWholeBuffer: not set yet).
//
// Thread safety: none; planning, binding and resetting happen on the thread that plans
// and evaluates the command buffer, never while a queue works on the buffer.
class DeferredBuffer final : public Buffer {
 public:
  DeferredBuffer(Allocator* allocator, MemoryType memory_type, MemoryAccess allowed_access,
                 BufferUsage usage, uint64_t byte_length);

  // Raises the minimum length; only while unbound, never shrinking.
  absl::Status GrowByteLength(uint64_t new_length);
  // Binds a range of `allocation` at least as long as the minimum length. A bound buffer
  // is simply rebound.
  absl::Status BindAllocation(std::shared_ptr<Buffer> allocation, uint64_t byte_offset,
                              uint64_t byte_length);
  void ResetAllocation();
  // The bound allocation; FailedPrecondition while unbound.
  absl::StatusOr<Buffer*> ResolveAllocation() const;

  bool is_bound() const { return parent_buffer_ != nullptr; }

 protected:
  absl::Status FillImpl(uint64_t byte_offset, uint64_t byte_length, ScalarValue value) override;
  absl::Status ReadDataImpl(uint64_t source_offset, void* data, uint64_t data_length) override;
  absl::Status WriteDataImpl(uint64_t target_offset, const void* data,
                             uint64_t data_length) override;
  absl::Status CopyDataImpl(uint64_t target_offset, Buffer* source_buffer,
                            uint64_t source_offset, uint64_t data_length) override;
  absl::Status MapMemoryImpl(MappingMode mapping_mode, MemoryAccess memory_access,
                             uint64_t local_byte_offset, uint64_t local_byte_length,
                             void** out_data) override;
  absl::Status UnmapMemoryImpl(uint64_t local_byte_offset, uint64_t local_byte_length,
                               void* data) override;
  absl::Status InvalidateMappedMemoryImpl(uint64_t local_byte_offset,
                                          uint64_t local_byte_length) override;
  absl::Status FlushMappedMemoryImpl(uint64_t local_byte_offset,
                                     uint64_t local_byte_length) override;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_DEFERRED_BUFFER_H_
