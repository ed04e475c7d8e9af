/*
 * Tests the parameter choice, the index threshold, the header format and the sparse size bound of
 * Options. Expected values are worked out by hand, and DebugString serves as a compact comparison
 * of all fields at once. Failures are checked in two forms: Decode must return a status naming the
 * failed condition, while misuse of the constructor and setters must abort.
 */
#include "util/coding/elias_fano/options.h"

#include <cstdint>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace elias_fano {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::HasSubstr;

TEST(OptionsTest, DefaultWidth) {
  struct Case {
    uint32_t size;
    uint64_t max_value;
    uint8_t width;
  };
  // The first three rows take the early return for an empty sequence or a maximum below the size.
  // For {1, 255} the quotient 255 has 8 bits, giving width 7 and one zero.
  const Case kCases[] = {
      {0, 0, 0},
      {1, 0, 0},
      {5, 4, 0},             // M < n
      {1, 1, 0},
      {1, 255, 7},
      {10, 1000, 6},         // floor(log2(100))
      {1, uint64_t{1} << 40, 40},
      {1, uint64_t{1} << 63, 56},  // capped
      // M / n = 5 gives f = 2, but M >> 2 = 2^32 no longer fits: one more bit.
      {3u << 30, uint64_t{1} << 34, 3},
      {3u << 30, (uint64_t{1} << 34) - 1, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.size << " " << c.max_value);
    EXPECT_EQ(Options::DefaultWidth(c.size, c.max_value), c.width);
    // The constructor must agree with the static function, and building each case also shows that
    // its invariants hold.
    const Options opts(c.size, c.max_value);
    EXPECT_EQ(opts.width(), c.width);
    EXPECT_EQ(opts.zeros(), c.max_value >> c.width);
    EXPECT_EQ(opts.ones(), c.size);
    EXPECT_EQ(opts.version(), 3);
  }
}

TEST(OptionsTest, IndexesNeedSixtyFiveBits) {
  // n + zeros = 64: no index even when asked for.
  Options short_opts(32, 32);
  EXPECT_EQ(short_opts.end_position(), 64u);
  EXPECT_EQ(short_opts.indexes(), Options::NONE);
  short_opts.indexes(Options::ALL);
  EXPECT_EQ(short_opts.indexes(), Options::NONE);

  Options long_opts(32, 33);
  EXPECT_EQ(long_opts.end_position(), 65u);
  EXPECT_EQ(long_opts.indexes(), Options::ALL);
  long_opts.indexes(1);
  EXPECT_EQ(long_opts.indexes(), 1);

  // A wider low part shrinks the high vector below the threshold.
  Options wide(32, 33);
  // 33 >> 1 = 16 zeros, so the vector ends at 32 + 16 = 48, below 65.
  wide.override_width(1);
  EXPECT_EQ(wide.zeros(), 16u);
  EXPECT_EQ(wide.indexes(), Options::NONE);
}

TEST(OptionsTest, HeaderBytesAndDebugString) {
  // 1000 / 300 = 3 gives width 1 and 1000 >> 1 = 500 zeros, long enough for both indexes.
  const Options opts(300, 1000);
  // version 3, indexes 3, size 300, max 1000, width 1.
  const std::vector<uint8_t> expected = {0x03, 0x03, 0xac, 0x02, 0xe8, 0x07, 0x01};
  EXPECT_EQ(Options::EncodingLength(opts), expected.size());
  // The filler byte shows that Encode writes nothing past the header.
  std::vector<uint8_t> buffer(16, 0xee);
  const std::span<uint8_t> written = Options::Encode(opts, buffer);
  EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), expected);
  EXPECT_EQ(buffer[expected.size()], 0xee);
  EXPECT_EQ(opts.DebugString(), "V=3 N=300 M=1000 #ones=300 #zeros=500 width=1 indexes=3");

  // The whole buffer is passed, so the filler after the header must not disturb decoding.
  absl::StatusOr<Options> decoded = Options::Decode(buffer);
  ASSERT_TRUE(decoded.ok()) << decoded.status();
  EXPECT_EQ(decoded->DebugString(), opts.DebugString());
}

