// Element data types and inference types of the inference runtime.
#ifndef QUORREL_DEVICE_INFERENCE_DATA_TYPE_H_
#define QUORREL_DEVICE_INFERENCE_DATA_TYPE_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string_view>

#include "absl/status/statusor.h"

namespace quorrel::device::inference {

// Element type of a tensor. The values are stored in pipeline files; the gaps (2, 5, 7)
// and everything above 8 have no name and no size.
enum class DataType : uint8_t {
  kInvalid = 0,
  kBool = 1,     // a byte holding 0 or 1
  kUint8 = 3,
  kInt16 = 4,
  kInt32 = 6,
  kFloat32 = 8,
};

// "bool", "uint8", "int16", "int32", "float32"; "invalid" for every other value.
std::string_view DataTypeString(DataType type);
// Bytes per element. REQUIRES: one of the five named element types (check failure
// "Unsupported data type" otherwise).
size_t DataTypeSize(DataType type);
// Whether `type` is one of the five element types that have a size.
bool IsValidDataType(DataType type);

// Status messages write data types as their text.
std::ostream& operator<<(std::ostream& stream, DataType type);

// How an executable computes.
enum class InferenceType : uint8_t {
  kFloat = 0,
  kFixed = 1,
  kMixed = 2,
  kFloat16 = 3,
};

// Exact, case-sensitive: "float", "fixed" (also "quint", "quint8"), "mixed", "float16".
absl::StatusOr<InferenceType> ParseInferenceType(std::string_view text);
// "float", "fixed", "mixed", "float16"; "unknown" for any other value.
std::string_view InferenceTypeString(InferenceType type);

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_DATA_TYPE_H_
