/*
 * Supplies the allocator operations that do not depend on a particular device, a heap-backed
 * allocator for host memory, and the text forms of the memory bit sets. The copying and
 * constant-making calls are built on the virtual Allocate: they request a buffer with the transfer
 * bit added, fill it, and return it under shared ownership. Wrapping goes through the virtual
 * WrapMutable instead and copies nothing here. A concrete allocator thus has to provide Allocate
 * and the two capability checks, and overrides the rest only where it can do more.
 */
#include "quorrel/device/inference/allocator.h"

#include <string_view>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "quorrel/device/base/bitfield.h"
#include "quorrel/device/inference/buffer.h"
#include "quorrel/device/inference/host_buffer.h"

namespace quorrel::device::inference {
namespace {

// Combined masks stand ahead of the single bits they contain, so that 7 can read
// "kHostLocal|kTransient" and not as three separate names. Keep that order when adding entries.
constexpr std::pair<MemoryType, std::string_view> kMemoryTypeNames[] = {
    {MemoryType::kHostLocal, "kHostLocal"},         {MemoryType::kDeviceLocal, "kDeviceLocal"},
    {MemoryType::kTransient, "kTransient"},         {MemoryType::kHostVisible, "kHostVisible"},
    {MemoryType::kHostCoherent, "kHostCoherent"},   {MemoryType::kHostCached, "kHostCached"},
    {MemoryType::kDeviceVisible, "kDeviceVisible"},
};

constexpr std::pair<MemoryAccess, std::string_view> kMemoryAccessNames[] = {
    {MemoryAccess::kAll, "kAll"},   {MemoryAccess::kDiscardWrite, "kDiscardWrite"},
    {MemoryAccess::kRead, "kRead"}, {MemoryAccess::kWrite, "kWrite"},
    {MemoryAccess::kDiscard, "kDiscard"},
};

// kAll is 14 and leaves out kConstant, which therefore needs its own entry: 15 reads
// "kAll|kConstant".
constexpr std::pair<BufferUsage, std::string_view> kBufferUsageNames[] = {
    {BufferUsage::kAll, "kAll"},           {BufferUsage::kConstant, "kConstant"},
    {BufferUsage::kTransfer, "kTransfer"}, {BufferUsage::kMapping, "kMapping"},
    {BufferUsage::kDispatch, "kDispatch"},
};

// Host-visible and coherent memory that the device need not see, on the C heap.
class HeapAllocator final : public Allocator {
 public:
  bool CanUseBufferLike(Allocator*, MemoryType memory_type, BufferUsage buffer_usage,
                        BufferUsage) const override {
    // Only the buffer's own bits count, not who allocated it: it must be visible to the host and
    // mappable. Device-local memory that is also host-visible (48 | 2 = 50) passes if its usage
    // includes kMapping.
    return AnyBitSet(memory_type, MemoryType::kHostVisible) &&
           AnyBitSet(buffer_usage, BufferUsage::kMapping);
  }

  bool CanAllocate(MemoryType memory_type, BufferUsage, size_t) const override {
    // kTransient and kHostCached may be present; nothing device-side may.
    constexpr MemoryType kChecked = MemoryType::kHostLocal | MemoryType::kDeviceLocal;
    // The mask is 6 | 48 = 54, and the masked type must be exactly 6. kHostLocal | kTransient (7)
    // gives 6 and is accepted; kHostVisible alone gives 2, and kHostLocal | kDeviceVisible (22)
    // gives 22, so both are refused. The size plays no part.
    return (memory_type & kChecked) == MemoryType::kHostLocal;
  }

  absl::StatusOr<std::shared_ptr<Buffer>> Allocate(MemoryType memory_type,
                                                   BufferUsage buffer_usage,
                                                   size_t allocation_size) override {
    // Checked here as well, so a caller that skipped CanAllocate gets an error status and not
    // memory of the wrong kind.
    if (!CanAllocate(memory_type, buffer_usage, allocation_size)) {
      return LX_STATUS_BUILDER(
          AllocationNotSupportedError(memory_type, buffer_usage, allocation_size));
    }
    return HostBuffer::CreateZeroed(this, memory_type, buffer_usage, allocation_size);
  }

