// One typed element, and read-only views of host arrays of elements.
#ifndef QUORREL_DEVICE_INFERENCE_SCALAR_VALUE_H_
#define QUORREL_DEVICE_INFERENCE_SCALAR_VALUE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "absl/types/span.h"
#include "quorrel/device/inference/data_type.h"
#include "quorrel/device/inference/quantization_params.h"

namespace quorrel::device::inference {

// An element of `type` in its stored representation: bool and uint8 in the first byte,
// int16 in the first two, int32 and float32 in all four; unused bytes are zero.
struct ScalarValue {
  ScalarValue() = default;
  // The element of `type` that represents the real `value`, quantized with `qparams`
  // (rounded half away from zero and saturated for integer types).
  // REQUIRES: type != kInvalid (check failure "Invalid type given to QuantizeTo()").
  ScalarValue(DataType type, const QuantizationParams& qparams, float value);

  // Same type and the same four bytes (a bit comparison).
  static bool Equal(const ScalarValue& a, const ScalarValue& b);

  // "true", "u8_131", "i16_-3", "i32_7", "f32_0.500000"; "(unknown)" otherwise.
  std::string DebugString() const;
  // Whether the element is zero (float -0.0 counts as zero). REQUIRES: type != kInvalid.
  bool is_binary_zero() const;
  // The element's bytes (DataTypeSize(type) long). REQUIRES: type != kInvalid.
  absl::Span<const uint8_t> GetSpan() const;

  DataType type = DataType::kInvalid;
  uint8_t value[4] = {0, 0, 0, 0};
};

// A read-only view of host elements of one of six types, used to hand constant data.
using ArrayValue =
    std::variant<absl::Span<const bool>, absl::Span<const uint8_t>, absl::Span<const int16_t>,
                 absl::Span<const uint16_t>, absl::Span<const int32_t>, absl::Span<const float>>;

// The first byte and the byte length of the viewed elements.
void GetArrayValue(const ArrayValue& value, const uint8_t** data, size_t* byte_length);

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_SCALAR_VALUE_H_
