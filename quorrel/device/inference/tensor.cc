/*
 * Gives a typed, shaped view over a shared Buffer and moves elements in and out of it. Offsets and
 * lengths arrive in elements, are checked against the count taken from the shape, and then become
 * bytes through the element size. Range copies and float reads and writes pass the attributes of
 * both sides to the conversion helpers, while Gather and the string and byte reads move stored
 * bytes as they are. The summary functions map a buffer and print its values, returning a short
 * notice when mapping or conversion fails.
 */
#include "quorrel/device/inference/tensor.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/status.h"
#include "base/strings.h"
#include "quorrel/device/inference/tensor_util.h"

namespace quorrel::device::inference {
namespace {

constexpr char kHeapName[] = "(heap)";
constexpr char kWrappedName[] = "wrapped";

// Zero stands for a type without storage. Methods that turn element offsets into bytes test for it
// and return UnsupportedType instead of working on zero-sized elements.
size_t ElementSize(DataType type) { return IsValidDataType(type) ? DataTypeSize(type) : 0; }

absl::Status UnsupportedType(const TensorAttr& attr) {
  return absl::InvalidArgumentError(
      absl::StrCat("Unsupported data type for tensor storage: ", attr.DebugStringShort()));
}

// Describes the plain float side of a conversion: same shape, with default quantization parameters
// in place of the tensor's own.
TensorAttr AsFloat(const TensorAttr& attr) {
  return TensorAttr(DataType::kFloat32, attr.shape, QuantizationParams());
}

template <typename T>
void AppendValue(T value, std::string* out) {
  if constexpr (std::is_same_v<T, float>) {
    absl::StrAppend(out, absl::StrFormat("%g", value));
  } else {
    absl::StrAppend(out, static_cast<int64_t>(value));
  }
}

// Writes the summary of `shape` over elements [begin, end) of data, spending `budget`.
template <typename T>
void SummarizeElements(absl::Span<const int> dims, const uint8_t* data, size_t begin,
                       size_t end, int32_t* budget, std::string* out) {
  if (dims.size() <= 1) {
    const int64_t d = dims.empty() ? 1 : std::max(dims[0], 0);
    // k is how many values this row may print. With 8 values and a budget of 3 it prints three and
    // then "...", leaving 0, so later non-empty rows show only "[...]".
    const int64_t k = std::max<int64_t>(0, std::min<int64_t>(d, *budget));
    // The second condition stops at the end of the data when the shape promises more elements than
    // are there.
    for (int64_t i = 0; i < k && begin + i < end; ++i) {
      if (i > 0) out->push_back(' ');
      T value;
      // Copying the bytes out avoids reading a T through a pointer that may not be aligned for it.
      std::memcpy(&value, data + (begin + i) * sizeof(T), sizeof(T));
      AppendValue(value, out);
    }
    if (k < d) out->append("...");
    *budget -= static_cast<int32_t>(k);
    return;
  }
  const absl::Span<const int> inner = dims.subspan(1);
  int64_t inner_count = 1;
  for (int dim : inner) inner_count *= std::max(dim, 0);
  // For [2,3] inner_count is 3, so the rows start at elements 0 and 3 and print as "[1 2 3][4 5
  // 6]". Both bounds are clamped to end, so rows beyond the data come out empty. An outer
  // dimension of -1 or 0 prints nothing.
  for (int64_t i = 0; i < dims[0]; ++i) {
    const size_t row_begin = std::min(end, begin + static_cast<size_t>(i * inner_count));
    const size_t row_end = std::min(end, row_begin + static_cast<size_t>(inner_count));
    out->push_back('[');
    SummarizeElements<T>(inner, data, row_begin, row_end, budget, out);
    out->push_back(']');
  }
}

template <typename T>
std::string SummarizeTyped(const Shape& shape, absl::Span<const uint8_t> data,
                           size_t max_elements) {
  // Clamping before the cast keeps a very large limit from turning into a negative budget.
  int32_t budget = static_cast<int32_t>(
      std::min<size_t>(max_elements, std::numeric_limits<int32_t>::max()));
  std::string out;
  // The division rounds down, so a partial element at the end of the data is not read.
  SummarizeElements<T>(absl::MakeConstSpan(shape.begin(), shape.end()), data.data(), 0,
                       data.size() / sizeof(T), &budget, &out);
  return out;
}

}  // namespace

Tensor::Tensor(std::string_view name, TensorAttr attr, std::shared_ptr<Buffer> buffer)
    : name_(name), attr_(attr), buffer_(std::move(buffer)) {}

uint64_t Tensor::element_count() const {
  // A shape such as [2,-2] has the count -4, which would become a huge number when cast to
  // unsigned, so negative counts read as 0.
  return static_cast<uint64_t>(std::max<int32_t>(0, attr_.shape.element_count()));
}

uint64_t Tensor::byte_size() const { return element_count() * ElementSize(attr_.data_type); }

absl::StatusOr<std::unique_ptr<Tensor>> Tensor::Allocate(TensorAttr attr) {
  // The type is checked before DataTypeSize is asked for its size in the allocation below.
  if (!IsValidDataType(attr.data_type)) return LX_STATUS_BUILDER(UnsupportedType(attr));
  // A shape with an unknown dimension counts 0 and requests zero bytes, while a scalar requests
  // one element.
  const uint64_t count = static_cast<uint64_t>(std::max<int32_t>(0, attr.shape.element_count()));
  absl::StatusOr<std::shared_ptr<Buffer>> buffer = Allocator::host_local()->Allocate(
      MemoryType::kHostLocal, BufferUsage::kAll, count * DataTypeSize(attr.data_type));
  if (!buffer.ok()) {
    return LX_STATUS_BUILDER(buffer.status()) << "Unable to allocate buffer for tensor storage";
  }
  return std::make_unique<Tensor>(kHeapName, attr, *std::move(buffer));
}

absl::StatusOr<std::unique_ptr<Tensor>> Tensor::Allocate(DataType type, Shape shape) {
  return Allocate(TensorAttr(type, shape));
}

absl::StatusOr<std::unique_ptr<Tensor>> Tensor::Allocate(DataType type, Shape shape,
                                                         QuantizationParams qparams) {
  return Allocate(TensorAttr(type, shape, qparams));
}

// Asks the allocator behind the other tensor's buffer for a new one with the same memory type,
// usage and byte length. The length follows the buffer rather than the shape, and the contents are
// not copied.
absl::StatusOr<std::unique_ptr<Tensor>> Tensor::AllocateLike(const Tensor& other) {
  Buffer* like = other.buffer_.get();
  LX_ASSIGN_OR_RETURN(std::shared_ptr<Buffer> buffer,
                      like->allocated_buffer()->allocator()->Allocate(
                          like->memory_type(), like->usage(), like->byte_length()));
  return Wrap(other.attr_, std::move(buffer));
}

// Takes the attributes as given, without comparing the shape with the buffer's length. Code that
// indexes the storage by shape has to check the length itself, as Gather does.
absl::StatusOr<std::unique_ptr<Tensor>> Tensor::Wrap(TensorAttr attr,
                                                     std::shared_ptr<Buffer> buffer) {
  return std::make_unique<Tensor>(kWrappedName, attr, std::move(buffer));
}

absl::StatusOr<std::unique_ptr<Tensor>> Tensor::AllocateCopy(const Tensor& other) {
  LX_ASSIGN_OR_RETURN(std::unique_ptr<Tensor> copy, Allocate(other.attr_));
  // The copy has the same attributes, so the range covers both tensors completely. On failure the
  // new tensor is released and only the status is returned.
  LX_RETURN_IF_ERROR(other.ReadTensorRange(0, 0, other.element_count(), copy.get()));
  return copy;
}

void Tensor::set_name(std::string_view name) {
  name_ = std::string(name);
  // The buffer gets the name too, and other tensors may share that buffer.
  buffer_->set_debug_name(name_);
}

absl::Status Tensor::Fill(size_t offset, size_t count, ScalarValue value) {
  const uint64_t n = element_count();
  // Testing offset first keeps n - offset from wrapping, and subtracting avoids the overflow that
  // offset + count could have. With 6 elements and offset 4, a count of 2 passes and 3 fails.
  if (offset > n || (count != kWholeBuffer && count > n - offset)) {
    return absl::InvalidArgumentError(absl::StrCat("offset ", offset, " out of bounds (", n, ")"));
  }
  // The sentinel becomes the rest of the tensor here, before it could be multiplied by the element
  // size.
  if (count == kWholeBuffer) count = n - offset;
  if (count == 0) return absl::OkStatus();
  const size_t size = ElementSize(attr_.data_type);
  if (size == 0) return LX_STATUS_BUILDER(UnsupportedType(attr_));
  LX_RETURN_IF_ERROR(buffer_->Fill(offset * size, count * size, value));
  return absl::OkStatus();
}

// Copies whole slices along one axis. For a float32 [2,3,4] with axis 1, outer is 2 and a slice is
// 4 * 4 = 16 bytes. Indices {2,0} make rows of 32 bytes, so the output needs 64. Indices may
// repeat and come in any order.
absl::Status Tensor::Gather(absl::Span<const int> indices, int axis, Tensor* output) const {
  if (indices.empty()) return absl::InvalidArgumentError("Input indices are invalid");
  const Shape& shape = attr_.shape;
  const int rank = shape.size();
  // Unlike ResolveAxis, this gives a scalar no exception: at rank 0 every axis fails.
  if (axis < 0) axis += rank;
  if (axis < 0 || axis >= rank) {
    return absl::InvalidArgumentError(absl::StrCat("Axis ", axis, " invalid; must be between 0 and ",
                                                   shape.DebugString()));
  }
  const size_t element_size = ElementSize(attr_.data_type);
  if (element_size == 0) return LX_STATUS_BUILDER(UnsupportedType(attr_));
  uint64_t outer = 1;
  for (int i = 0; i < axis; ++i) outer *= static_cast<uint64_t>(std::max(shape[i], 0));
  const int extent = shape[axis];
  uint64_t slice_bytes = element_size;
  for (int i = axis + 1; i < rank; ++i) slice_bytes *= static_cast<uint64_t>(std::max(shape[i], 0));
  const uint64_t row_bytes = slice_bytes * indices.size();
  // An index outside the axis would read outside this tensor's storage.
  for (int index : indices) {
    // Once the loop has passed, extent is at least 1, because indices is not empty and each index
    // is below it. The unsigned arithmetic below therefore never sees an extent of -1.
    if (index < 0 || index >= extent) {
      return absl::InvalidArgumentError(absl::StrCat("Gather index ", index,
                                                     " out of bounds of axis ", axis, " of ",
                                                     DebugStringShort()));
    }
  }
  // Only the output's byte length counts here. Its type and shape are neither compared nor
  // changed, and a larger buffer is accepted.
  if (output->buffer_->byte_length() < outer * row_bytes) {
    return absl::InvalidArgumentError(
        "Provided output tensor is not large enough to contain the gathered data");
  }
  LX_ASSIGN_OR_RETURN(auto source,
                      buffer_->MapMemory<unsigned char>(MemoryAccess::kRead, 0, kWholeBuffer));
  // A wrapped buffer can be shorter than the shape implies, so the mapped length is checked before
  // slices are addressed.
  if (source.byte_length() < outer * static_cast<uint64_t>(extent) * slice_bytes) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Tensor ", DebugStringShort(), " has fewer bytes than its shape needs"));
  }
  // The output is mapped only after all checks have passed, so a rejected call leaves it
  // untouched.
  LX_ASSIGN_OR_RETURN(auto target, output->buffer_->MapMemory<unsigned char>(
                                       MemoryAccess::kDiscardWrite, 0, kWholeBuffer));
  const uint8_t* from = source.data();
  uint8_t* to = target.mutable_data();
  for (uint64_t o = 0; o < outer; ++o) {
    for (size_t j = 0; j < indices.size(); ++j) {
      // In the example above, the second outer block (o = 1) with index 2 reads from byte (1 * 3 +
      // 2) * 16 = 80 and writes to byte 32.
      std::memcpy(to + o * row_bytes + j * slice_bytes,
                  from + (o * extent + indices[j]) * slice_bytes, slice_bytes);
    }
  }
  return absl::OkStatus();
}

