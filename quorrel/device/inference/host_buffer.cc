/*
 * Implements buffer operations as plain memory functions on one contiguous host block. Offsets
 * passed to the Impl methods are added to data_ directly, so they and the lengths must already lie
 * within the storage. Mapping hands out a pointer into that same block, which is why unmapping,
 * invalidating and flushing have nothing to do. The block is either owned and freed here, or
 * merely borrowed from whoever constructed the buffer.
 */
#include "quorrel/device/inference/host_buffer.h"

#include <cstdlib>
#include <cstring>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"

namespace quorrel::device::inference {
namespace {

// Needs a length that is a multiple of sizeof(T), since each round writes a full element. Going
// through memcpy keeps this valid when the target or the value is not aligned for T.
template <typename T>
void FillElements(uint8_t* target, uint64_t length, const uint8_t* value) {
  T element;
  std::memcpy(&element, value, sizeof(T));
  for (uint64_t i = 0; i < length; i += sizeof(T)) std::memcpy(target + i, &element, sizeof(T));
}

}  // namespace

HostBuffer::HostBuffer(Allocator* allocator, MemoryType memory_type, MemoryAccess allowed_access,
                       BufferUsage usage, uint64_t allocation_size, void* data, bool owns_data)
    : Buffer(allocator, memory_type, allowed_access, usage, allocation_size, 0, allocation_size),
      data_(static_cast<uint8_t*>(data)),
      owns_data_(owns_data) {}

HostBuffer::~HostBuffer() {
  // Only a block from the C heap may be passed in as owned, because it is released with free.
  if (owns_data_) std::free(data_);
}

absl::StatusOr<std::shared_ptr<Buffer>> HostBuffer::CreateZeroed(Allocator* allocator,
                                                                 MemoryType memory_type,
                                                                 BufferUsage usage,
                                                                 uint64_t allocation_size) {
  void* block = nullptr;
  // Guards the addition below from wrapping round to a tiny block. An oversized request leaves
  // block null and takes the same error path as a refusing heap.
  if (allocation_size <= SIZE_MAX - kAllocationPadding) {
    // The padding makes even a zero-size request ask for 16 bytes, so a null result means failure.
    block = std::calloc(allocation_size + kAllocationPadding, 1);
  }
  if (block == nullptr) {
    return absl::ResourceExhaustedError(
        absl::StrCat("Failed to malloc ", allocation_size, " bytes"));
  }
  return std::shared_ptr<Buffer>(std::make_shared<HostBuffer>(
      allocator, memory_type, MemoryAccess::kAll, usage, allocation_size, block, true));
}

absl::StatusOr<uint8_t*> HostBuffer::GetDataPtr() { return data_; }

absl::Status HostBuffer::FillImpl(uint64_t byte_offset, uint64_t byte_length,
                                  ScalarValue value) {
  const auto bytes = value.GetSpan();
  uint8_t* target = data_ + byte_offset;
  // The width of the scalar picks the pattern: one, two or four bytes are repeated over the range,
  // and any other width is rejected before anything is written.
  switch (bytes.size()) {
    case 1:
      std::memset(target, bytes[0], byte_length);
      return absl::OkStatus();
    case 2:
      FillElements<uint16_t>(target, byte_length, bytes.data());
      return absl::OkStatus();
    case 4:
      FillElements<uint32_t>(target, byte_length, bytes.data());
      return absl::OkStatus();
    default:
      return absl::InvalidArgumentError(
          absl::StrCat("Unsupported scalar data size: ", bytes.size()));
  }
}

absl::Status HostBuffer::ReadDataImpl(uint64_t source_offset, void* data,
                                      uint64_t data_length) {
  std::memcpy(data, data_ + source_offset, data_length);
  return absl::OkStatus();
}

absl::Status HostBuffer::WriteDataImpl(uint64_t target_offset, const void* data,
                                       uint64_t data_length) {
  std::memcpy(data_ + target_offset, data, data_length);
  return absl::OkStatus();
}

absl::Status HostBuffer::CopyDataImpl(uint64_t target_offset, Buffer* source_buffer,
                                      uint64_t source_offset, uint64_t data_length) {
  // Reading through a mapping lets the source be another kind of buffer. The mapping object lives
  // until the function returns, so the pointer stays valid during the copy.
  LX_ASSIGN_OR_RETURN(
      auto source_data,
      source_buffer->MapMemory<unsigned char>(MemoryAccess::kRead, source_offset, data_length));
  LX_CHECK(data_length == source_data.size());
  // Distinct buffer objects over one storage may overlap: copy as if read first.
  std::memmove(data_ + target_offset, source_data.data(), data_length);
  return absl::OkStatus();
}

// No copy is made, so writes through the pointer change the buffer at once.
absl::Status HostBuffer::MapMemoryImpl(MappingMode, MemoryAccess, uint64_t local_byte_offset,
                                       uint64_t, void** out_data) {
  *out_data = data_ + local_byte_offset;
  return absl::OkStatus();
}

absl::Status HostBuffer::UnmapMemoryImpl(uint64_t, uint64_t, void*) { return absl::OkStatus(); }

absl::Status HostBuffer::InvalidateMappedMemoryImpl(uint64_t, uint64_t) {
  return absl::OkStatus();
}

absl::Status HostBuffer::FlushMappedMemoryImpl(uint64_t, uint64_t) { return absl::OkStatus(); }

}  // namespace quorrel::device::inference
