// Conversion of typed, possibly quantized data between element types.
#ifndef QUORREL_DEVICE_INFERENCE_TENSOR_UTIL_H_
#define QUORREL_DEVICE_INFERENCE_TENSOR_UTIL_H_

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/types/span.h"
#include "quorrel/device/inference/buffer.h"
#include "quorrel/device/inference/quantization_util.h"
#include "quorrel/device/inference/tensor_attr.h"

namespace quorrel::device::inference {
namespace tensor_util_internal {

absl::Status ElementCountMismatch(size_t src_count, size_t dst_count);

// One element without quantization: bool targets test for non-zero, float sources
// truncate toward zero (saturating in int32), integers keep their low bits.
template <typename From, typename To>
void ConvertElements(absl::Span<const From> src, absl::Span<To> dst) {
  namespace qi = quantization_internal;
  for (size_t i = 0; i < src.size(); ++i) {
    auto value = qi::Load(src.data(), i);
    if constexpr (std::is_same_v<From, bool>) value = value != 0 ? 1 : 0;
    if constexpr (std::is_same_v<To, bool>) {
      qi::Store(dst.data(), i, value != 0);  // NaN counts as not zero, -0.0 as zero
    } else if constexpr (std::is_same_v<From, float> && !std::is_same_v<To, float>) {
      qi::StoreTruncated(dst.data(), i, static_cast<double>(value));
    } else {
      qi::Store(dst.data(), i, static_cast<To>(value));
    }
  }
}

}  // namespace tensor_util_internal

// Converts src into dst choosing the kernel from the two attributes (a scale of 0 means
// not quantized; zero points then do not matter). The shapes are not consulted.
template <typename From, typename To>
absl::Status ConvertType(const TensorAttr& src_attr, absl::Span<const From> src,
                         const TensorAttr& dst_attr, absl::Span<To> dst) {
  if (src.size() != dst.size()) {
    return tensor_util_internal::ElementCountMismatch(src.size(), dst.size());
  }
  const bool src_quantized = src_attr.qparams.scale != 0.0;
  const bool dst_quantized = dst_attr.qparams.scale != 0.0;
  if (src_quantized && dst_quantized) {
    RequantizeBuffer(src_attr.qparams, src, dst_attr.qparams, dst);
  } else if (src_quantized) {
    DequantizeBuffer(src_attr.qparams, src, dst);
  } else if (dst_quantized) {
    QuantizeBuffer(src, dst_attr.qparams, dst);
  } else if (std::is_same_v<From, To> && src_attr.data_type == dst_attr.data_type) {
    if (!src.empty()) std::memmove(dst.data(), src.data(), src.size() * sizeof(From));
  } else {
    tensor_util_internal::ConvertElements(src, dst);
  }
  return absl::OkStatus();
}

// ConvertType over raw bytes, with the element types taken from the attributes (a byte
// remainder is ignored). InvalidArgument for data types without elements.
absl::Status ConvertBufferData(const TensorAttr& src_attr, absl::Span<const uint8_t> src,
                               const TensorAttr& dst_attr, absl::Span<uint8_t> dst);

// Converts the whole contents of one buffer into another: a byte copy when type and
// quantization are equal, otherwise element by element on host mappings.
absl::Status ConvertBuffer(const TensorAttr& src_attr, Buffer* src, const TensorAttr& dst_attr,
                           Buffer* dst);

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_TENSOR_UTIL_H_