absl::Status Tensor::ReadString(std::string* out) const {
  // The size comes from the type and shape, not from the buffer's length, so extra bytes in a
  // larger buffer are left out.
  out->assign(byte_size(), '\0');
  return buffer_->ReadData(0, out->data(), out->size());
}

absl::Status Tensor::ReadBufferUntyped(std::vector<uint8_t>* out) const {
  out->resize(byte_size());
  return buffer_->ReadData(0, out->data(), out->size());
}

absl::Status Tensor::ReadTensorRange(size_t source_offset, size_t target_offset, size_t length,
                                     Tensor* target) const {
  const uint64_t n = element_count();
  // Both ranges are checked by subtraction, as in Fill, so very large offsets or lengths cannot
  // wrap around and pass.
  if (source_offset > n || length > n - source_offset) {
    return absl::InvalidArgumentError(absl::StrCat("source_offset+length out of bounds (",
                                                   source_offset, "+", length, " not in ", n, ")"));
  }
  const uint64_t m = target->element_count();
  if (target_offset > m || length > m - target_offset) {
    return absl::InvalidArgumentError(absl::StrCat("target_offset+length out of bounds (",
                                                   target_offset, "+", length, " not in ", m, ")"));
  }
  const size_t source_size = ElementSize(attr_.data_type);
  const size_t target_size = ElementSize(target->attr_.data_type);
  if (source_size == 0) return LX_STATUS_BUILDER(UnsupportedType(attr_));
  if (target_size == 0) return LX_STATUS_BUILDER(UnsupportedType(target->attr_));
  // Each side scales by its own element size. Five uint8 elements from offset 2 cover source bytes
  // 2 to 6, and as float32 at offset 0 they fill target bytes 0 to 19.
  LX_ASSIGN_OR_RETURN(auto source,
                      Buffer::Subspan(buffer_, source_offset * source_size, length * source_size));
  LX_ASSIGN_OR_RETURN(auto destination, Buffer::Subspan(target->buffer_, target_offset * target_size,
                                                        length * target_size));
  // The attributes still describe the whole tensors; the two subspans are what limit the
  // conversion to the requested range.
  LX_RETURN_IF_ERROR(ConvertBuffer(attr_, source.get(), target->attr_, destination.get()));
  return absl::OkStatus();
}

