// Element-wise kernels between the runtime's element types, with affine quantization.
//
// From and To range over bool, uint8_t, int16_t, int32_t and float (25 pairs per kernel).
// A bool element is one byte, read as an unsigned byte and written as 0 or 1; elements are
// loaded and stored bytewise, so the spans need no alignment. Intermediate arithmetic is
// float64; round() is to nearest with halves away from zero, and integer results
// saturate at the target's range (NaN gives 0).
//
// REQUIRES (check failure otherwise): src_data and dst_data have the same element count.
#ifndef QUORREL_DEVICE_INFERENCE_QUANTIZATION_UTIL_H_
#define QUORREL_DEVICE_INFERENCE_QUANTIZATION_UTIL_H_

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <type_traits>

#include "absl/types/span.h"
#include "base/logging.h"
#include "quorrel/device/inference/quantization_params.h"

namespace quorrel::device::inference {
namespace quantization_internal {

template <typename T>
inline constexpr bool kIsElementType =
    std::is_same_v<T, bool> || std::is_same_v<T, uint8_t> || std::is_same_v<T, int16_t> ||
    std::is_same_v<T, int32_t> || std::is_same_v<T, float>;

// The stored value of element i: bool as its unsigned byte.
template <typename T>
auto Load(const T* data, size_t i) {
  if constexpr (std::is_same_v<T, bool>) {
    return reinterpret_cast<const uint8_t*>(data)[i];
  } else {
    T element;
    std::memcpy(&element, reinterpret_cast<const uint8_t*>(data) + i * sizeof(T), sizeof(T));
    return element;
  }
}

template <typename T, typename V>
void Store(T* data, size_t i, V value) {
  if constexpr (std::is_same_v<T, bool>) {
    reinterpret_cast<uint8_t*>(data)[i] = value ? 1 : 0;
  } else {
    const T element = static_cast<T>(value);
    std::memcpy(reinterpret_cast<uint8_t*>(data) + i * sizeof(T), &element, sizeof(T));
  }
}

// source - zero_point: in 32-bit signed arithmetic (wrapping) for integer sources, in
// single precision for float sources.
template <typename From>
double Difference(const From* data, size_t i, int32_t zero_point) {
  const auto value = Load(data, i);
  if constexpr (std::is_same_v<From, float>) {
    return static_cast<double>(value - static_cast<float>(zero_point));
  } else {
    const uint32_t wrapped =
        static_cast<uint32_t>(static_cast<int32_t>(value)) - static_cast<uint32_t>(zero_point);
    return static_cast<double>(static_cast<int32_t>(wrapped));
  }
}

// Truncates toward zero into int32, saturating; NaN gives 0.
inline int32_t TruncateToInt32(double x) {
  if (std::isnan(x)) return 0;
  if (x >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  if (x <= -2147483649.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(x);
}

// Store rule of the quantize and requantize kernels: x is first rounded to single
// precision, then to the nearest integer of the target.
template <typename To>
void StoreRounded(To* data, size_t i, double x) {
  const float f = static_cast<float>(x);
  if constexpr (std::is_same_v<To, bool>) {
    Store(data, i, f != 0.0f || std::isnan(f));
  } else if constexpr (std::is_same_v<To, float>) {
    Store(data, i, f);
  } else {
    if (std::isnan(f)) {
      Store(data, i, 0);
      return;
    }
    const double r = std::round(static_cast<double>(f));
    if (r >= static_cast<double>(std::numeric_limits<To>::max()) + 1.0) {
      Store(data, i, std::numeric_limits<To>::max());
    } else if (r < static_cast<double>(std::numeric_limits<To>::min())) {
      Store(data, i, std::numeric_limits<To>::min());
    } else {
      Store(data, i, static_cast<To>(r));
    }
  }
}

// Store rule of the dequantize kernel and of float sources: integers truncate toward
// zero into int32 and keep its low bits.
template <typename To>
void StoreTruncated(To* data, size_t i, double x) {
  if constexpr (std::is_same_v<To, bool>) {
    Store(data, i, x != 0.0 || std::isnan(x));
  } else if constexpr (std::is_same_v<To, float>) {
    Store(data, i, static_cast<float>(x));
  } else {
    Store(data, i, static_cast<To>(TruncateToInt32(x)));
  }
}

}  // namespace quantization_internal

// Real source values to quantized target values: round(src / scale + zero_point), with
// the reciprocal of the scale computed once and one fused multiply-add per element.
template <typename From, typename To>
void QuantizeBuffer(absl::Span<const From> src_data, const QuantizationParams& dst_qparams,
                    absl::Span<To> dst_data) {
  namespace qi = quantization_internal;
  static_assert(qi::kIsElementType<From> && qi::kIsElementType<To>);
  LX_CHECK(src_data.size() == dst_data.size());
  const double inverse_scale = 1.0 / dst_qparams.scale;
  const double zero_point = static_cast<double>(dst_qparams.zero_point);
  for (size_t i = 0; i < src_data.size(); ++i) {
    const double source = static_cast<double>(qi::Load(src_data.data(), i));
    qi::StoreRounded(dst_data.data(), i, std::fma(inverse_scale, source, zero_point));
  }
}

// Quantized source values to real target values: scale * (src - zero_point).
template <typename From, typename To>
void DequantizeBuffer(const QuantizationParams& src_qparams, absl::Span<const From> src_data,
                      absl::Span<To> dst_data) {
  namespace qi = quantization_internal;
  static_assert(qi::kIsElementType<From> && qi::kIsElementType<To>);
  LX_CHECK(src_data.size() == dst_data.size());
  for (size_t i = 0; i < src_data.size(); ++i) {
    const double d = qi::Difference(src_data.data(), i, src_qparams.zero_point);
    qi::StoreTruncated(dst_data.data(), i, src_qparams.scale * d);
  }
}

// Quantized source values to quantized target values.
template <typename From, typename To>
void RequantizeBuffer(const QuantizationParams& src_qparams, absl::Span<const From> src_data,
                      const QuantizationParams& dst_qparams, absl::Span<To> dst_data) {
  namespace qi = quantization_internal;
  static_assert(qi::kIsElementType<From> && qi::kIsElementType<To>);
  LX_CHECK(src_data.size() == dst_data.size());
  const double zero_point = static_cast<double>(dst_qparams.zero_point);
  for (size_t i = 0; i < src_data.size(); ++i) {
    const double d = qi::Difference(src_data.data(), i, src_qparams.zero_point);
    qi::StoreRounded(dst_data.data(), i, (src_qparams.scale * d) / dst_qparams.scale + zero_point);
  }
}

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_QUANTIZATION_UTIL_H_
