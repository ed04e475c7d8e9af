// Buffers: ranges of bytes that a device or the host works on.
//
// Buffers form short chains. A storage-owning buffer (`HostBuffer`) is its own allocated
// buffer; a subspan points to the buffer it was cut from, a bound transient buffer
// (`DeferredBuffer`) to its allocation. Byte offsets count from the start of the storage
// at the end of the chain. The base class validates every data operation (memory type,
// access, usage, range) before it calls the implementation operation of the concrete
// buffer with an absolute offset.
//
// Buffers exist only under shared ownership (`std::shared_ptr`); a subspan or a mapping
// keeps its parent alive.
//
// Thread safety: no lock. The description may be read on any thread; data operations on
// overlapping ranges must be ordered by the caller.
#ifndef QUORREL_DEVICE_INFERENCE_BUFFER_H_
#define QUORREL_DEVICE_INFERENCE_BUFFER_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "base/status.h"
#include "quorrel/device/inference/allocator.h"
#include "quorrel/device/inference/resource.h"
#include "quorrel/device/inference/scalar_value.h"

namespace quorrel::device::inference {

// As a length: from the offset to the end of the buffer.
inline constexpr uint64_t kWholeBuffer = ~uint64_t{0};

template <typename T>
class MappedMemory;

class Buffer : public Resource, public std::enable_shared_from_this<Buffer> {
 public:
  // Passed through unchanged to MapMemoryImpl; no buffer here reads it.
  enum class MappingMode : uint32_t { kScoped = 0 };

  enum class Overlap { kDisjoint = 0, kPartial = 1, kComplete = 2 };

  Buffer(Allocator* allocator, MemoryType memory_type, MemoryAccess allowed_access,
         BufferUsage usage, uint64_t allocation_size, uint64_t byte_offset,
         uint64_t byte_length);
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() override;

  // Conveniences over the process-wide host-local allocator.
  static absl::StatusOr<std::shared_ptr<Buffer>> Allocate(MemoryType memory_type,
                                                          BufferUsage buffer_usage,
                                                          size_t allocation_size);
  static absl::StatusOr<std::shared_ptr<Buffer>> AllocateCopy(BufferUsage buffer_usage,
                                                              const void* data,
                                                              size_t data_length);
  static absl::StatusOr<std::shared_ptr<Buffer>> AllocateCopy(BufferUsage buffer_usage,
                                                              MemoryAccess allowed_access,
                                                              const void* data,
                                                              size_t data_length);
  static absl::StatusOr<std::shared_ptr<Buffer>> Wrap(MemoryType memory_type,
                                                      BufferUsage buffer_usage,
                                                      const void* data, size_t data_length);
  static absl::StatusOr<std::shared_ptr<Buffer>> WrapMutable(MemoryType memory_type,
                                                             MemoryAccess allowed_access,
                                                             BufferUsage buffer_usage,
                                                             void* data, size_t data_length);

  // Validates [offset, offset + length) against max_length (kWholeBuffer runs to the end;
  // it is refused when out_length is null, for ranges on external host memory) and
  // writes base_offset + offset and the adjusted length.
  static absl::Status CalculateRange(uint64_t base_offset, uint64_t max_length,
                                     uint64_t offset, uint64_t length,
                                     uint64_t* out_adjusted_offset,
                                     uint64_t* out_adjusted_length);
  static absl::Status CalculateLocalRange(uint64_t max_length, uint64_t offset,
                                          uint64_t length, uint64_t* out_adjusted_offset,
                                          uint64_t* out_adjusted_length);
  // The same against this buffer's own range.
  absl::Status CalculateRange(uint64_t offset, uint64_t length, uint64_t* out_adjusted_offset,
                              uint64_t* out_adjusted_length) const;

  // How two ranges of two buffers overlap within their storage.
  static Overlap TestOverlap(Buffer* lhs, uint64_t lhs_offset, uint64_t lhs_length,
                             Buffer* rhs, uint64_t rhs_offset, uint64_t rhs_length);
  static bool DoesOverlap(Buffer* lhs, uint64_t lhs_offset, uint64_t lhs_length, Buffer* rhs,
                          uint64_t rhs_offset, uint64_t rhs_length);

  // A buffer over a range of `buffer`: the buffer itself for its whole range, otherwise a
  // subspan hanging directly from a buffer that is its own allocated buffer.
  static absl::StatusOr<std::shared_ptr<Buffer>> Subspan(std::shared_ptr<Buffer> buffer,
                                                         uint64_t byte_offset,
                                                         uint64_t byte_length);

