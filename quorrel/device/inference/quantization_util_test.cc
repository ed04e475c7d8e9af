/*
 * Checks affine quantization against hand-computed numbers: a real x is stored as x / scale +
 * zero_point, and a stored q stands for (q - zero_point) * scale. The first tests go from a real
 * range to a scale and zero point and back to a range; the rest convert whole buffers into, out of
 * and between quantized forms. The expected values pin the edge behaviour: rounding, saturation,
 * NaN, low-bit truncation, 32-bit wrapping and mismatched lengths. The tests share no state, so
 * their order does not matter.
 */
#include "quorrel/device/inference/quantization_util.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/quantization_params.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;

// The scale is the real width divided by the number of integer steps. Narrow uint8 has 254 steps
// instead of 255, so -1..1 gives 2 / 254 = 0.007874..., and counting 127 steps up from a lowest
// value of 1 puts the zero point at 128.
TEST(FromRangeTest, ChoosesScaleAndNudgedZeroPoint) {
  const struct {
    DataType type;
    double rmin, rmax;
    bool narrow;
    int32_t zero_point;
    double scale;
  } kCases[] = {
      // Real zero point 127.5 from the minimum (errors 127.5 against 382.5), nudged up.
      {DataType::kUint8, -1.0, 1.0, false, 128, 0.00784313725490196},
      {DataType::kUint8, 0.0, 6.0, false, 0, 0.023529411764705882},
      {DataType::kUint8, -1.0, 1.0, true, 128, 0.007874015748031496},
      // The errors tie at 65534: the zero point from the maximum wins.
      {DataType::kInt16, -1.0, 1.0, true, 0, 2.0 / 65534},
      {DataType::kUint8, -6.0, 0.0, false, 255, 6.0 / 255},
      // From the maximum: 2147483647 - 2147483647.5 = -0.5, rounded away from zero.
      {DataType::kInt32, -1.0, 1.0, false, -1, 2.0 / 4294967295.0},
      {DataType::kUint8, 0.0, 0.0, false, 0, 0.0},  // not quantized
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << DataTypeString(c.type) << " " << c.rmin << ".."
                                      << c.rmax << (c.narrow ? " narrow" : ""));
    auto qparams = QuantizationParams::FromRange(c.type, c.rmin, c.rmax, c.narrow);
    // An assertion, because the lines below dereference the result; a refused case therefore ends
    // the whole table, and the trace above names it.
    ASSERT_THAT(qparams, IsOk());
    EXPECT_EQ(qparams->zero_point, c.zero_point);
    EXPECT_DOUBLE_EQ(qparams->scale, c.scale);
  }
}

TEST(FromRangeTest, Refusals) {
  EXPECT_THAT(QuantizationParams::FromRange(DataType::kUint8, 0.5, 1.0, false),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "0 should always be representable but is not with rmin=0.5, rmax=1"));
  // This range lies wholly below zero, the mirror of the case above; -1.0 / 3 also pins that the
  // message prints six significant digits.
  EXPECT_THAT(QuantizationParams::FromRange(DataType::kUint8, -2.0, -1.0 / 3, false),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "0 should always be representable but is not with rmin=-2, "
                       "rmax=-0.333333"));
  EXPECT_THAT(QuantizationParams::FromRange(DataType::kFloat32, -1.0, 1.0, false),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Unsupported data type for quantization: float32"));
}

TEST(GetQuantizationRangeTest, IntegerTypesOnly) {
  double rmin = 7, rmax = 7;
  // With zero point 128 and scale 0.5 the ends are (0 - 128) * 0.5 = -64 and (255 - 128) * 0.5 =
  // 63.5.
  ASSERT_TRUE(GetQuantizationRange(DataType::kUint8, {128, 0.5}, &rmin, &rmax));
  EXPECT_EQ(rmin, -64.0);
  EXPECT_EQ(rmax, 63.5);
  ASSERT_TRUE(GetQuantizationRange(DataType::kInt16, {0, 1.0}, &rmin, &rmax));
  EXPECT_EQ(rmin, -32768.0);
  EXPECT_EQ(rmax, 32767.0);
  // Sentinel values, so that the last check can tell that a refusal leaves the output as it was.
  rmin = rmax = 7;
  EXPECT_FALSE(GetQuantizationRange(DataType::kFloat32, {0, 1.0}, &rmin, &rmax));
  EXPECT_FALSE(GetQuantizationRange(DataType::kBool, {0, 1.0}, &rmin, &rmax));
  EXPECT_EQ(rmin, 7.0);
}