TEST(OptionsTest, DecodeKeepsStoredFields) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* debug;
  };
  // Varints hold seven bits per byte, low group first: 0xac 0x02 is 44 + 2 * 128 = 300, and 0x81
  // 0x02 is 257, whose low byte is 1. The first row stores width 0 where the default is 1, so all
  // 1000 zeros must come from the stored width.
  const Case kCases[] = {
      {"version 1 with a narrower stored width",
       {0x01, 0x03, 0xac, 0x02, 0xe8, 0x07, 0x00},
       "V=1 N=300 M=1000 #ones=300 #zeros=1000 width=0 indexes=3"},
      {"only the low byte of indexes", {0x02, 0x81, 0x02, 0xac, 0x02, 0xe8, 0x07, 0x01},
       "V=2 N=300 M=1000 #ones=300 #zeros=500 width=1 indexes=1"},
      {"indexes dropped on a short vector", {0x03, 0x03, 0x01, 0x05, 0x00},
       "V=3 N=1 M=5 #ones=1 #zeros=5 width=0 indexes=0"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    absl::StatusOr<Options> decoded = Options::Decode(c.bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.status();
    EXPECT_EQ(decoded->DebugString(), c.debug);
  }
}

TEST(OptionsTest, DecodeRejectsMalformedHeaders) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* text;
  };
  // Rows follow the order in which Decode reads and checks, each failing at the condition in its
  // text. The maximum 0x80 0x80 0x80 0x80 0x10 is 2^32: with size 0 the default width 0 already
  // fails, while with size 1 the default is 32 and only the stored width 0 fails.
  const Case kCases[] = {
      {"empty", {}, "dec.get_varint32(&version)"},
      {"version 0", {0x00, 0x00, 0x00, 0x00, 0x00}, "version >= 1 && version <= 3"},
      {"version 4", {0x04, 0x00, 0x00, 0x00, 0x00}, "Unsupported version: 4"},
      {"no indexes", {0x03}, "dec.get_varint32(&indexes)"},
      {"no size", {0x03, 0x03}, "dec.get_varint32(&size)"},
      {"fifth size byte above 15", {0x03, 0x03, 0x80, 0x80, 0x80, 0x80, 0x10, 0x00, 0x00},
       "dec.get_varint32(&size)"},
      {"no maximum", {0x03, 0x03, 0x01}, "dec.get_varint64(&max_value)"},
      {"no width", {0x03, 0x03, 0x01, 0x05}, "dec.get_varint32(&width)"},
      {"width 57", {0x03, 0x03, 0x01, 0x05, 0x39}, "width <= kMaxWidth"},
      {"empty sequence with a 33-bit maximum", {0x03, 0x00, 0x00, 0x80, 0x80, 0x80, 0x80, 0x10, 0x00},
       "max_value >> width <= std::numeric_limits<uint32_t>::max()"},
      {"stored width too narrow", {0x03, 0x00, 0x01, 0x80, 0x80, 0x80, 0x80, 0x10, 0x00},
       "max_value >> width <= std::numeric_limits<uint32_t>::max()"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(Options::Decode(c.bytes),
                StatusIs(absl::StatusCode::kInternal, HasSubstr(c.text)));
  }
}

TEST(OptionsTest, MaxSparseSize) {
  // 256 values 300 apart without low bits: the ones may need one sparse block, the zeros
  // (only 256 ones among them) none.
  Options opts(256, 255 * 300);
  opts.override_width(0);
  EXPECT_EQ(opts.zeros(), 76500u);
  // 76500 / 65280 = 1 block of ones and 256 / 65280 = 0 of zeros, at 256 entries per block.
  EXPECT_EQ(opts.max_sparse_size(), 256u);
  // With the ones index off, its block no longer counts.
  opts.indexes(2);
  EXPECT_EQ(opts.max_sparse_size(), 0u);
  // Both kinds may be sparse here, one block each.
  Options dense(100000, 100000);
  // The length alone would allow 200000 / 65280 = 3 blocks, but each kind allows only one, so the
  // smaller sum of 2 wins.
  EXPECT_EQ(dense.max_sparse_size(), 256u * 2);
}

TEST(OptionsDeathTest, MisuseIsFatal) {
  // An empty sequence gets width 0, which leaves 2^32 one above the 32-bit limit. The pattern is a
  // regular expression, hence the escaped parentheses.
  EXPECT_DEATH(Options(0, uint64_t{1} << 32), "CheckInvariants\\(width\\(\\), this->max_value\\(\\)\\) is OK");
  Options opts(10, 100);
  EXPECT_DEATH(opts.version(2), "version >= 3");
  EXPECT_DEATH(opts.override_width(57), "width <= kMaxWidth");
}

}  // namespace
}  // namespace elias_fano
