/*
 * Converts tensor contents between element types and quantizations, going from buffers to raw
 * bytes to typed spans. ConvertBuffer either copies bytes directly or maps both buffers and passes
 * the mappings to ConvertBufferData, which turns the two runtime data types into template
 * arguments and calls ConvertType from the header. Nothing is kept between calls, and a failure
 * reaches the caller as a status.
 */
#include "quorrel/device/inference/tensor_util.h"

#include "base/status.h"

namespace quorrel::device::inference {
namespace tensor_util_internal {

absl::Status ElementCountMismatch(size_t src_count, size_t dst_count) {
  return absl::InvalidArgumentError(
      absl::StrCat("Src/dst element count mismatch: ", src_count, " != ", dst_count));
}

}  // namespace tensor_util_internal

namespace {

// Integer division drops trailing bytes that do not fill an element: 5 bytes viewed as int16_t
// give 2 elements. The view borrows the bytes, so their owner must outlive it.
template <typename T>
absl::Span<const T> ViewAs(absl::Span<const uint8_t> bytes) {
  return absl::Span<const T>(reinterpret_cast<const T*>(bytes.data()), bytes.size() / sizeof(T));
}

template <typename T>
absl::Span<T> ViewAs(absl::Span<uint8_t> bytes) {
  return absl::Span<T>(reinterpret_cast<T*>(bytes.data()), bytes.size() / sizeof(T));
}

// Calls fn with a value of the element type of `type`; false for types without one.
template <typename Fn>
bool DispatchElementType(DataType type, Fn&& fn) {
  switch (type) {
    case DataType::kBool:
      fn(bool{});
      return true;
    case DataType::kUint8:
      fn(uint8_t{});
      return true;
    case DataType::kInt16:
      fn(int16_t{});
      return true;
    case DataType::kInt32:
      fn(int32_t{});
      return true;
    case DataType::kFloat32:
      fn(float{});
      return true;
    default:
      return false;
  }
}

}  // namespace

absl::Status ConvertBufferData(const TensorAttr& src_attr, absl::Span<const uint8_t> src,
                               const TensorAttr& dst_attr, absl::Span<uint8_t> dst) {
  absl::Status status;
  const bool supported =
      IsValidDataType(src_attr.data_type) && IsValidDataType(dst_attr.data_type);
  if (supported) {
    // The outer call fixes From and the inner one To, so 5 x 5 pairs of ConvertType are
    // instantiated. The values passed in serve only to carry their types.
    DispatchElementType(src_attr.data_type, [&](auto from) {
      using From = decltype(from);
      DispatchElementType(dst_attr.data_type, [&](auto to) {
        using To = decltype(to);
        status = ConvertType<From, To>(src_attr, ViewAs<From>(src), dst_attr, ViewAs<To>(dst));
      });
    });
    return status;
  }
  return absl::InvalidArgumentError(absl::StrCat("Unsupported conversion: ",
                                                 src_attr.DebugStringShort(), " => ",
                                                 dst_attr.DebugStringShort()));
}

absl::Status ConvertBuffer(const TensorAttr& src_attr, Buffer* src, const TensorAttr& dst_attr,
                           Buffer* dst) {
  if (src_attr.data_type == dst_attr.data_type &&
      QuantizationParams::Equal(src_attr.qparams, dst_attr.qparams)) {
    return dst->CopyData(0, src, 0, kWholeBuffer);
  }
  // Both mappings are locals, so they stay open until the conversion has returned.
  LX_ASSIGN_OR_RETURN(auto src_mapping,
                      src->MapMemory<unsigned char>(MemoryAccess::kRead, 0, kWholeBuffer));
  LX_ASSIGN_OR_RETURN(auto dst_mapping, dst->MapMemory<unsigned char>(
                                            MemoryAccess::kDiscardWrite, 0, kWholeBuffer));
  return ConvertBufferData(src_attr, src_mapping.contents(), dst_attr,
                           dst_mapping.mutable_contents());
}

}  // namespace quorrel::device::inference
