/*
 * Checks single-element quantization and the byte views of host arrays, down to the stored bits.
 * Scalars are built from a type, parameters and a real number, then examined through their raw
 * bytes or their accessors. Types cast from unnamed integers exercise the fallback branches, and
 * the invalid type exercises the checks that stop the process.
 */
#include "quorrel/device/inference/scalar_value.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace quorrel::device::inference {
namespace {

using ::testing::ElementsAre;

// Copies the leading sizeof(T) bytes out of the scalar. Nothing compares T with the scalar's type,
// so the caller must name the matching one.
template <typename T>
T Element(const ScalarValue& scalar) {
  T element;
  std::memcpy(&element, scalar.value, sizeof(T));
  return element;
}

TEST(ScalarValueTest, QuantizingConstructorRoundsAndSaturates) {
  // Default parameters leave the real value unscaled, so the cases using them show rounding and
  // clamping alone: -2.5 becomes -3, away from zero.
  const QuantizationParams none;
  const QuantizationParams half(128, 0.5);
  EXPECT_EQ(ScalarValue(DataType::kUint8, half, 1.25f).value[0], 131);  // 130.5 away from 0
  EXPECT_EQ(ScalarValue(DataType::kUint8, none, 300.0f).value[0], 255);
  EXPECT_EQ(ScalarValue(DataType::kUint8, none, -3.0f).value[0], 0);
  EXPECT_EQ(ScalarValue(DataType::kUint8, none, std::nanf("")).value[0], 0);
  EXPECT_EQ(Element<int16_t>(ScalarValue(DataType::kInt16, none, -40000.0f)), -32768);
  EXPECT_EQ(Element<int16_t>(ScalarValue(DataType::kInt16, none, 40000.0f)), 32767);
  EXPECT_EQ(Element<int16_t>(ScalarValue(DataType::kInt16, none, -2.5f)), -3);
  // 1e10 is far beyond int32, so the upper limit is stored.
  EXPECT_EQ(Element<int32_t>(ScalarValue(DataType::kInt32, none, 1e10f)),
            std::numeric_limits<int32_t>::max());
  EXPECT_EQ(Element<int32_t>(ScalarValue(DataType::kInt32, {10, 2.0}, 7.0f)), 14);  // 3.5+10
  // The float element keeps the quantized value unrounded: 1.25 / 0.5 + 128 = 130.5.
  EXPECT_EQ(Element<float>(ScalarValue(DataType::kFloat32, half, 1.25f)), 130.5f);
  // With zero point 128 the quantized value would be 128; the 0 shows that bool looks at the real
  // input, where -0.0 equals zero.
  EXPECT_EQ(ScalarValue(DataType::kBool, half, -0.0f).value[0], 0);
  EXPECT_EQ(ScalarValue(DataType::kBool, none, std::nanf("")).value[0], 1);
  // An unnamed type stores nothing.
  const ScalarValue unnamed(static_cast<DataType>(5), none, 3.0f);
  EXPECT_THAT(unnamed.value, ElementsAre(0, 0, 0, 0));
}

TEST(ScalarValueTest, TextsSpansAndZeroes) {
  const QuantizationParams none;
  EXPECT_EQ(ScalarValue(DataType::kFloat32, none, 0.5f).DebugString(), "f32_0.500000");
  EXPECT_EQ(ScalarValue(DataType::kBool, none, -0.0f).DebugString(), "false");
  EXPECT_EQ(ScalarValue(DataType::kBool, none, 2.0f).DebugString(), "true");
  // The uint8 element must print as a number, not as the character with code 7.
  EXPECT_EQ(ScalarValue(DataType::kUint8, none, 7.0f).DebugString(), "u8_7");
  EXPECT_EQ(ScalarValue(DataType::kInt16, none, -3.0f).DebugString(), "i16_-3");
  EXPECT_EQ(ScalarValue(DataType::kInt32, none, 42.0f).DebugString(), "i32_42");
  EXPECT_EQ(ScalarValue(static_cast<DataType>(7), none, 1.0f).DebugString(), "(unknown)");

  EXPECT_EQ(ScalarValue(DataType::kUint8, none, 1.0f).GetSpan().size(), 1u);
  EXPECT_EQ(ScalarValue(DataType::kInt16, none, 1.0f).GetSpan().size(), 2u);
  EXPECT_EQ(ScalarValue(DataType::kFloat32, none, 1.0f).GetSpan().size(), 4u);

  EXPECT_TRUE(ScalarValue(DataType::kFloat32, none, -0.0f).is_binary_zero());
  EXPECT_FALSE(ScalarValue(DataType::kInt16, none, 1.0f).is_binary_zero());
  EXPECT_TRUE(ScalarValue(DataType::kInt32, none, 0.0f).is_binary_zero());
  // All bytes are zero here, yet a type without elements is not reported as zero.
  EXPECT_FALSE(ScalarValue(static_cast<DataType>(2), none, 0.0f).is_binary_zero());

  // A bit comparison: -0.0 and 0.0 differ.
  EXPECT_FALSE(ScalarValue::Equal(ScalarValue(DataType::kFloat32, none, -0.0f),
                                  ScalarValue(DataType::kFloat32, none, 0.0f)));
  // These two NaNs have the same bits and so are equal here, although comparing them as floats
  // would say otherwise.
  EXPECT_TRUE(ScalarValue::Equal(ScalarValue(DataType::kFloat32, none, std::nanf("")),
                                 ScalarValue(DataType::kFloat32, none, std::nanf(""))));
  // Both hold four zero bytes; the type alone makes them differ.
  EXPECT_FALSE(ScalarValue::Equal(ScalarValue(DataType::kUint8, none, 0.0f),
                                  ScalarValue(DataType::kBool, none, 0.0f)));
}

// The death checks run their statement in a child process, so the test goes on after each expected
// stop. A default-constructed scalar has the invalid type, which both accessors refuse.
TEST(ScalarValueDeathTest, InvalidTypeStops) {
  EXPECT_DEATH(ScalarValue(DataType::kInvalid, {}, 1.0f), "Invalid type given to QuantizeTo");
  ScalarValue invalid;
  EXPECT_DEATH(invalid.is_binary_zero(), "Invalid data type");
  EXPECT_DEATH(invalid.GetSpan(), "Invalid data type");
}

// The length counts bytes, not elements: three uint16 values give 6 and two floats give 8.
TEST(ArrayValueTest, BytesOfEveryElementType) {
  const std::vector<uint16_t> u16 = {1, 2, 3};
  const std::vector<float> f32 = {1.0f, 2.0f};
  const bool flags[] = {true, false, true, true};
  const uint8_t* data = nullptr;
  size_t length = 0;
  GetArrayValue(ArrayValue(absl::MakeConstSpan(u16)), &data, &length);
  // The same address shows that the result is a view of the caller's array and not a copy.
  EXPECT_EQ(data, reinterpret_cast<const uint8_t*>(u16.data()));
  EXPECT_EQ(length, 6u);
  GetArrayValue(ArrayValue(absl::MakeConstSpan(f32)), &data, &length);
  EXPECT_EQ(length, 8u);
  GetArrayValue(ArrayValue(absl::MakeConstSpan(flags)), &data, &length);
  EXPECT_EQ(length, 4u);
}

}  // namespace
}  // namespace quorrel::device::inference
