/*
 * Checks the varint functions against known bytes, at every bit length, on malformed input and on
 * a sequence of mixed widths. Most inputs go through both the 32-bit and the 64-bit reader,
 * because the two differ in what they accept. Failed reads are also checked for leaving the
 * position where it was.
 */
#include "base/varint.h"

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace lexora {
namespace {

// The span views the vector's storage without copying, so the vector must outlive any decoder made
// from it.
std::span<const uint8_t> Bytes(const std::vector<uint8_t>& bytes) { return bytes; }

// A value and its expected encoding. For 300, the low seven bits are 0x2c, which with the high bit
// set give 0xac; 300 >> 7 = 2 gives the last byte, 0x02.
struct EncodingCase {
  uint64_t value;
  std::vector<uint8_t> bytes;
};

// Worked out by hand: 7 bits per byte, low group first.
const EncodingCase kEncodings[] = {
    {0, {0x00}},
    {1, {0x01}},
    {127, {0x7f}},
    {128, {0x80, 0x01}},
    {300, {0xac, 0x02}},
    {16383, {0xff, 0x7f}},
    {16384, {0x80, 0x80, 0x01}},
    {0xffffffffu, {0xff, 0xff, 0xff, 0xff, 0x0f}},
    {0x100000000u, {0x80, 0x80, 0x80, 0x80, 0x10}},
    {std::numeric_limits<uint64_t>::max(),
     {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}},
};

TEST(VarintTest, EncodesAndDecodesKnownBytes) {
  for (const EncodingCase& c : kEncodings) {
    SCOPED_TRACE(c.value);
    std::string out;
    PutVarint64(&out, c.value);
    // Building the string from iterators keeps zero bytes, such as the single byte that encodes 0.
    EXPECT_EQ(out, std::string(c.bytes.begin(), c.bytes.end()));
    EXPECT_EQ(VarintLength(c.value), c.bytes.size());

    VarintDecoder dec(Bytes(c.bytes));
    uint64_t value = 0;
    ASSERT_TRUE(dec.get_varint64(&value));
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(dec.pos(), c.bytes.size());

    VarintDecoder dec32(Bytes(c.bytes));
    // 7 is not a value in the table, so a refused read that wrote its output would be noticed
    // below.
    uint32_t value32 = 7;
    // The 32-bit reader must accept exactly the rows that fit: 0xffffffff has 0x0f as its fifth
    // byte, while 0x100000000 has 0x10 there and is refused.
    EXPECT_EQ(dec32.get_varint32(&value32), c.value <= 0xffffffffu);
    if (c.value <= 0xffffffffu) {
      EXPECT_EQ(value32, c.value);
    } else {
      EXPECT_EQ(value32, 7u);
      EXPECT_EQ(dec32.pos(), 0u);
    }
  }
}

TEST(VarintTest, LengthAtEveryBitLength) {
  for (int bits = 0; bits <= 64; ++bits) {
    // The largest value of each bit length, all ones. Zero is handled apart because shifting a
    // 64-bit value by 64 is undefined.
    const uint64_t value = bits == 0 ? 0 : (~uint64_t{0} >> (64 - bits));
    // Rounds bits / 7 up: 7 bits take 1 byte, 8 take 2 and 64 take 10.
    const size_t expected = bits == 0 ? 1 : (bits + 6) / 7;
    EXPECT_EQ(VarintLength(value), expected) << bits;
    std::string out;
    PutVarint64(&out, value);
    EXPECT_EQ(out.size(), expected) << bits;
  }
}

TEST(VarintTest, RejectsMalformedInput) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok32;
    bool ok64;
  };
  // The rows sit on either side of each reader's limit. The six-byte row is a padded zero: the
  // 64-bit reader takes it, as the shortest form is not required, but the 32-bit one stops at its
  // fifth byte, 0x80, which is above 15.
  const Case kCases[] = {
      {"empty", {}, false, false},
      {"truncated", {0x80}, false, false},
      {"truncated after four", {0xff, 0xff, 0xff, 0xff}, false, false},
      {"fifth byte 15", {0x80, 0x80, 0x80, 0x80, 0x0f}, true, true},
      {"fifth byte 16", {0x80, 0x80, 0x80, 0x80, 0x10}, false, true},
      {"six bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, false, true},
      {"tenth byte 1", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false, true},
      {"tenth byte 2", {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x02}, false, false},
      {"eleven bytes",
       {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
       false,
       false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    uint32_t v32 = 0;
    uint64_t v64 = 0;
    VarintDecoder a(Bytes(c.bytes));
    EXPECT_EQ(a.get_varint32(&v32), c.ok32);
    if (!c.ok32) {
      EXPECT_EQ(a.pos(), 0u);
    }
    // A fresh decoder, since a successful 32-bit read has moved the position of the first.
    VarintDecoder b(Bytes(c.bytes));
    EXPECT_EQ(b.get_varint64(&v64), c.ok64);
    if (!c.ok64) {
      EXPECT_EQ(b.pos(), 0u);
    }
  }
}

TEST(VarintTest, ReadsASequenceAndStopsAtTheEnd) {
  std::string out;
  PutVarint32(&out, 3);
  // 1 << 40 has 41 significant bits and takes 6 bytes, so the three values fill 1 + 6 + 1 = 8
  // bytes, and each read must start exactly where the previous one ended.
  PutVarint64(&out, 1ull << 40);
  PutVarint32(&out, 56);
  const std::vector<uint8_t> bytes(out.begin(), out.end());
  VarintDecoder dec(Bytes(bytes));
  uint32_t a = 0, c = 0;
  uint64_t b = 0;
  ASSERT_TRUE(dec.get_varint32(&a));
  ASSERT_TRUE(dec.get_varint64(&b));
  ASSERT_TRUE(dec.get_varint32(&c));
  EXPECT_EQ(a, 3u);
  EXPECT_EQ(b, 1ull << 40);
  EXPECT_EQ(c, 56u);
  EXPECT_EQ(dec.remaining(), 0u);
  // With the span used up, a further read must fail and leave the earlier value in place.
  EXPECT_FALSE(dec.get_varint32(&a));
  EXPECT_EQ(a, 3u);
}

}  // namespace
}  // namespace lexora