absl::Status Tensor::WriteTensorRange(const Tensor& source, size_t source_offset,
                                      size_t target_offset, size_t length) {
  // The read does the work with the roles swapped, so range errors name the offsets from the
  // source's point of view.
  return source.ReadTensorRange(source_offset, target_offset, length, this);
}

absl::Status Tensor::ReadDequantized(absl::Span<float> out, size_t offset) const {
  const uint64_t n = element_count();
  if (offset > n || out.size() > n - offset) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Src/dst mismatch during dequantization; target buffer has ", out.size(),
        " elements with offset ", offset, " but tensor ", name_, " has ", n, ": ",
        attr_.DebugStringShort()));
  }
  const size_t size = ElementSize(attr_.data_type);
  if (size == 0) return LX_STATUS_BUILDER(UnsupportedType(attr_));
  // Maps only the requested elements, and the conversion then writes straight into the caller's
  // floats.
  LX_ASSIGN_OR_RETURN(auto mapped, buffer_->MapMemory<unsigned char>(
                                       MemoryAccess::kRead, offset * size, out.size() * size));
  LX_RETURN_IF_ERROR(ConvertBufferData(
      attr_, mapped.contents(), AsFloat(attr_),
      absl::Span<uint8_t>(reinterpret_cast<uint8_t*>(out.data()), out.size() * sizeof(float))));
  return absl::OkStatus();
}

