/*
 * Answers questions about a value's uses, binds buffers to it, reads constants back and prints it.
 * Whether a value is constant is not stored but follows from the usage bits of its buffer, so
 * MakeConstant, MakeBuffer and the scalar readers all meet in buffer_. The use list drives
 * IsLastUse and ComputeBufferUsage, so their answers hold only until a command's inputs change.
 */
#include "quorrel/device/inference/ir/value.h"

#include <cstring>

#include "absl/strings/str_cat.h"
#include "quorrel/device/inference/data_type.h"
#include "quorrel/device/inference/ir/block.h"
#include "quorrel/device/inference/ir/command.h"
#include "quorrel/device/inference/tensor.h"

namespace quorrel::device::inference {
namespace {

// The kConstant bit is what is_constant() tests; without it a value bound by MakeConstant would
// not be readable as a scalar.
constexpr BufferUsage kConstantUsage = BufferUsage::kConstant | BufferUsage::kTransfer |
                                       BufferUsage::kMapping | BufferUsage::kDispatch;

// The general template has no body, so ReadToScalarValue can be built only for the five types
// below.
template <typename T>
constexpr DataType DataTypeOf();
template <>
constexpr DataType DataTypeOf<bool>() { return DataType::kBool; }
template <>
constexpr DataType DataTypeOf<uint8_t>() { return DataType::kUint8; }
template <>
constexpr DataType DataTypeOf<int16_t>() { return DataType::kInt16; }
template <>
constexpr DataType DataTypeOf<int32_t>() { return DataType::kInt32; }
template <>
constexpr DataType DataTypeOf<float>() { return DataType::kFloat32; }

// Unknown types print as "?" so that debug strings, which error messages also use, can be made for
// any value.
const char* TypeCode(DataType type) {
  switch (type) {
    case DataType::kBool: return "b";
    case DataType::kUint8: return "q8";
    case DataType::kInt16: return "q16";
    case DataType::kInt32: return "i32";
    case DataType::kFloat32: return "f32";
    default: return "?";
  }
}

}  // namespace

bool Value::IsLastUse(Command* command) const {
  Block* block = command->block();
  for (const Use* use : uses_) {
    // A command may read the value in several slots; its own uses never count against it. A value
    // with no uses gives true.
    if (use->owner == command) continue;
    if (block->CompareCommandOrder(use->owner, command) > 0) return false;
  }
  return true;
}

BufferUsage Value::ComputeBufferUsage() const {
  // Starts from no bits, so a value that nothing reads yields an empty usage.
  BufferUsage usage = static_cast<BufferUsage>(0);
  for (const Use* use : uses_) usage |= use->owner->buffer_usage();
  return usage;
}

bool Value::is_constant_true() const {
  // Every failure reads as false: a value that is not constant, has more than one element, is not
  // a bool or cannot be read.
  absl::StatusOr<bool> value = AsScalar<bool>();
  return value.ok() && *value;
}

// `out` must have room for one element of `type`. The constant test comes first because it also
// proves that buffer_ is set, which the read at the end relies on.
absl::Status Value::ReadScalar(DataType type, void* out) const {
  if (!is_constant()) {
    return absl::FailedPreconditionError(
        absl::StrCat("Value is not constant or does not yet have a buffer assigned: ", DebugString()));
  }
  // Counts elements rather than rank, so a constant of shape [1,1] can be read as a scalar too.
  if (attr_.shape.element_count() != 1) {
    return absl::FailedPreconditionError(absl::StrCat("Value is non-scalar: ", DebugStringShort()));
  }
  // The type must match exactly; reading an int32 constant as float32 is refused, not converted.
  if (type != data_type()) {
    return absl::UnimplementedError(absl::StrCat("Implicit conversion from ",
                                                 std::string(DataTypeString(data_type())), " to ",
                                                 std::string(DataTypeString(type)), " not yet implemented"));
  }
  return buffer_->ReadData(0, out, DataTypeSize(type));
}

template <>
absl::StatusOr<bool> Value::AsScalar<bool>() const {
  bool value = false;
  absl::Status status = ReadScalar(DataType::kBool, &value);
  if (!status.ok()) return status;
  return value;
}

template <typename T>
absl::StatusOr<ScalarValue> ReadToScalarValue(Buffer* buffer) {
  ScalarValue scalar;
  scalar.type = DataTypeOf<T>();
  absl::Status status = buffer->ReadData(0, scalar.value, sizeof(T));
  if (!status.ok()) return status;
  return scalar;
}
// The template's body is visible only here while the header declares it for others, so each type
// they may use has to be instantiated by hand.
template absl::StatusOr<ScalarValue> ReadToScalarValue<bool>(Buffer*);
template absl::StatusOr<ScalarValue> ReadToScalarValue<uint8_t>(Buffer*);
template absl::StatusOr<ScalarValue> ReadToScalarValue<int16_t>(Buffer*);
template absl::StatusOr<ScalarValue> ReadToScalarValue<int32_t>(Buffer*);
template absl::StatusOr<ScalarValue> ReadToScalarValue<float>(Buffer*);

absl::StatusOr<ScalarValue> Value::AsScalarValue() const {
  if (!is_constant()) {
    return absl::FailedPreconditionError(
        absl::StrCat("Value is not constant or does not yet have a buffer assigned: ", DebugString()));
  }
  if (attr_.shape.element_count() != 1) {
    return absl::FailedPreconditionError(absl::StrCat("Value is non-scalar: ", DebugStringShort()));
  }
  // The attribute's type, not the buffer, decides how many bytes are read and which type the
  // result carries.
  switch (data_type()) {
    case DataType::kBool: return ReadToScalarValue<bool>(buffer_.get());
    case DataType::kUint8: return ReadToScalarValue<uint8_t>(buffer_.get());
    case DataType::kInt16: return ReadToScalarValue<int16_t>(buffer_.get());
    case DataType::kInt32: return ReadToScalarValue<int32_t>(buffer_.get());
    case DataType::kFloat32: return ReadToScalarValue<float>(buffer_.get());
    default: return absl::InvalidArgumentError("Invalid data type");
  }
}

absl::Status Value::MakeConstant(ScalarValue value) {
  // The size comes from the scalar alone and attr_ is not consulted, so the caller must pass a
  // scalar of the value's data type.
  absl::Span<const uint8_t> bytes = value.GetSpan();
  absl::StatusOr<std::shared_ptr<Buffer>> buffer = Allocator::host_local()->AllocateCopy(
      MemoryType::kHostLocal, kConstantUsage, MemoryAccess::kRead, bytes.data(), bytes.size());
  if (!buffer.ok()) return buffer.status();
  // Assigned only after the allocation succeeded, which is what keeps the old buffer in place on
  // failure.
  buffer_ = *std::move(buffer);
  return absl::OkStatus();
}

absl::Status Value::MakeConstant(const ArrayValue& value) {
  const uint8_t* data = nullptr;
  size_t byte_length = 0;
  // Gives a view of the array's elements as raw bytes; as in the scalar overload, nothing here
  // compares their number with attr_.
  GetArrayValue(value, &data, &byte_length);
  absl::StatusOr<std::shared_ptr<Buffer>> buffer = Allocator::host_local()->AllocateCopy(
      MemoryType::kHostLocal, kConstantUsage, MemoryAccess::kRead, data, byte_length);
  if (!buffer.ok()) return buffer.status();
  buffer_ = *std::move(buffer);
  return absl::OkStatus();
}

absl::Status Value::MakeBuffer(std::shared_ptr<Buffer> buffer) {
  // Replaces the earlier buffer, if one was bound. The value becomes or stops being constant
  // according to the new buffer's usage, and a null pointer unbinds it.
  buffer_ = std::move(buffer);
  return absl::OkStatus();
}

bool Value::AreBuffersIdentical(Value* a, Value* b) {
  return AreBuffersIdentical(a->buffer_.get(), b->buffer_.get());
}

bool Value::AreBuffersIdentical(Buffer* a, Buffer* b) {
  // Two missing buffers are not identical, so two values that have no memory yet are never taken
  // to share it.
  if (!a || !b) return false;
  return Buffer::TestOverlap(a, 0, kWholeBuffer, b, 0, kWholeBuffer) ==
         Buffer::Overlap::kComplete;
}

std::string Value::DebugStringShort() const {
  return absl::StrCat("%", is_constant() ? "c" : "v", ordinal_, ".", TypeCode(data_type()));
}

std::string Value::DebugString() const {
  std::string text = absl::StrCat(DebugStringShort(), " {", attr_.DebugStringShort(), "}");
  if (buffer_) {
    absl::StrAppend(&text, " ", buffer_->DebugString());
    // Contents are printed for constants only; other buffers show just their description.
    if (is_constant()) {
      absl::StrAppend(&text, " = ", SummarizeBuffer(data_type(), attr_.shape, buffer_.get(), 32));
    }
  }
  return text;
}

void Value::SerializeDebugJson(std::ostream& stream) const {
  stream << "{\"ordinal\": " << ordinal_ << ", \"attr\": ";
  attr_.SerializeDebugJson(stream);
  if (buffer_) {
    stream << ", \"buffer\": ";
    buffer_->SerializeDebugJson(stream);
  }
  stream << "}";
}

}  // namespace quorrel::device::inference
