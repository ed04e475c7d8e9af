/*
 * Checks the text, validity and size of element types across named values, gaps and out-of-range
 * values, then the parsing and printing of inference types. The cases start from plain integers,
 * because the values of interest include ones without an enumerator.
 */
#include "quorrel/device/inference/data_type.h"

#include "base/testing/status_matchers.h"
#include "gtest/gtest.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::IsOkAndHolds;
using ::lexora::testing::StatusIs;

TEST(DataTypeTest, NamesAndSizes) {
  const struct {
    int value;
    const char* text;
    // Doubles as the expected validity: nonzero exactly when IsValidDataType should be true.
    size_t size;  // 0: no size
  } kCases[] = {
      {0, "invalid", 0}, {1, "bool", 1},  {2, "invalid", 0}, {3, "uint8", 1},
      {4, "int16", 2},   {5, "invalid", 0}, {6, "int32", 4}, {7, "invalid", 0},
      {8, "float32", 4}, {9, "invalid", 0}, {255, "invalid", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    const auto type = static_cast<DataType>(c.value);
    EXPECT_EQ(DataTypeString(type), c.text);
    EXPECT_EQ(IsValidDataType(type), c.size != 0);
    // DataTypeSize ends the process for a type without a size, so those rows must skip the call.
    if (c.size != 0) {
      EXPECT_EQ(DataTypeSize(type), c.size);
    }
  }
}

// Value 2 lies inside the size table, so this shows that validity is checked and not just the
// index range.
TEST(DataTypeDeathTest, SizeOfUnnamedTypeStops) {
  EXPECT_DEATH(DataTypeSize(static_cast<DataType>(2)), "Unsupported data type");
}

TEST(InferenceTypeTest, ParseAndText) {
  EXPECT_THAT(ParseInferenceType("float"), IsOkAndHolds(InferenceType::kFloat));
  EXPECT_THAT(ParseInferenceType("fixed"), IsOkAndHolds(InferenceType::kFixed));
  EXPECT_THAT(ParseInferenceType("quint"), IsOkAndHolds(InferenceType::kFixed));
  EXPECT_THAT(ParseInferenceType("quint8"), IsOkAndHolds(InferenceType::kFixed));
  EXPECT_THAT(ParseInferenceType("mixed"), IsOkAndHolds(InferenceType::kMixed));
  EXPECT_THAT(ParseInferenceType("float16"), IsOkAndHolds(InferenceType::kFloat16));
  EXPECT_THAT(ParseInferenceType("Float"),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Invalid inference type 'Float'; expected fixed|float|mixed"));
  // An element type name is not an inference type, even though "float" and "float16" both parse.
  EXPECT_THAT(ParseInferenceType("float32"),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Invalid inference type 'float32'; expected fixed|float|mixed"));
  EXPECT_EQ(InferenceTypeString(InferenceType::kFloat16), "float16");
  // The enum has a fixed underlying type, so casting 7 is well defined.
  EXPECT_EQ(InferenceTypeString(static_cast<InferenceType>(7)), "unknown");
}

}  // namespace
}  // namespace quorrel::device::inference