absl::Status Tensor::ReadDequantized(std::vector<float>* out, size_t offset) const {
  out->resize(element_count());
  return ReadDequantized(absl::MakeSpan(*out), offset);
}

absl::Status Tensor::WriteQuantized(absl::Span<const float> values) {
  const uint64_t n = element_count();
  // Without an offset the sizes must match exactly, so a short input is rejected instead of
  // leaving old values in the tail. The overload with an offset accepts a partial range.
  if (values.size() != n) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Src/dst mismatch during quantization; source buffer has ", values.size(),
        " elements but tensor ", name_, " expects ", n, ": ", attr_.DebugStringShort()));
  }
  return WriteQuantized(values, 0);
}

absl::Status Tensor::WriteQuantized(absl::Span<const float> values, size_t offset) {
  const uint64_t n = element_count();
  if (offset > n || values.size() > n - offset) {
    return absl::InvalidArgumentError(absl::StrCat(
        "Src/dst mismatch during quantization; source buffer has ", values.size(),
        " elements with offset ", offset, " but tensor ", name_, " has ", n, ": ",
        attr_.DebugStringShort()));
  }
  // Floats with a zero scale are already in their stored form, so the bytes are written without
  // conversion. A float tensor with a nonzero scale takes the path below.
  if (attr_.data_type == DataType::kFloat32 && attr_.qparams.scale == 0.0) {
    LX_RETURN_IF_ERROR(
        buffer_->WriteData(offset * sizeof(float), values.data(), values.size() * sizeof(float)));
    return absl::OkStatus();
  }
  const size_t size = ElementSize(attr_.data_type);
  if (size == 0) return LX_STATUS_BUILDER(UnsupportedType(attr_));
  // The discarding map covers just the elements being written, which keeps neighbours outside the
  // range out of it.
  LX_ASSIGN_OR_RETURN(auto mapped,
                      buffer_->MapMemory<unsigned char>(MemoryAccess::kDiscardWrite, offset * size,
                                                        values.size() * size));
  LX_RETURN_IF_ERROR(ConvertBufferData(
      AsFloat(attr_),
      absl::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(values.data()),
                                values.size() * sizeof(float)),
      attr_, mapped.mutable_contents()));
  return absl::OkStatus();
}

