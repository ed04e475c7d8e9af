// A buffer over ordinary host memory: the only storage-owning buffer.
#ifndef QUORREL_DEVICE_INFERENCE_HOST_BUFFER_H_
#define QUORREL_DEVICE_INFERENCE_HOST_BUFFER_H_

#include <cstdint>
#include <memory>

#include "absl/status/statusor.h"
#include "quorrel/device/inference/buffer.h"

namespace quorrel::device::inference {

// Its byte offset is 0 and its byte length its allocation size. When it owns its data
// the data came from the C heap and is freed with the buffer.
class HostBuffer : public Buffer {
 public:
  HostBuffer(Allocator* allocator, MemoryType memory_type, MemoryAccess allowed_access,
             BufferUsage usage, uint64_t allocation_size, void* data, bool owns_data);
  ~HostBuffer() override;

  // Heap blocks are this much longer than the buffers over them.
  static constexpr uint64_t kAllocationPadding = 16;

  // A new owning buffer over a zero-filled heap block of allocation_size + 16 bytes, with
  // access kAll. ResourceExhausted when the heap refuses.
  static absl::StatusOr<std::shared_ptr<Buffer>> CreateZeroed(Allocator* allocator,
                                                              MemoryType memory_type,
                                                              BufferUsage usage,
                                                              uint64_t allocation_size);

  virtual absl::StatusOr<uint8_t*> GetDataPtr();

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

 private:
  uint8_t* data_;
  bool owns_data_;
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_HOST_BUFFER_H_
