/*
 * Quantizes one real number into a typed element held in four raw bytes, and reads such elements
 * back as text, as a zero test or as a byte span. The constructor computes the quantized value
 * once, and a switch on the type picks the rounding and the width to store. The other methods
 * switch on the same type, so a new element type needs a case in each of them. A separate function
 * exposes a host array of any supported type as plain bytes.
 */
#include "quorrel/device/inference/scalar_value.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/logging.h"

namespace quorrel::device::inference {
namespace {

// Rounds half away from zero and saturates into [lo, hi]; NaN gives 0.
template <typename T>
T RoundAndSaturate(float q) {
  // NaN compares false with both limits below and would reach the cast, which is undefined for it.
  if (std::isnan(q)) return 0;
  // Double holds both int32 limits exactly, while float cannot represent 2147483647.
  const double r = std::round(static_cast<double>(q));
  // As r is already a whole number, reaching max + 1 is the same as exceeding max: for uint8,
  // 255.4 rounds to 255 and is kept, 255.5 rounds to 256 and is clamped.
  if (r >= static_cast<double>(std::numeric_limits<T>::max()) + 1.0) {
    return std::numeric_limits<T>::max();
  }
  if (r < static_cast<double>(std::numeric_limits<T>::min())) {
    return std::numeric_limits<T>::min();
  }
  return static_cast<T>(r);
}

// Copying bytes avoids the alignment and aliasing rules a pointer cast would break. Bytes past
// sizeof(T) stay untouched, and the storage must hold at least sizeof(T) bytes.
template <typename T>
void Store(uint8_t* storage, T element) {
  std::memcpy(storage, &element, sizeof(T));
}

template <typename T>
T Load(const uint8_t* storage) {
  T element;
  std::memcpy(&element, storage, sizeof(T));
  return element;
}

}  // namespace

ScalarValue::ScalarValue(DataType type, const QuantizationParams& qparams, float value_in)
    : type(type) {
  // A scale of zero means no quantization: the value passes through, the zero point is ignored and
  // no division by zero occurs.
  const float q = qparams.scale == 0.0
                      ? value_in
                      : static_cast<float>(static_cast<double>(value_in) / qparams.scale +
                                           qparams.zero_point);
  switch (type) {
    case DataType::kInvalid:
      LX_CHECK(false) << "Invalid type given to QuantizeTo()";
      break;
    case DataType::kBool:
      // Tests the real input, not q, so a nonzero zero point cannot turn 0.0 into true. NaN counts
      // as true.
      value[0] = value_in != 0.0f || std::isnan(value_in);
      break;
    case DataType::kUint8:
      value[0] = RoundAndSaturate<uint8_t>(q);
      break;
    case DataType::kInt16:
      Store(value, RoundAndSaturate<int16_t>(q));
      break;
    case DataType::kInt32:
      Store(value, RoundAndSaturate<int32_t>(q));
      break;
    case DataType::kFloat32:
      Store(value, q);
      break;
    default:
      break;  // no element type: the value stays zero
  }
}

bool ScalarValue::Equal(const ScalarValue& a, const ScalarValue& b) {
  // Comparing all four bytes works for the shorter types because their unused bytes are zero.
  return a.type == b.type && std::memcmp(a.value, b.value, sizeof(a.value)) == 0;
}

std::string ScalarValue::DebugString() const {
  switch (type) {
    case DataType::kBool:
      return value[0] ? "true" : "false";
    case DataType::kUint8:
      return absl::StrCat("u8_", value[0]);
    case DataType::kInt16:
      return absl::StrCat("i16_", Load<int16_t>(value));
    case DataType::kInt32:
      return absl::StrCat("i32_", Load<int32_t>(value));
    case DataType::kFloat32:
      return absl::StrFormat("f32_%f", Load<float>(value));
    default:
      return "(unknown)";
  }
}

bool ScalarValue::is_binary_zero() const {
  switch (type) {
    case DataType::kInvalid:
      LX_CHECK(false) << "Invalid data type";
      return false;
    case DataType::kBool:
    case DataType::kUint8:
      return value[0] == 0;
    case DataType::kInt16:
      return Load<int16_t>(value) == 0;
    case DataType::kInt32:
      return Load<int32_t>(value) == 0;
    case DataType::kFloat32:
      return Load<float>(value) == 0.0f;
    // Reached by unnamed types: they report false even though their bytes are all zero.
    default:
      return false;
  }
}

// The span points into this object, so it must not outlive the scalar.
absl::Span<const uint8_t> ScalarValue::GetSpan() const {
  switch (type) {
    case DataType::kInvalid:
      LX_CHECK(false) << "Invalid data type";
      return {};
    case DataType::kBool:
    case DataType::kUint8:
      return absl::Span<const uint8_t>(value, 1);
    case DataType::kInt16:
      return absl::Span<const uint8_t>(value, 2);
    case DataType::kInt32:
    case DataType::kFloat32:
      return absl::Span<const uint8_t>(value, 4);
    default:
      return {};  // no element type, no bytes
  }
}

void GetArrayValue(const ArrayValue& value, const uint8_t** data, size_t* byte_length) {
  // Checked first because std::visit would throw on a variant without a value.
  if (value.valueless_by_exception()) LX_CHECK(false);
  std::visit(
      [&](const auto& span) {
        using Element = typename std::decay_t<decltype(span)>::value_type;
        *data = reinterpret_cast<const uint8_t*>(span.data());
        *byte_length = span.size() * sizeof(Element);
      },
      value);
}

}  // namespace quorrel::device::inference