  absl::Status ValidateCompatibleMemoryType(MemoryType required) const;
  absl::Status ValidateAccess(MemoryAccess required) const;
  absl::Status ValidateUsage(BufferUsage required) const;

  // Data operations. Offsets are relative to this buffer.
  absl::Status Fill(uint64_t byte_offset, uint64_t byte_length, ScalarValue value);
  absl::Status ReadData(uint64_t source_offset, void* data, uint64_t data_length);
  absl::Status WriteData(uint64_t target_offset, const void* data, uint64_t data_length);
  absl::Status CopyData(uint64_t target_offset, Buffer* source_buffer, uint64_t source_offset,
                        uint64_t data_length);
  // On success the two in-out values hold the absolute offset and the adjusted length
  // and `out_data` the host address of the first byte.
  absl::Status MapMemory(MappingMode mapping_mode, MemoryAccess memory_access,
                         uint64_t* byte_offset, uint64_t* byte_length, void** out_data);
  // A scoped, typed view of a range; unmapped when the view is reset or destroyed.
  template <typename T>
  absl::StatusOr<MappedMemory<T>> MapMemory(MemoryAccess memory_access, uint64_t byte_offset,
                                            uint64_t byte_length);
  // Offsets are absolute, as MapMemory returned them.
  absl::Status UnmapMemory(uint64_t local_byte_offset, uint64_t local_byte_length, void* data);
  absl::Status InvalidateMappedMemory(uint64_t local_byte_offset, uint64_t local_byte_length);
  absl::Status FlushMappedMemory(uint64_t local_byte_offset, uint64_t local_byte_length);

  // Follows the chain to the buffer that holds the storage.
  Buffer* allocated_buffer() const;
  Allocator* allocator() const { return allocator_; }
  MemoryType memory_type() const { return memory_type_; }
  MemoryAccess allowed_access() const { return allowed_access_; }
  BufferUsage usage() const { return usage_; }
  uint64_t allocation_size() const { return allocation_size_; }
  uint64_t byte_offset() const { return byte_offset_; }
  uint64_t byte_length() const { return byte_length_; }
  const std::string& debug_name() const { return debug_name_; }
  void set_debug_name(std::string name) { debug_name_ = std::move(name); }
  const std::shared_ptr<Buffer>& parent_buffer() const { return parent_buffer_; }

  // Narrows the allowed access; used once right after creation by AllocateCopy.
  void set_allowed_access(MemoryAccess allowed_access) { allowed_access_ = allowed_access; }

  // "host_buffer_3[16].h.tm(4-11)".
  std::string DebugString() const;
  // "host_buffer_3[16](4-11)".
  std::string DebugStringShort() const;
  // One JSON object on one line; constant buffers add their first bytes as "value".
  void SerializeDebugJson(std::ostream& stream);

 protected:
  friend class SubspanBuffer;
  friend class DeferredBuffer;
  friend class TransientSubspanBuffer;

  // Offsets are absolute within the storage and ranges validated, except the source
  // offset of CopyDataImpl, which is relative to the source buffer.
  virtual absl::Status FillImpl(uint64_t byte_offset, uint64_t byte_length,
                                ScalarValue value) = 0;
  virtual absl::Status ReadDataImpl(uint64_t source_offset, void* data,
                                    uint64_t data_length) = 0;
  virtual absl::Status WriteDataImpl(uint64_t target_offset, const void* data,
                                     uint64_t data_length) = 0;
  virtual absl::Status CopyDataImpl(uint64_t target_offset, Buffer* source_buffer,
                                    uint64_t source_offset, uint64_t data_length) = 0;
  virtual absl::Status MapMemoryImpl(MappingMode mapping_mode, MemoryAccess memory_access,
                                     uint64_t local_byte_offset, uint64_t local_byte_length,
                                     void** out_data) = 0;
  virtual absl::Status UnmapMemoryImpl(uint64_t local_byte_offset, uint64_t local_byte_length,
                                       void* data) = 0;
  virtual absl::Status InvalidateMappedMemoryImpl(uint64_t local_byte_offset,
                                                  uint64_t local_byte_length) = 0;
  virtual absl::Status FlushMappedMemoryImpl(uint64_t local_byte_offset,
                                             uint64_t local_byte_length) = 0;

  Buffer* allocated_buffer_;
  Allocator* allocator_;
  MemoryType memory_type_;
  MemoryAccess allowed_access_;
  BufferUsage usage_;
  uint64_t allocation_size_;
  uint64_t byte_offset_;
  uint64_t byte_length_;
  std::string debug_name_;
  std::shared_ptr<Buffer> parent_buffer_;

