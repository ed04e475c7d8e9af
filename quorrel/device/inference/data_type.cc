/*
 * Maps element types and inference types to text and sizes, and parses inference types from text.
 * Names and sizes of element types come from two parallel tables that share one index, while the
 * switch in IsValidDataType decides which values have a size. Adding an element type therefore
 * means changing both tables, the switch and the range check in DataTypeString together.
 */
#include "quorrel/device/inference/data_type.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/strings.h"

namespace quorrel::device::inference {
namespace {

// Indexed by value - 1.
constexpr std::string_view kDataTypeNames[] = {"bool",    "invalid", "uint8",   "int16",
                                               "invalid", "int32",   "invalid", "float32"};
// Same indexing as the names; 0 fills the slots of unnamed values.
constexpr size_t kDataTypeSizes[] = {1, 0, 1, 2, 0, 4, 0, 4};

}  // namespace

std::string_view DataTypeString(DataType type) {
  const unsigned value = static_cast<unsigned>(type);
  // Rejects 0 before the subtraction below, which would wrap around in unsigned arithmetic.
  if (value < 1 || value > 8) return "invalid";
  return kDataTypeNames[value - 1];
}

bool IsValidDataType(DataType type) {
  switch (type) {
    case DataType::kBool:
    case DataType::kUint8:
    case DataType::kInt16:
    case DataType::kInt32:
    case DataType::kFloat32:
      return true;
    default:
      return false;
  }
}

size_t DataTypeSize(DataType type) {
  // Stops on 0 and on values above 8, which would index outside the table, and on the gaps, which
  // would yield size 0.
  if (!IsValidDataType(type)) LX_CHECK(false) << "Unsupported data type";
  return kDataTypeSizes[static_cast<unsigned>(type) - 1];
}

std::ostream& operator<<(std::ostream& stream, DataType type) {
  return stream << DataTypeString(type);
}

absl::StatusOr<InferenceType> ParseInferenceType(std::string_view text) {
  if (text == "float") return InferenceType::kFloat;
  if (text == "fixed" || text == "quint" || text == "quint8") return InferenceType::kFixed;
  if (text == "mixed") return InferenceType::kMixed;
  if (text == "float16") return InferenceType::kFloat16;
  return absl::InvalidArgumentError(absl::StrCat("Invalid inference type '", lexora::AsAbsl(text),
                                                 "'; expected fixed|float|mixed"));
}

std::string_view InferenceTypeString(InferenceType type) {
  switch (type) {
    case InferenceType::kFloat:
      return "float";
    case InferenceType::kFixed:
      return "fixed";
    case InferenceType::kMixed:
      return "mixed";
    case InferenceType::kFloat16:
      return "float16";
  }
  // Reached only for values outside the enumerators, such as a cast integer.
  return "unknown";
}

}  // namespace quorrel::device::inference
