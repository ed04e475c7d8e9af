/*
 * Implements the checked front of a buffer and the window type that cuts a range out of another
 * one. A public data operation tests the buffer's properties, turns the caller's relative range
 * into an absolute one through `CalculateRange`, and only then calls the virtual `...Impl`
 * function. For a window that call is handed on to the parent with the same numbers, since the
 * window's start has already been added. Mapping hands absolute offsets back to the caller, and
 * the unmap, invalidate and flush calls take them as they are. The rest builds debug text from the
 * owner of the storage and the range of the buffer at hand.
 */
#include "quorrel/device/inference/buffer.h"

#include <algorithm>
#include <cstring>
#include <sstream>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"

namespace quorrel::device::inference {

// Shared by all buffers, windows included, and atomic because buffers may be constructed on
// several threads at once.
std::atomic<uint32_t> Buffer::next_buffer_id_{0};

namespace buffer_internal {

// `MappedMemory::reset` returns nothing and also runs in the destructor, so a failed unmap cannot
// be reported as a status and becomes a check failure. The text spells out the call made in
// `reset`; keep the two in step.
void CheckUnmapped(const absl::Status& status) {
  if (!status.ok()) {
    lexora::log_internal::CheckFailure(
        __FILE__, __LINE__, "buffer_->UnmapMemory(byte_offset_, byte_length_, data_) is OK")
            .stream()
        << status;
  }
}

// Prints the length as the caller gave it, so a kWholeBuffer request shows up as
// 18446744073709551615.
absl::Status OffTheEndError(uint64_t offset, uint64_t length, uint64_t byte_length) {
  return absl::OutOfRangeError(absl::StrCat(
      "Attempted to access an address off the end of the valid buffer range (offset=", offset,
      ", length=", length, ", buffer byte_length=", byte_length, ")"));
}

absl::Status SameBufferOverlapError() {
  return absl::InvalidArgumentError("Source and target ranges overlap within the same buffer");
}

// The typed `MapMemory` returns this when no `shared_ptr` owns the buffer, for example one on the
// stack, because the view could not keep it alive.
absl::Status NotShared() {
  return absl::FailedPreconditionError("Buffer is not held under shared ownership");
}

}  // namespace buffer_internal

// A new buffer starts as its own allocated buffer, the state of one that owns storage.
// `SubspanBuffer` redirects the pointer in its own constructor body, which runs after this one.
Buffer::Buffer(Allocator* allocator, MemoryType memory_type, MemoryAccess allowed_access,
               BufferUsage usage, uint64_t allocation_size, uint64_t byte_offset,
               uint64_t byte_length)
    : allocated_buffer_(this),
      allocator_(allocator),
      memory_type_(memory_type),
      allowed_access_(allowed_access),
      usage_(usage),
      allocation_size_(allocation_size),
      byte_offset_(byte_offset),
      byte_length_(byte_length) {
  const uint32_t id = next_buffer_id_.fetch_add(1);
  // kHostLocal and kDeviceLocal consist of several bits, so all of them must be present; memory
  // that is merely visible to host or device falls through to the bare number. Host is tested
  // first and wins if both sets are complete.
  if (AllBitsSet(memory_type, MemoryType::kHostLocal)) {
    debug_name_ = absl::StrCat("host_buffer_", id);
  } else if (AllBitsSet(memory_type, MemoryType::kDeviceLocal)) {
    debug_name_ = absl::StrCat("device_buffer_", id);
  } else {
    debug_name_ = absl::StrCat(id);
  }
}

Buffer::~Buffer() = default;

absl::StatusOr<std::shared_ptr<Buffer>> Buffer::Allocate(MemoryType memory_type,
                                                         BufferUsage buffer_usage,
                                                         size_t allocation_size) {
  return Allocator::host_local()->Allocate(memory_type, buffer_usage, allocation_size);
}

absl::StatusOr<std::shared_ptr<Buffer>> Buffer::AllocateCopy(BufferUsage buffer_usage,
                                                             const void* data,
                                                             size_t data_length) {
  return AllocateCopy(buffer_usage, MemoryAccess::kAll, data, data_length);
}

absl::StatusOr<std::shared_ptr<Buffer>> Buffer::AllocateCopy(BufferUsage buffer_usage,
                                                             MemoryAccess allowed_access,
                                                             const void* data,
                                                             size_t data_length) {
  // Names kHostLocal explicitly. The allocator's own short form would request device-local memory,
  // which the process-wide allocator refuses.
  return Allocator::host_local()->AllocateCopy(MemoryType::kHostLocal, buffer_usage,
                                               allowed_access, data, data_length);
}

absl::StatusOr<std::shared_ptr<Buffer>> Buffer::Wrap(MemoryType memory_type,
                                                     BufferUsage buffer_usage,
                                                     const void* data, size_t data_length) {
  return Allocator::host_local()->Wrap(memory_type, buffer_usage, data, data_length);
}

absl::StatusOr<std::shared_ptr<Buffer>> Buffer::WrapMutable(MemoryType memory_type,
                                                            MemoryAccess allowed_access,
                                                            BufferUsage buffer_usage,
                                                            void* data, size_t data_length) {
  return Allocator::host_local()->WrapMutable(memory_type, allowed_access, buffer_usage, data,
                                              data_length);
}

// The range is checked relative to the window, and `base_offset` is added only at the end. With
// base 4, maximum 8, offset 2 and kWholeBuffer, the results are offset 6 and length 6. A failure
// sets the outputs to 0, so no half-adjusted range is left behind.
absl::Status Buffer::CalculateRange(uint64_t base_offset, uint64_t max_length, uint64_t offset,
                                    uint64_t length, uint64_t* out_adjusted_offset,
                                    uint64_t* out_adjusted_length) {
  // An offset equal to `max_length` passes: it names the empty range at the end. This check must
  // come first, as the subtractions below rely on it.
  if (max_length < offset) {
    *out_adjusted_offset = 0;
    if (out_adjusted_length) *out_adjusted_length = 0;
    return buffer_internal::OffTheEndError(offset, length, max_length);
  }
  // A null length output means that the other side is a plain host pointer whose size is unknown,
  // so there is nothing from which "the whole" could be worked out.
  if (length == kWholeBuffer && out_adjusted_length == nullptr) {
    *out_adjusted_offset = 0;
    return absl::InvalidArgumentError(
        "kWholeBuffer may only be used with buffer ranges, not external pointer ranges");
  }
  // With a maximum of 16 and offset 12, kWholeBuffer becomes 4. An explicit length of 4 just fits,
  // while 5 is refused below. Comparing with the remaining space instead of adding offset and
  // length keeps a huge length from wrapping around and passing.
  const uint64_t adjusted = length == kWholeBuffer ? max_length - offset : length;
  // offset <= max_length here, so the subtraction cannot wrap.
  if (adjusted > 0 && adjusted > max_length - offset) {
    *out_adjusted_offset = 0;
    if (out_adjusted_length) *out_adjusted_length = 0;
    // `end` is the last byte touched, not one past it: offset 12 with length 5 reports end=16 for
    // a buffer of 16 bytes, whose last byte is 15.
    return absl::OutOfRangeError(absl::StrCat(
        "Attempted to access an address outside of the valid buffer range (offset=", offset,
        ", adjusted_length=", adjusted, ", end=", offset + adjusted - 1,
        ", buffer byte_length=", max_length, ")"));
  }
  *out_adjusted_offset = base_offset + offset;
  if (out_adjusted_length) *out_adjusted_length = adjusted;
  return absl::OkStatus();
}

// With a base of 0 the resulting offset stays relative to the range being checked.
absl::Status Buffer::CalculateLocalRange(uint64_t max_length, uint64_t offset, uint64_t length,
                                         uint64_t* out_adjusted_offset,
                                         uint64_t* out_adjusted_length) {
  return CalculateRange(0, max_length, offset, length, out_adjusted_offset,
                        out_adjusted_length);
}

// Adds the window's own start, so the result counts from the start of the storage. In a window
// that begins at byte 4, offset 2 becomes 6.
absl::Status Buffer::CalculateRange(uint64_t offset, uint64_t length,
                                    uint64_t* out_adjusted_offset,
                                    uint64_t* out_adjusted_length) const {
  return CalculateRange(byte_offset_, byte_length_, offset, length, out_adjusted_offset,
                        out_adjusted_length);
}

// Ranges are not validated here: each offset must lie within its buffer, or the kWholeBuffer
// subtraction wraps around.
Buffer::Overlap Buffer::TestOverlap(Buffer* lhs, uint64_t lhs_offset, uint64_t lhs_length,
                                    Buffer* rhs, uint64_t rhs_offset, uint64_t rhs_length) {
  // Compares the owners of the storage, so two windows cut from the same buffer are still
  // recognized as sharing memory.
  if (lhs->allocated_buffer() != rhs->allocated_buffer()) return Overlap::kDisjoint;
  if (lhs_length == kWholeBuffer) lhs_length = lhs->byte_length() - lhs_offset;
  if (rhs_length == kWholeBuffer) rhs_length = rhs->byte_length() - rhs_offset;
  // Has to come before the equality test, or two empty ranges at the same place would count as a
  // complete overlap.
  if (lhs_length == 0 || rhs_length == 0) return Overlap::kDisjoint;
  const uint64_t a = lhs->byte_offset() + lhs_offset;
  const uint64_t b = rhs->byte_offset() + rhs_offset;
  if (a == b && lhs_length == rhs_length) return Overlap::kComplete;
  // Both ranges are half-open. [4, 8) and [6, 10) overlap because 8 > 6 and 10 > 4; [4, 8) and [8,
  // 12) merely touch, since 8 > 8 is false.
  return a + lhs_length > b && b + rhs_length > a ? Overlap::kPartial : Overlap::kDisjoint;
}

bool Buffer::DoesOverlap(Buffer* lhs, uint64_t lhs_offset, uint64_t lhs_length, Buffer* rhs,
                         uint64_t rhs_offset, uint64_t rhs_length) {
  return TestOverlap(lhs, lhs_offset, lhs_length, rhs, rhs_offset, rhs_length) !=
         Overlap::kDisjoint;
}

// Keeps windows one level deep. Cutting (2, 3) from a window that starts at byte 4 gives the
// absolute range (6, 3), which is then cut from the window's parent instead of from the window.
absl::StatusOr<std::shared_ptr<Buffer>> Buffer::Subspan(std::shared_ptr<Buffer> buffer,
                                                        uint64_t byte_offset,
                                                        uint64_t byte_length) {
  uint64_t offset = 0;
  uint64_t length = 0;
  LX_RETURN_IF_ERROR(buffer->CalculateRange(byte_offset, byte_length, &offset, &length));
  if (offset == 0 && length == buffer->byte_length()) return buffer;
  if (buffer->allocated_buffer_ == buffer.get()) {
    // The new window takes a `shared_ptr` to the buffer, so the storage stays alive for as long as
    // the window does.
    return std::shared_ptr<Buffer>(std::make_shared<SubspanBuffer>(buffer, offset, length));
  }
  // A buffer that is not its own allocated buffer must have a parent to go on with. The offset
  // passed on is already absolute and is checked again against the parent's range.
  LX_CHECK(buffer->parent_buffer_);
  return Subspan(buffer->parent_buffer_, offset, length);
}

// Extra bits in the buffer's type do no harm; only a missing required bit is an error.
absl::Status Buffer::ValidateCompatibleMemoryType(MemoryType required) const {
  if (AllBitsSet(memory_type_, required)) return absl::OkStatus();
  return absl::PermissionDeniedError(absl::StrCat(
      "Buffer memory type is not compatible with the requested operation; buffer has ",
      MemoryTypeString(memory_type_), ", operation requires ", MemoryTypeString(required)));
}

absl::Status Buffer::ValidateAccess(MemoryAccess required) const {
  // A request with neither bit would ask for nothing and could pass the subset test below, so it
  // is rejected as a bad argument and not as a missing permission.
  if (!AnyBitSet(required, MemoryAccess::kRead | MemoryAccess::kWrite)) {
    return absl::InvalidArgumentError("Memory access must specify one or more of kRead or kWrite");
  }
  // All requested bits must be allowed: asking for read and write on a kRead buffer fails as a
  // whole.
  if (AllBitsSet(allowed_access_, required)) return absl::OkStatus();
  return absl::PermissionDeniedError(absl::StrCat(
      "The buffer does not support the requested access type; buffer allows ",
      MemoryAccessString(allowed_access_), ", operation requires ",
      MemoryAccessString(required)));
}

// Usage is fixed at creation, so a refusal here has to be solved where the buffer is allocated.
absl::Status Buffer::ValidateUsage(BufferUsage required) const {
  if (AllBitsSet(usage_, required)) return absl::OkStatus();
  return absl::PermissionDeniedError(absl::StrCat(
      "Requested usage was not specified when the buffer was allocated; buffer allows ",
      BufferUsageString(usage_), ", operation requires ", BufferUsageString(required)));
}

absl::Status Buffer::Fill(uint64_t byte_offset, uint64_t byte_length, ScalarValue value) {
  LX_RETURN_IF_ERROR(ValidateCompatibleMemoryType(MemoryType::kHostVisible));
  LX_RETURN_IF_ERROR(ValidateAccess(MemoryAccess::kWrite));
  LX_RETURN_IF_ERROR(ValidateUsage(BufferUsage::kTransfer));
  uint64_t offset = 0;
  uint64_t length = 0;
  LX_RETURN_IF_ERROR(CalculateRange(byte_offset, byte_length, &offset, &length));
  const uint64_t size = DataTypeSize(value.type);
  // Alignment is tested on the absolute offset. For a 4-byte value in a window that starts at byte
  // 2, relative offset 2 is accepted (absolute 4) and relative offset 0 is refused (absolute 2).
  if (offset % size != 0 || length % size != 0) {
    return LX_STATUS_BUILDER(absl::InvalidArgumentError(absl::StrCat(
        "Attempting to fill a range with ", size, " byte values that is not aligned (offset=",
        offset, ", length=", length, ")")));
  }
  // Placed after the alignment test, so an empty fill at a misaligned offset is still reported as
  // an error.
  if (length == 0) return absl::OkStatus();
  // The value is replaced only after the alignment test, which therefore still uses the caller's
  // element size. Implementations receive a multi-byte zero as a one-byte value with the length,
  // counted in bytes, unchanged.
  if (size > 1 && value.is_binary_zero()) {
    // Zero fills are byte fills.
    value = ScalarValue(DataType::kUint8, QuantizationParams(), 0.0f);
  }
  return FillImpl(offset, length, value);
}

absl::Status Buffer::ReadData(uint64_t source_offset, void* data, uint64_t data_length) {
  LX_RETURN_IF_ERROR(ValidateCompatibleMemoryType(MemoryType::kHostVisible));
  LX_RETURN_IF_ERROR(ValidateAccess(MemoryAccess::kRead));
  LX_RETURN_IF_ERROR(ValidateUsage(BufferUsage::kTransfer));
  uint64_t offset = 0;
  // The null length output makes kWholeBuffer an error here and in `WriteData`: the caller must
  // state how many bytes `data` can take.
  LX_RETURN_IF_ERROR(CalculateRange(source_offset, data_length, &offset, nullptr));
  // Empty reads stop here, after validation, so `data` is not used for them.
  if (data_length == 0) return absl::OkStatus();
  return ReadDataImpl(offset, data, data_length);
}

// Follows the same steps as `ReadData` but needs kWrite, so a buffer narrowed to kRead is refused
// before any byte moves.
absl::Status Buffer::WriteData(uint64_t target_offset, const void* data, uint64_t data_length) {
  LX_RETURN_IF_ERROR(ValidateCompatibleMemoryType(MemoryType::kHostVisible));
  LX_RETURN_IF_ERROR(ValidateAccess(MemoryAccess::kWrite));
  LX_RETURN_IF_ERROR(ValidateUsage(BufferUsage::kTransfer));
  uint64_t offset = 0;
  LX_RETURN_IF_ERROR(CalculateRange(target_offset, data_length, &offset, nullptr));
  if (data_length == 0) return absl::OkStatus();
  return WriteDataImpl(offset, data, data_length);
}

// Unlike `Fill`, `ReadData` and `WriteData`, this does not require host-visible memory, because no
// host pointer is involved; whether the two memories can be copied between is left to the
// implementation.
absl::Status Buffer::CopyData(uint64_t target_offset, Buffer* source_buffer,
                              uint64_t source_offset, uint64_t data_length) {
  LX_RETURN_IF_ERROR(ValidateAccess(MemoryAccess::kWrite));
  LX_RETURN_IF_ERROR(ValidateUsage(BufferUsage::kTransfer));
  LX_RETURN_IF_ERROR(source_buffer->ValidateAccess(MemoryAccess::kRead));
  LX_RETURN_IF_ERROR(source_buffer->ValidateUsage(BufferUsage::kTransfer));
  uint64_t source_absolute = 0;
  uint64_t source_data_length = 0;
  LX_RETURN_IF_ERROR(source_buffer->CalculateRange(source_offset, data_length, &source_absolute,
                                                   &source_data_length));
  uint64_t target_absolute = 0;
  uint64_t target_data_length = 0;
  LX_RETURN_IF_ERROR(
      CalculateRange(target_offset, data_length, &target_absolute, &target_data_length));
  uint64_t copy_length;
  // The smaller remainder counts. From offset 4 of a 16-byte source to the start of an 8-byte
  // target, the remainders are 12 and 8, so 8 bytes are copied.
  if (data_length == kWholeBuffer) {
    copy_length = std::min(source_data_length, target_data_length);
  } else {
    // An explicit length is either refused or returned unchanged by `CalculateRange`, so both
    // sides must agree by now.
    LX_CHECK(source_data_length == target_data_length);
    copy_length = data_length;
  }
  if (copy_length == 0) return absl::OkStatus();
  // Half-open test within one buffer object: 4 bytes from 0 to 2 are refused (0 < 6 and 2 < 4),
  // while from 0 to 4 they are allowed, as 4 < 4 is false.
  if (source_buffer == this && source_absolute < target_absolute + copy_length &&
      target_absolute < source_absolute + copy_length) {
    return LX_STATUS_BUILDER(buffer_internal::SameBufferOverlapError());
  }
  // The target offset is absolute but the source offset goes on as the caller gave it, relative to
  // `source_buffer`. `source_absolute` serves only the overlap test above; passing it here would
  // count a source window's start twice.
  return CopyDataImpl(target_absolute, source_buffer, source_offset, copy_length);
}

absl::Status Buffer::MapMemory(MappingMode mapping_mode, MemoryAccess memory_access,
                               uint64_t* byte_offset, uint64_t* byte_length, void** out_data) {
  LX_RETURN_IF_ERROR(ValidateCompatibleMemoryType(MemoryType::kHostVisible));
  LX_RETURN_IF_ERROR(ValidateAccess(memory_access));
  LX_RETURN_IF_ERROR(ValidateUsage(BufferUsage::kMapping));
  // Offset and length go in by value, so the same variables can safely receive the results. If the
  // range is refused, both are left at 0; a failure in an earlier check leaves them untouched.
  LX_RETURN_IF_ERROR(CalculateRange(*byte_offset, *byte_length, byte_offset, byte_length));
  *out_data = nullptr;
  return MapMemoryImpl(mapping_mode, memory_access, *byte_offset, *byte_length, out_data);
}

absl::Status Buffer::UnmapMemory(uint64_t local_byte_offset, uint64_t local_byte_length,
                                 void* data) {
  LX_RETURN_IF_ERROR(ValidateCompatibleMemoryType(MemoryType::kHostVisible));
  LX_RETURN_IF_ERROR(ValidateUsage(BufferUsage::kMapping));
  // No range calculation here: the offset is the absolute one from `MapMemory`. In a window
  // starting at byte 4, relative offset 2 was mapped as 6, and adjusting again would turn it into
  // 10.
  return UnmapMemoryImpl(local_byte_offset, local_byte_length, data);
}

absl::Status Buffer::InvalidateMappedMemory(uint64_t local_byte_offset,
                                            uint64_t local_byte_length) {
  LX_RETURN_IF_ERROR(ValidateCompatibleMemoryType(MemoryType::kHostVisible));
  // Coherent memory gives an error, not a silent success, so callers have to look at the memory
  // type before they invalidate.
  if (AnyBitSet(memory_type_, MemoryType::kHostCoherent)) {
    return LX_STATUS_BUILDER(absl::PermissionDeniedError(
        "Buffer memory type is coherent and invalidation is not required"));
  }
  LX_RETURN_IF_ERROR(ValidateUsage(BufferUsage::kMapping));
  return InvalidateMappedMemoryImpl(local_byte_offset, local_byte_length);
}

absl::Status Buffer::FlushMappedMemory(uint64_t local_byte_offset, uint64_t local_byte_length) {
  // Needs cached memory as well as host visibility, a stricter condition than the one for
  // invalidating.
  LX_RETURN_IF_ERROR(
      ValidateCompatibleMemoryType(MemoryType::kHostVisible | MemoryType::kHostCached));
  LX_RETURN_IF_ERROR(ValidateUsage(BufferUsage::kMapping));
  return FlushMappedMemoryImpl(local_byte_offset, local_byte_length);
}

// The walk ends at the buffer that points to itself, so a chain must end in such a buffer and must
// not contain a cycle. Following the links on each call also picks up a link that was changed
// after construction.
Buffer* Buffer::allocated_buffer() const {
  const Buffer* buffer = this;
  while (buffer->allocated_buffer_ != buffer) buffer = buffer->allocated_buffer_;
  return const_cast<Buffer*>(buffer);
}

namespace {

// Name and size come from the owner of the storage, so a window shows which allocation it belongs
// to. The bracket is left open for the caller to close.
void AppendNameAndSize(const Buffer& buffer, std::string* text) {
  const Buffer* allocated = buffer.allocated_buffer();
  absl::StrAppend(text, allocated->debug_name(), "[");
  // kWholeBuffer as an allocation size stands for a size that is not known, and its numeric value
  // would only mislead.
  if (allocated->allocation_size() == kWholeBuffer) {
    absl::StrAppend(text, "?");
  } else {
    absl::StrAppend(text, allocated->allocation_size());
  }
}

void AppendRange(const Buffer& buffer, std::string* text) {
  // Printed only when the buffer does not cover its whole allocation. The second number is the
  // last byte included: offset 4 with length 8 gives (4-11).
  if (buffer.byte_offset() != 0 || buffer.byte_length() != buffer.allocation_size()) {
    absl::StrAppend(text, "(", buffer.byte_offset(), "-",
                    buffer.byte_offset() + buffer.byte_length() - 1, ")");
  }
}

}  // namespace

std::string Buffer::DebugString() const {
  std::string text;
  AppendNameAndSize(*this, &text);
  text += "].";
  if (AnyBitSet(memory_type_, MemoryType::kTransient)) text += "Z";
  // kHostLocal includes the kHostVisible bit, so "h" takes the place of the separate host letters.
  // Testing for any bit instead of all would mark memory that is only host-visible as host-local.
  if (AllBitsSet(memory_type_, MemoryType::kHostLocal)) {
    text += "h";
  } else {
    if (AnyBitSet(memory_type_, MemoryType::kHostVisible)) text += "v";
    if (AnyBitSet(memory_type_, MemoryType::kHostCoherent)) text += "x";
    if (AnyBitSet(memory_type_, MemoryType::kHostCached)) text += "c";
  }
  // Device letters are capitals to set them apart from the host ones. "D" suppresses "V", which
  // would add nothing for device-local memory.
  if (AllBitsSet(memory_type_, MemoryType::kDeviceLocal)) {
    text += "D";
  } else if (AnyBitSet(memory_type_, MemoryType::kDeviceVisible)) {
    text += "V";
  }
  text += ".";
  // Letters have a fixed order; a usage of kAll gives "tmd", as kAll does not include kConstant.
  if (AnyBitSet(usage_, BufferUsage::kConstant)) text += "c";
  if (AnyBitSet(usage_, BufferUsage::kTransfer)) text += "t";
  if (AnyBitSet(usage_, BufferUsage::kMapping)) text += "m";
  if (AnyBitSet(usage_, BufferUsage::kDispatch)) text += "d";
  AppendRange(*this, &text);
  return text;
}

std::string Buffer::DebugStringShort() const {
  std::string text;
  AppendNameAndSize(*this, &text);
  text += "]";
  AppendRange(*this, &text);
  return text;
}

// Address, name and allocation size describe the owner of the storage, while type, usage and range
// are those of this buffer. Windows on one allocation can thus be matched by their address.
void Buffer::SerializeDebugJson(std::ostream& stream) {
  const Buffer* allocated = allocated_buffer();
  std::ostringstream address;
  address << std::hex << reinterpret_cast<uintptr_t>(allocated);
  stream << "{\"allocatedBuffer\": \"" << address.str() << "\", \"debugName\": \""
         << allocated->debug_name() << "\", \"memoryType\": "
         << static_cast<uint32_t>(memory_type_) << ", \"usage\": "
         << static_cast<uint32_t>(usage_) << ", \"allocationSize\": "
         << allocated->allocation_size() << ", \"byteOffset\": " << byte_offset_
         << ", \"byteLength\": " << byte_length_;
  if (AnyBitSet(usage_, BufferUsage::kConstant)) {
    // Mapping fails if the constant lacks kMapping, read access or host visibility, or is not held
    // by a `shared_ptr`. The object is then written without "value" and stays well formed. On
    // success the mapping ends with this block.
    auto mapped = MapMemory<unsigned char>(MemoryAccess::kRead, 0, kWholeBuffer);
    if (mapped.ok()) {
      stream << ", \"value\": [";
      const auto bytes = mapped->contents();
      // Caps the output at 128 bytes; a longer constant is cut without a mark, but "byteLength"
      // still gives its full size.
      for (size_t i = 0; i < bytes.size() && i < 128; ++i) {
        if (i > 0) stream << ",";
        // Without the cast the stream would print the byte as a character, not as a number.
        stream << static_cast<unsigned>(bytes[i]);
      }
      stream << "]";
    }
  }
  stream << "}";
}

std::ostream& operator<<(std::ostream& stream, const Buffer& buffer) {
  return stream << buffer.DebugString();
}

// `byte_offset` must already be absolute. Type, access and usage are copied from the parent at
// this moment, so a later change of the parent's allowed access does not reach the window.
SubspanBuffer::SubspanBuffer(std::shared_ptr<Buffer> parent, uint64_t byte_offset,
                             uint64_t byte_length)
    : Buffer(parent->allocated_buffer()->allocator(), parent->memory_type(),
             parent->allowed_access(), parent->usage(),
             parent->allocated_buffer()->allocation_size(), byte_offset, byte_length) {
  // The raw pointer must be taken before the move in the next line, which leaves `parent` null.
  allocated_buffer_ = parent.get();
  parent_buffer_ = std::move(parent);
}

absl::Status SubspanBuffer::FillImpl(uint64_t byte_offset, uint64_t byte_length,
                                     ScalarValue value) {
  // Calls the implementation function and not `Fill`, which would add an offset and validate a
  // second time. Reaching a protected member through a `Buffer` pointer is possible only because
  // `Buffer` declares this class a friend.
  return parent_buffer_->FillImpl(byte_offset, byte_length, value);
}

absl::Status SubspanBuffer::ReadDataImpl(uint64_t source_offset, void* data,
                                         uint64_t data_length) {
  return parent_buffer_->ReadDataImpl(source_offset, data, data_length);
}

absl::Status SubspanBuffer::WriteDataImpl(uint64_t target_offset, const void* data,
                                          uint64_t data_length) {
  // The access check was made on the window, so the window's allowed access decides here, not the
  // parent's.
  return parent_buffer_->WriteDataImpl(target_offset, data, data_length);
}

absl::Status SubspanBuffer::CopyDataImpl(uint64_t target_offset, Buffer* source_buffer,
                                         uint64_t source_offset, uint64_t data_length) {
  // Only the target side is replaced by the parent. `source_buffer` and its relative offset belong
  // together and must be passed on as a pair.
  return parent_buffer_->CopyDataImpl(target_offset, source_buffer, source_offset, data_length);
}

absl::Status SubspanBuffer::MapMemoryImpl(MappingMode mapping_mode, MemoryAccess memory_access,
                                          uint64_t local_byte_offset,
                                          uint64_t local_byte_length, void** out_data) {
  // The address comes from the parent's storage. A typed view holds the window and the window
  // holds the parent, so the memory outlives the view.
  return parent_buffer_->MapMemoryImpl(mapping_mode, memory_access, local_byte_offset,
                                       local_byte_length, out_data);
}

absl::Status SubspanBuffer::UnmapMemoryImpl(uint64_t local_byte_offset,
                                            uint64_t local_byte_length, void* data) {
  // The parent sees the same absolute range and pointer as when it was mapped, so it can match the
  // two calls.
  return parent_buffer_->UnmapMemoryImpl(local_byte_offset, local_byte_length, data);
}

absl::Status SubspanBuffer::InvalidateMappedMemoryImpl(uint64_t local_byte_offset,
                                                       uint64_t local_byte_length) {
  // The coherence and usage checks have run on the window, whose type and usage are copies of the
  // parent's.
  return parent_buffer_->InvalidateMappedMemoryImpl(local_byte_offset, local_byte_length);
}

absl::Status SubspanBuffer::FlushMappedMemoryImpl(uint64_t local_byte_offset,
                                                  uint64_t local_byte_length) {
  return parent_buffer_->FlushMappedMemoryImpl(local_byte_offset, local_byte_length);
}

}  // namespace quorrel::device::inference
