/*
 * Pins the codes and levels of the quantizers at ties, at range ends and for refused input, then
 * the multiplication order of IPow and the wire form of the codebook message. The death tests
 * match the text of the failed condition, so rewording a check in the quantizers breaks them even
 * when behaviour stays the same.
 */
#include "nlp/common/quantizer.h"

#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/math_util.h"
#include "base/testing/log_capture.h"
#include "nlp/common/quantizer_codebook.pb.h"

namespace nlp {
namespace {

TEST(EqualSizeBinQuantizerTest, EncodesToNearestBin) {
  EqualSizeBinQuantizer q(10.0f, 2);
  EXPECT_EQ(q.max_encoded(), 3u);
  EXPECT_FLOAT_EQ(q.bin_width(), 10.0f / 3.0f);
  struct Case {
    float value;
    uint32_t code;
  };
  // The bin width is 10/3: 1.6 is 0.48 bins and rounds to 0, 1.7 is 0.51 and rounds to 1, and 5.0
  // is the tie at 1.5, which goes up to 2.
  const Case cases[] = {{-1.0f, 0}, {0.0f, 0}, {1.6f, 0}, {1.7f, 1}, {5.0f, 2},
                        {9.9f, 3},  {10.0f, 3}, {50.0f, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(q.Encode(c.value), c.code);
  }
  // 2 * (10 / 3) in single precision.
  EXPECT_EQ(q.Decode(2), 6.6666665f);
  EXPECT_EQ(q.Decode(0), 0.0f);
  EqualSizeBinQuantizer wide(1.0f, 32);
  EXPECT_EQ(wide.max_encoded(), 0xffffffffu);
  EXPECT_EQ(wide.Encode(2.0f), 0xffffffffu);
}

TEST(EqualSizeBinQuantizerDeathTest, CodeAboveMaximum) {
  EqualSizeBinQuantizer q(10.0f, 2);
  EXPECT_DEATH(q.Decode(4), "max_encoded_ >= i");
  EXPECT_DEATH(EqualSizeBinQuantizer(-1.0f, 2), "max >= 0.0");
  EXPECT_DEATH(EqualSizeBinQuantizer(1.0f, 33), "nbits <= 32");
}

TEST(UpTo8BitEqualSizeBinQuantizerTest, HalfwayTakesLowerCode) {
  UpTo8BitEqualSizeBinQuantizer q(3.0f, 2);
  ASSERT_TRUE(q.is_initialized());
  struct Case {
    float value;
    uint32_t code;
  };
  // The step is 3/3 = 1, so levels equal codes. The ties 0.5 and 1.5 go down to 0 and 1, the
  // opposite of EqualSizeBinQuantizer.
  const Case cases[] = {{-5.0f, 0}, {0.5f, 0}, {0.51f, 1}, {1.5f, 1}, {2.6f, 3}, {7.0f, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(q.Encode(c.value), c.code);
  }
  for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(q.Decode(i), static_cast<float>(i));
  EXPECT_FALSE(UpTo8BitEqualSizeBinQuantizer().is_initialized());
}

TEST(TableQuantizerTest, CodebookSizes) {
  TableQuantizer q;
  const float values[] = {0.5f, 1.5f, 4.0f};
  q.InitDecodingTable(values, 3);
  // Three codes need 2 bits, the smallest k with 2^k >= 3.
  EXPECT_EQ(q.nbits(), 2);
  EXPECT_EQ(q.num_codes(), 3);
  const float bounds[] = {0.0f, 1.0f, 3.0f};
  q.InitEncodingTable(bounds, 3);
  EXPECT_EQ(q.Encode(0.0f), 0u);
  EXPECT_EQ(q.Encode(0.99f), 0u);
  EXPECT_EQ(q.Encode(1.0f), 1u);
  EXPECT_EQ(q.Encode(100.0f), 2u);
  EXPECT_EQ(q.Decode(2), 4.0f);
  {
    lexora::testing::ScopedLogCapture log;
    // Four codes would fit in 2 bits, but the size was fixed at 3 by the tables.
    EXPECT_FALSE(q.CheckOrSetCodebookSize(4));
    EXPECT_THAT(log.messages(), ::testing::Contains("Wrong number of codes: 4"));
  }
  TableQuantizer other;
  other.InitDecodingTable(values, 3);
  const float four[] = {0.0f, 1.0f, 2.0f, 3.0f};
  // The expected text is a regular expression, hence the escaped parentheses.
  EXPECT_DEATH(other.InitEncodingTable(four, 4), "CheckOrSetCodebookSize\\(num_codes\\)");
  EXPECT_DEATH(q.Encode(-1.0f), "code < num_");
}

TEST(LogCountQuantizerTest, Levels) {
  LogCountQuantizer q(1000.0f, 4);
  // Four bits give 16 levels; without level 0 and the starting level 1, 14 growth steps remain.
  const double b = std::exp(std::log(1000.0) / 14);
  EXPECT_EQ(q.level(0), 0.0f);
  EXPECT_EQ(q.level(1), 1.0f);
  EXPECT_NEAR(q.level(15), 1000.0f, 0.01f);
  // Levels grow by b once they are more than 1 apart.
  EXPECT_NEAR(q.level(10) / q.level(9), b, 1e-5);
  for (int k = 1; k < 15; ++k) EXPECT_LT(q.level(k), q.level(k + 1)) << k;
  // Exactly between two levels takes the higher one.
  const float mid = (q.level(10) + q.level(11)) / 2;
  EXPECT_EQ(q.Encode(mid), 11u);
  EXPECT_EQ(q.Encode(q.level(10)), 10u);
  EXPECT_EQ(q.Encode(5000.0f), 15u);
  EXPECT_NEAR(q.RelativeErrorBound(), (b - 1) / (b + 1), 1e-6);
  // Zero bits would already reach a max of 1; the result is the minimum width.
  EXPECT_EQ(LogCountQuantizer::GetNBitsForErrorRateAndMaxCount(0.5f, 1.0f), 2);
  // (1.1)^(2^n - 1) >= 1000 first at n = 7 (exponent 127).
  EXPECT_EQ(LogCountQuantizer::GetNBitsForErrorRateAndMaxCount(0.1f, 1000.0f), 7);
  EXPECT_DEATH(q.init(10.0f, 4), "Already initialized.");
  EXPECT_DEATH(LogCountQuantizer(10.0f, 1), "Need at least 2 bits for LogCountQuantizer");
}

TEST(IPowTest, MultiplicationOrder) {
  // Exact where every partial product is exact.
  EXPECT_EQ(MathUtil::IPow(2.0, 0), 1.0);
  EXPECT_EQ(MathUtil::IPow(2.0, 13), 8192.0);
  EXPECT_EQ(MathUtil::IPow(3.0f, 5), 243.0f);
  EXPECT_EQ(MathUtil::IPow(2.0, 40), 1099511627776.0);
  // The fixed order: for k = 7 the product ((x * x^2) * x^4); above 15, square-and-multiply.
  const float x = 1.1f;
  const float x2 = x * x, x4 = x2 * x2;
  // Compared exactly, so regrouping the products inside IPow can fail here through a different
  // rounding.
  EXPECT_EQ(MathUtil::IPow(x, 7), (x * x2) * x4);
  float r = x;  // 17 = 0b10001
  // The four squarings consume the bits below the leading 1; only the lowest is set, so x is
  // multiplied in once, at the end.
  for (int i = 0; i < 4; ++i) r = r * r;
  r = r * x;
  EXPECT_EQ(MathUtil::IPow(x, 17), r);
}

TEST(QuantizerCodebookTest, RepeatedFloatsAreUnpacked) {
  QuantizerCodebook codebook;
  EXPECT_EQ(codebook.nbits(), 1);
  codebook.add_decoding_table(1.0f);
  codebook.add_decoding_table(2.0f);
  // Field 2, wire type 5, once per element.
  const std::string wire = codebook.SerializeAsString();
  // The explicit length, two elements of 5 bytes, keeps the zero bytes that would end a C string.
  // The default nbits was read but not set, so it adds nothing.
  EXPECT_EQ(wire, std::string("\x15\x00\x00\x80\x3f\x15\x00\x00\x00\x40", 10));
}

}  // namespace
}  // namespace nlp
