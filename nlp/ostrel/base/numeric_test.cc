/*
 * Checks decimal truncation, the mantissa shift and byte reversal on small hand-worked values, and
 * the column-major layout of Matrix.
 */
#include "nlp/ostrel/base/numeric.h"

#include <cstdint>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/ostrel/base/matrix.h"

namespace ostrel_base {
namespace {

using ::testing::ElementsAre;

TEST(NumericTest, QuantizeTruncatesToSignificantDigits) {
  // The cases cover both signs, zero, and digit counts of zero and below. 1999 to one digit gives
  // 1000, which shows that digits are cut and not rounded.
  struct Case {
    double x;
    int digits;
    double expected;
  } cases[] = {
      {3.14159, 3, 3.14},   {-3.14159, 3, -3.14}, {0.012345, 2, 0.012}, {3.14159, 0, 0},
      {3.14159, -1, 3.14159}, {0, 3, 0},          {987.654, 2, 980},    {0.5, 1, 0.5},
      {1999, 1, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << " to " << c.digits);
    EXPECT_DOUBLE_EQ(Quantize(c.x, c.digits), c.expected);
  }
}

TEST(NumericTest, IncreaseMantissaByEpsilon) {
  EXPECT_EQ(IncreaseMantissaByEpsilon(1.0, 0.25), 1.5);  // 0.5 * 2^1 -> 0.75 * 2^1
  EXPECT_EQ(IncreaseMantissaByEpsilon(-4.0, 0.25), -2.0);  // -0.5 * 2^3 -> -0.25 * 2^3
  // frexp splits zero into mantissa 0 and exponent 0, so the result is epsilon itself.
  EXPECT_EQ(IncreaseMantissaByEpsilon(0.0, 0.5), 0.5);
}

TEST(NumericTest, SwapByteOrder) {
  std::vector<uint8_t> four = {1, 2, 3, 4}, three = {1, 2, 3}, one = {7};
  SwapByteOrder(four.data(), 4);
  // With an odd length the middle byte stays where it is.
  SwapByteOrder(three.data(), 3);
  SwapByteOrder(one.data(), 1);
  SwapByteOrder(one.data(), 0);
  EXPECT_THAT(four, ElementsAre(4, 3, 2, 1));
  EXPECT_THAT(three, ElementsAre(3, 2, 1));
  EXPECT_THAT(one, ElementsAre(7));
}

TEST(MatrixTest, StoresColumnMajor) {
  Matrix<float> empty(0, 5, 1.0f);
  EXPECT_EQ(empty.size(), 0u);
  Matrix<float> m(3, 2, 0.5f);
  EXPECT_THAT(m.values(), ElementsAre(0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f));
  // With 3 rows, element (2, 1) lies at 2 + 3 * 1 = 5 and (1, 0) at 1.
  m(2, 1) = 9;
  m(1, 0) = 4;
  EXPECT_EQ(m.values()[5], 9);
  EXPECT_EQ(m.values()[1], 4);
  EXPECT_EQ(Matrix<float>::Index(2, 1, 3), 5u);
  EXPECT_EQ(m.rows(), 3);
  EXPECT_EQ(m.cols(), 2);
}

}  // namespace
}  // namespace ostrel_base