TEST(QuantizeBufferTest, RoundsAwayFromZeroAndSaturates) {
  const std::vector<float> src = {1.25f, -100.0f, 1000.0f, std::nanf(""), 0.0f};
  std::vector<uint8_t> dst(src.size());
  // In order: 1.25 / 0.5 + 128 = 130.5 rounds to 131, -100 gives -72 and clamps to 0, 1000 gives
  // 2128 and clamps to 255, NaN becomes 0, and 0.0 lands on the zero point.
  QuantizeBuffer<float, uint8_t>(src, {128, 0.5}, absl::MakeSpan(dst));
  EXPECT_THAT(dst, ElementsAre(131, 0, 255, 0, 128));

  std::vector<int16_t> wide(2);
  // Halving the scale doubles the values to -40000 and 40000, just past both ends of int16.
  QuantizeBuffer<float, int16_t>(std::vector<float>{-20000.0f, 20000.0f}, {0, 0.5},
                                 absl::MakeSpan(wide));
  EXPECT_THAT(wide, ElementsAre(-32768, 32767));

  std::vector<int32_t> big(2);
  QuantizeBuffer<float, int32_t>(std::vector<float>{3e9f, -3e9f}, {0, 1.0}, absl::MakeSpan(big));
  EXPECT_THAT(big, ElementsAre(std::numeric_limits<int32_t>::max(),
                               std::numeric_limits<int32_t>::min()));

  // Integer sources are read as numbers; bool targets test the rounded value for zero.
  uint8_t flags[3] = {9, 9, 9};
  // The sums are -4 + 4 = 0, 0 + 4 = 4 and 3 + 4 = 7. Reading the bytes back through the integer
  // array shows that true is stored as exactly 1, and the initial 9s would expose an element that
  // was not written.
  QuantizeBuffer<int16_t, bool>(std::vector<int16_t>{-4, 0, 3}, {4, 1.0},
                                absl::MakeSpan(reinterpret_cast<bool*>(flags), 3));
  EXPECT_THAT(flags, ElementsAre(0, 1, 1));

  std::vector<float> as_float(1);
  // A float target is not rounded or clamped to an integer range: 3 / 0.5 + 1 = 7.
  QuantizeBuffer<uint8_t, float>(std::vector<uint8_t>{3}, {1, 0.5}, absl::MakeSpan(as_float));
  EXPECT_THAT(as_float, ElementsAre(7.0f));
}

TEST(DequantizeBufferTest, TruncatesTowardZeroIntoLowBits) {
  const std::vector<uint8_t> src = {131, 120};
  std::vector<float> as_float(2);
  // (131 - 128) * 0.5 = 1.5 and (120 - 128) * 0.5 = -4, the exact values that the integer targets
  // below cut down.
  DequantizeBuffer<uint8_t, float>({128, 0.5}, src, absl::MakeSpan(as_float));
  EXPECT_THAT(as_float, ElementsAre(1.5f, -4.0f));
  std::vector<uint8_t> as_uint8(2);
  DequantizeBuffer<uint8_t, uint8_t>({128, 0.5}, src, absl::MakeSpan(as_uint8));
  EXPECT_THAT(as_uint8, ElementsAre(1, 252));  // -4 keeps its low 8 bits
  std::vector<int16_t> as_int16(2);
  // A negative scale flips the signs: 3 * -1000 = -3000 and -8 * -1000 = 8000.
  DequantizeBuffer<uint8_t, int16_t>({128, -1000.0}, src, absl::MakeSpan(as_int16));
  EXPECT_THAT(as_int16, ElementsAre(static_cast<int16_t>(-3000), static_cast<int16_t>(8000)));

  std::vector<int32_t> as_int32(2);
  // (2 - 1) * 1e10 exceeds int32 and saturates instead of keeping low bits; NaN becomes 0.
  DequantizeBuffer<float, int32_t>({1, 1e10}, std::vector<float>{2.0f, std::nanf("")},
                                   absl::MakeSpan(as_int32));
  EXPECT_THAT(as_int32, ElementsAre(std::numeric_limits<int32_t>::max(), 0));
}

TEST(RequantizeBufferTest, ConvertsBetweenParameters) {
  std::vector<uint8_t> dst(3);
  RequantizeBuffer<uint8_t, uint8_t>({128, 0.5}, std::vector<uint8_t>{131, 0, 255}, {0, 1.0},
                                     absl::MakeSpan(dst));
  EXPECT_THAT(dst, ElementsAre(2, 0, 64));  // 1.5 -> 2; -64 -> 0; 63.5 -> 64
  std::vector<int32_t> wide(1);
  // The difference is taken in 32-bit arithmetic and wraps like it.
  RequantizeBuffer<int32_t, int32_t>({1, 1.0}, std::vector<int32_t>{-2147483647 - 1}, {0, 1.0},
                                     absl::MakeSpan(wide));
  EXPECT_THAT(wide, ElementsAre(2147483647));
}

TEST(QuantizationKernelDeathTest, ElementCountsMustMatch) {
  std::vector<uint8_t> dst(1);
  // The call has its own parentheses because the macro would otherwise split it at the template
  // comma. The pattern is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH((QuantizeBuffer<float, uint8_t>(std::vector<float>{1, 2}, {0, 1.0},
                                               absl::MakeSpan(dst))),
               "src_data.size\\(\\) == dst_data.size\\(\\)");
}

}  // namespace
}  // namespace quorrel::device::inference
