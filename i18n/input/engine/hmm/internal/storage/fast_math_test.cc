#include "i18n/input/engine/hmm/internal/storage/fast_math.h"

#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

namespace z18a_vuvir::engine::hmm {
namespace {

TEST(FastMathTest, ExactPowersOfTwo) {
  const FastMathDClass wide;
  EXPECT_EQ(FastMathClass::FastExp2(0.0f), 1.0f);
  EXPECT_EQ(FastMathClass::FastExp2(3.0f), 8.0f);
  EXPECT_EQ(FastMathClass::FastLog2(1.0f), 0.0f);
  EXPECT_EQ(FastMathClass::FastLog2(8.0f), 3.0f);
  EXPECT_EQ(wide.FastExp2(0.0), 1.0);
  EXPECT_EQ(wide.FastExp2(3.0), 8.0);
  EXPECT_EQ(wide.VeryFastExp2(3.0), 8.0);
  EXPECT_EQ(wide.FastLog2(8.0), 3.0);
  EXPECT_EQ(wide.VeryFastLog2(1.5), std::log(1.5) / std::log(2.0));
  EXPECT_NEAR(FastMathClass::FastExp2(0.5f) / std::sqrt(2.0f), 1.0, std::ldexp(1.0, -15));
}

TEST(FastMathTest, ApproximationsStayCloseAcrossTheRange) {
  const FastMathDClass wide;
  // Linear interpolation over 1/128 of an octave: about 1e-5 in log2.
  for (double x = 1e-6; x < 1e6; x *= 1.037) {
    SCOPED_TRACE(x);
    ASSERT_NEAR(FastMathClass::FastLog2(static_cast<float>(x)), std::log2(static_cast<float>(x)),
                2e-5);
    ASSERT_NEAR(wide.FastLog2(x), std::log2(x), 2e-5);
    ASSERT_NEAR(wide.VeryFastLog2(x), std::log2(x), 0.012);
  }
  for (double y = -60; y < 60; y += 0.173) {
    SCOPED_TRACE(y);
    // 15 fraction bits of y in single precision; linear interpolation over 1/128 in
    // double; 7 fraction bits in the very fast form.
    ASSERT_NEAR(FastMathClass::FastExp2(static_cast<float>(y)) / std::exp2(y), 1.0, 3e-5);
    ASSERT_NEAR(wide.FastExp2(y) / std::exp2(y), 1.0, 5e-6);
    ASSERT_NEAR(wide.VeryFastExp2(y) / std::exp2(y), 1.0, 0.0055);
  }
}

TEST(FastMathTest, CompiledTablesHoldTheFormulasExactly) {
  // The build writes the tables as hexadecimal literals: they must read back bit for bit.
  FastMathClass::Table single;
  FastMathClass::GenerateTable(&single);
  EXPECT_EQ(std::memcmp(&single, &FastMathClass::cache_, sizeof(single)), 0);
  FastMathDClass::Table wide;
  FastMathDClass::GenerateTable(&wide);
  EXPECT_EQ(std::memcmp(&wide, &FastMathDClass::cache_, sizeof(wide)), 0);
  EXPECT_EQ(FastMathClass::cache_.mantissa[64], 3474675);  // floor((sqrt(2) - 1) * 2^23)
  EXPECT_EQ(FastMathDClass::cache_.mantissa[64], 434334);  // floor((sqrt(2) - 1) * 2^20)
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