  absl::StatusOr<std::shared_ptr<Buffer>> WrapMutable(MemoryType memory_type,
                                                      MemoryAccess allowed_access,
                                                      BufferUsage buffer_usage, void* data,
                                                      size_t data_length) override {
    // The buffer is built directly over `data`, which stays the caller's and must remain valid as
    // long as the buffer is used. The memory type is taken as stated, without a CanAllocate check.
    return std::shared_ptr<Buffer>(std::make_shared<HostBuffer>(
        this, memory_type, allowed_access, buffer_usage, data_length, data, false));
  }
};

}  // namespace

std::string MemoryTypeString(MemoryType memory_type) {
  return FormatBitfieldValue<MemoryType>(memory_type, kMemoryTypeNames);
}

std::string MemoryAccessString(MemoryAccess memory_access) {
  return FormatBitfieldValue<MemoryAccess>(memory_access, kMemoryAccessNames);
}

std::string BufferUsageString(BufferUsage buffer_usage) {
  return FormatBitfieldValue<BufferUsage>(buffer_usage, kBufferUsageNames);
}

std::ostream& operator<<(std::ostream& stream, MemoryType memory_type) {
  FormatBitfieldValue<MemoryType>(stream, memory_type, kMemoryTypeNames);
  return stream;
}

std::ostream& operator<<(std::ostream& stream, MemoryAccess memory_access) {
  FormatBitfieldValue<MemoryAccess>(stream, memory_access, kMemoryAccessNames);
  return stream;
}

std::ostream& operator<<(std::ostream& stream, BufferUsage buffer_usage) {
  FormatBitfieldValue<BufferUsage>(stream, buffer_usage, kBufferUsageNames);
  return stream;
}

Allocator* Allocator::host_local() {
  // Initialization of a local static is thread-safe, so concurrent first calls get the same
  // object. It is never deleted because buffers keep a raw pointer to it and may still exist
  // during static destruction.
  static Allocator* const allocator = new HeapAllocator();
  return allocator;
}

bool Allocator::CanUseBuffer(Buffer* buffer, BufferUsage intended_usage) const {
  // `buffer` is dereferenced without a check and must not be null.
  return CanUseBufferLike(buffer->allocated_buffer()->allocator(), buffer->memory_type(),
                          buffer->usage(), intended_usage);
}

absl::Status Allocator::AllocationNotSupportedError(MemoryType memory_type,
                                                    BufferUsage buffer_usage,
                                                    size_t allocation_size) {
  return absl::FailedPreconditionError(absl::StrCat(
      "Allocation not supported; memory_type=", MemoryTypeString(memory_type),
      ", buffer_usage=", BufferUsageString(buffer_usage), ", allocation_size=", allocation_size));
}

absl::Status Allocator::MakeCompatible(MemoryType*, BufferUsage*) const {
  return absl::OkStatus();
}

absl::StatusOr<std::shared_ptr<Buffer>> Allocator::AllocateCopy(MemoryType memory_type,
                                                                BufferUsage buffer_usage,
                                                                MemoryAccess allowed_access,
                                                                Buffer* source) {
  // kTransfer is added whatever the caller asked for, since filling the buffer is itself a
  // transfer operation.
  LX_ASSIGN_OR_RETURN(std::shared_ptr<Buffer> buffer,
                      Allocate(memory_type, buffer_usage | BufferUsage::kTransfer,
                               source->byte_length()));
  LX_RETURN_IF_ERROR(buffer->CopyData(0, source, 0, kWholeBuffer));
  // Access is narrowed only after the copy: a buffer restricted to kRead any earlier could not be
  // filled. If the copy fails, the early return releases the new buffer.
  buffer->set_allowed_access(allowed_access);
  return buffer;
}

absl::StatusOr<std::shared_ptr<Buffer>> Allocator::AllocateCopy(MemoryType memory_type,
                                                                BufferUsage buffer_usage,
                                                                MemoryAccess allowed_access,
                                                                const void* data,
                                                                size_t data_length) {
  LX_ASSIGN_OR_RETURN(std::shared_ptr<Buffer> buffer,
                      Allocate(memory_type, buffer_usage | BufferUsage::kTransfer, data_length));
  LX_RETURN_IF_ERROR(buffer->WriteData(0, data, data_length));
  buffer->set_allowed_access(allowed_access);
  return buffer;
}

absl::StatusOr<std::shared_ptr<Buffer>> Allocator::AllocateConstant(
    BufferUsage buffer_usage, std::shared_ptr<Buffer> source) {
  // Sharing the source needs both conditions. A usable buffer without kConstant is still copied,
  // because its contents are not declared constant.
  if (AnyBitSet(source->usage(), BufferUsage::kConstant) &&
      CanUseBufferLike(source->allocated_buffer()->allocator(), source->memory_type(),
                       source->usage(), buffer_usage)) {
    return source;
  }
  // A request for kDispatch (8) becomes 8 | 1 | 2 = 11. The memory type is 50, which the heap
  // allocator above refuses, so there this path ends in its failed-precondition error.
  LX_ASSIGN_OR_RETURN(
      std::shared_ptr<Buffer> buffer,
      Allocate(MemoryType::kDeviceLocal | MemoryType::kHostVisible,
               buffer_usage | BufferUsage::kConstant | BufferUsage::kTransfer,
               source->byte_length()));
  // The source must allow mapping for reading, otherwise the error is returned and the new buffer
  // is dropped. `mapped` has to stay alive until WriteData has read from it.
  LX_ASSIGN_OR_RETURN(auto mapped,
                      source->MapMemory<unsigned char>(MemoryAccess::kRead, 0, kWholeBuffer));
  LX_RETURN_IF_ERROR(buffer->WriteData(0, mapped.data(), mapped.byte_length()));
  // Unlike AllocateCopy, no access restriction is applied to the result here.
  return buffer;
}

absl::StatusOr<std::shared_ptr<Buffer>> Allocator::WrapMutable(MemoryType, MemoryAccess,
                                                               BufferUsage, void*, size_t) {
  // Allocators that do not override this also refuse Wrap, which ends up here.
  return absl::UnimplementedError("Allocator does not support wrapping host memory");
}

absl::StatusOr<std::shared_ptr<Buffer>> Allocator::AllocateCopy(BufferUsage buffer_usage,
                                                                const void* data,
                                                                size_t data_length) {
  // Resolves to the virtual five-argument overload, so a subclass that overrides that one also
  // changes this shorthand.
  return AllocateCopy(MemoryType::kDeviceLocal | MemoryType::kHostVisible, buffer_usage,
                      MemoryAccess::kAll, data, data_length);
}

absl::StatusOr<std::shared_ptr<Buffer>> Allocator::Wrap(MemoryType memory_type,
                                                        BufferUsage buffer_usage,
                                                        const void* data, size_t data_length) {
  // Casting away const is acceptable only because the access is limited to kRead. An override of
  // WrapMutable must honour `allowed_access`, or read-only caller data could be written.
  return WrapMutable(memory_type, MemoryAccess::kRead, buffer_usage, const_cast<void*>(data),
                     data_length);
}

}  // namespace quorrel::device::inference