 private:
  static std::atomic<uint32_t> next_buffer_id_;
};

std::ostream& operator<<(std::ostream& stream, const Buffer& buffer);

// A window on another buffer. Made only by Buffer::Subspan; its implementation
// operations pass their arguments unchanged to the parent.
class SubspanBuffer final : public Buffer {
 public:
  SubspanBuffer(std::shared_ptr<Buffer> parent, uint64_t byte_offset, uint64_t byte_length);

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

// A scoped, typed host view of a mapped range of a buffer. The range stays mapped and the
// buffer alive as long as the view holds them; moving transfers the mapping and leaves
// the source empty. Used by one thread at a time.
template <typename T>
class MappedMemory {
 public:
  MappedMemory() = default;
  MappedMemory(MemoryAccess access, std::shared_ptr<Buffer> buffer, uint64_t byte_offset,
               uint64_t byte_length, uint64_t element_count, T* data)
      : access_(access),
        buffer_(std::move(buffer)),
        byte_offset_(byte_offset),
        byte_length_(byte_length),
        element_count_(element_count),
        data_(data) {}
  MappedMemory(MappedMemory&& other) noexcept { *this = std::move(other); }
  MappedMemory& operator=(MappedMemory&& other) noexcept {
    if (this == &other) return *this;
    reset();
    access_ = std::exchange(other.access_, MemoryAccess{});
    buffer_ = std::move(other.buffer_);
    byte_offset_ = std::exchange(other.byte_offset_, 0);
    byte_length_ = std::exchange(other.byte_length_, 0);
    element_count_ = std::exchange(other.element_count_, 0);
    data_ = std::exchange(other.data_, nullptr);
    return *this;
  }
  MappedMemory(const MappedMemory&) = delete;
  MappedMemory& operator=(const MappedMemory&) = delete;
  ~MappedMemory() { reset(); }

  // Unmaps (which must succeed) and empties the view.
  void reset();

  bool empty() const { return buffer_ == nullptr; }
  MemoryAccess access() const { return access_; }
  Buffer* buffer() const { return buffer_.get(); }
  uint64_t byte_offset() const { return byte_offset_; }
  uint64_t byte_length() const { return byte_length_; }
  uint64_t size() const { return element_count_; }
  // The elements for reading; empty unless mapped with kRead.
  absl::Span<const T> contents() const {
    if (!AnyBitSet(access_, MemoryAccess::kRead)) return {};
    return absl::Span<const T>(data_, element_count_);
  }
  // The elements for writing; empty unless mapped with kWrite.
  absl::Span<T> mutable_contents() {
    if (!AnyBitSet(access_, MemoryAccess::kWrite)) return {};
    return absl::Span<T>(data_, element_count_);
  }
  const T* data() const { return AnyBitSet(access_, MemoryAccess::kRead) ? data_ : nullptr; }
  T* mutable_data() { return AnyBitSet(access_, MemoryAccess::kWrite) ? data_ : nullptr; }

 private:
  MemoryAccess access_{};
  std::shared_ptr<Buffer> buffer_;
  uint64_t byte_offset_ = 0;
  uint64_t byte_length_ = 0;
  uint64_t element_count_ = 0;
  T* data_ = nullptr;
};

namespace buffer_internal {
// Check failure unless the unmapping succeeded.
void CheckUnmapped(const absl::Status& status);
absl::Status NotShared();
// Failures that device queues report with the same texts.
absl::Status OffTheEndError(uint64_t offset, uint64_t length, uint64_t byte_length);
absl::Status SameBufferOverlapError();
}  // namespace buffer_internal

template <typename T>
void MappedMemory<T>::reset() {
  if (buffer_) {
    buffer_internal::CheckUnmapped(
        buffer_->UnmapMemory(byte_offset_, byte_length_,
                             const_cast<void*>(static_cast<const void*>(data_))));
  }
  access_ = MemoryAccess{};
  buffer_.reset();
  byte_offset_ = 0;
  byte_length_ = 0;
  element_count_ = 0;
  data_ = nullptr;
}

template <typename T>
absl::StatusOr<MappedMemory<T>> Buffer::MapMemory(MemoryAccess memory_access,
                                                  uint64_t byte_offset, uint64_t byte_length) {
  std::shared_ptr<Buffer> self = weak_from_this().lock();
  if (self == nullptr) return buffer_internal::NotShared();
  void* data = nullptr;
  LX_RETURN_IF_ERROR(
      MapMemory(MappingMode::kScoped, memory_access, &byte_offset, &byte_length, &data));
  return MappedMemory<T>(memory_access, std::move(self), byte_offset, byte_length,
                         byte_length / sizeof(T), static_cast<T*>(data));
}

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_BUFFER_H_