std::string Tensor::DebugStringShort() const {
  return absl::StrCat(name_, " ", lexora::AsAbsl(DataTypeString(attr_.data_type)), " ",
                      attr_.shape.DebugString());
}

std::string Tensor::SummarizeValue(size_t max_elements) const {
  return SummarizeBuffer(attr_.data_type, attr_.shape, buffer_.get(), max_elements);
}

std::string Tensor::SummarizeDequantizedValue(size_t max_elements) const {
  return SummarizeDequantizedBuffer(attr_, buffer_.get(), max_elements);
}

std::string SummarizeSpan(DataType type, const Shape& shape, absl::Span<const uint8_t> data,
                          size_t max_elements) {
  switch (type) {
    case DataType::kBool:
    // Bools share the uint8 path and print as numbers, such as 0 and 1.
    case DataType::kUint8:
      return SummarizeTyped<uint8_t>(shape, data, max_elements);
    case DataType::kInt16:
      return SummarizeTyped<int16_t>(shape, data, max_elements);
    case DataType::kInt32:
      return SummarizeTyped<int32_t>(shape, data, max_elements);
    case DataType::kFloat32:
      return SummarizeTyped<float>(shape, data, max_elements);
    default:
      return "[not yet implemented]";
  }
}

std::string SummarizeBuffer(DataType type, const Shape& shape, Buffer* buffer,
                            size_t max_elements) {
  auto mapped = buffer->MapMemory<unsigned char>(MemoryAccess::kRead, 0, kWholeBuffer);
  if (!mapped.ok()) return "(mapping failed)";
  // The text is built while mapped is still in scope, since contents() is a view into the mapping.
  return SummarizeSpan(type, shape, mapped->contents(), max_elements);
}

std::string SummarizeDequantizedBuffer(const TensorAttr& attr, Buffer* buffer,
                                       size_t max_elements) {
  // A zero scale means there is nothing to dequantize, so the stored values are printed in their
  // own type.
  if (attr.qparams.scale == 0.0) {
    return SummarizeBuffer(attr.data_type, attr.shape, buffer, max_elements);
  }
  std::vector<float> values(std::max<int32_t>(0, attr.shape.element_count()), 0.0f);
  // The wrapper borrows the vector's memory, so the conversion fills values directly. values is
  // declared first and so outlives the wrapper.
  auto wrapped = Buffer::WrapMutable(MemoryType::kHostLocal, MemoryAccess::kAll,
                                     BufferUsage::kTransfer | BufferUsage::kMapping, values.data(),
                                     values.size() * sizeof(float));
  // The order matters: wrapped is dereferenced only once it is known to be ok.
  if (!wrapped.ok() || !ConvertBuffer(attr, buffer, AsFloat(attr), wrapped->get()).ok()) {
    return "(unable to dequantize)";
  }
  return SummarizeSpan(DataType::kFloat32, attr.shape,
                       absl::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(values.data()),
                                                 values.size() * sizeof(float)),
                       max_elements);
}

}  // namespace quorrel::device::inference
