/*
 * Holds the CRC engines to three yardsticks: a bit-at-a-time reference, literal check values, and
 * plain Extend over the same bytes, which the zero-run, concatenation and rolling shortcuts must
 * match. The reference and the engine helper both return one 128-bit number, so engines of
 * different widths compare the same way. Inputs come from a fixed generator, so a failure repeats.
 * The last tests cover the aborts on broken preconditions and the piecewise checksum wrapper.
 */
#include "util/hash/crc.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/hash/checksummer.h"
#include "util/hash/internal/crc_internal.h"

namespace {

using u128 = unsigned __int128;

// The cast must come before the shift, since shifting a 64-bit word by 64 is undefined.
u128 Join(uint64_t lo, uint64_t hi) { return static_cast<u128>(hi) << 64 | lo; }

// The defining rule, one bit at a time: reflected, register starts at P, no final XOR.
u128 BitwiseCrc(u128 poly, const std::string& bytes) {
  u128 crc = poly;
  for (unsigned char b : bytes) {
    // Input is reflected, so the byte enters at the low end and its lowest bit is shifted out
    // first.
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc & 1) ? (crc >> 1) ^ poly : crc >> 1;
  }
  return crc;
}

// For degrees up to 64 the engine leaves the high word 0, so the result compares directly with a
// 64-bit constant.
u128 EngineCrc(const CRC& crc, const std::string& bytes) {
  uint64_t lo = 0, hi = 0;
  crc.Empty(&lo, &hi);
  crc.Extend(&lo, &hi, bytes.data(), bytes.size());
  return Join(lo, hi);
}

// A linear congruential sequence modulo 2^32 from a fixed seed, taking bits 16 to 23 of each
// state. A shorter pattern is a prefix of a longer one.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& c : s) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
  return s;
}

TEST(CrcTest, DefaultEnginesGivePublishedCheckValues) {
  const struct {
    int degree;
    u128 abc;
    u128 digits;  // "123456789"
  } kCases[] = {
      {8, 0x70, 0x46},
      {16, 0x298b, 0x2252},
      {32, 0x546208aa, 0x02f9d3c4},
      {64, 0xfb954136021648ab, 0x5a5471e180e83b7f},
      {128, Join(0xf90b80c69288a438, 0xa84f89341f2b2b57),
       Join(0x40cd13c8a7139182, 0x6141930ae6a3b86e)},
  };
  for (const auto& c : kCases) {
    // EXPECT_TRUE shows neither operand, so the trace is what tells which degree failed.
    SCOPED_TRACE(c.degree);
    const CRC& crc = *CRC::Default(c.degree, 0);
    EXPECT_TRUE(EngineCrc(crc, "abc") == c.abc);
    EXPECT_TRUE(EngineCrc(crc, "123456789") == c.digits);
    // Both words start non-zero so that an Empty that left the high word untouched would be
    // noticed.
    uint64_t lo = 1, hi = 1;
    crc.Empty(&lo, &hi);
    if (c.degree <= 64) {
      EXPECT_EQ(hi, 0u);
    }
  }
}

TEST(CrcTest, EveryWidthMatchesTheBitwiseRuleAtEveryLengthAndAlignment) {
  const std::string data = Pattern(60000);
  for (int degree : {8, 13, 31, 32, 33, 57, 64, 65, 100, 127, 128}) {
    SCOPED_TRACE(degree);
    // An odd polynomial of the degree (the constant term, bit degree-1, set).
    const u128 mask = degree == 128 ? ~u128{0} : (u128{1} << degree) - 1;
    // The product wraps modulo 2^128 and is cut to the degree. Degree 128 has its own mask because
    // a shift by the full width is undefined.
    const u128 poly = ((Join(0x9e3779b97f4a7c15, 0xc2b2ae3d27d4eb4f) * 7) & mask) |
                      (u128{1} << (degree - 1));
    std::unique_ptr<CRC> crc(CRC::New(static_cast<uint64_t>(poly),
                                      static_cast<uint64_t>(poly >> 64), degree, 0));
    for (size_t offset = 0; offset < 9; ++offset) {
      // Long inputs run as interleaved chains: lengths around where that starts and with
      // every kind of rest.
      for (size_t length : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{23},
                            size_t{64}, size_t{1000}, size_t{16383}, size_t{16384},
                            size_t{16384 + 767}, size_t{59990}}) {
        const std::string piece = data.substr(offset, length);
        ASSERT_TRUE(EngineCrc(*crc, piece) == BitwiseCrc(poly, piece))
            << "offset " << offset << " length " << length;
      }
    }
  }
}

TEST(CrcTest, CastagnoliPolynomialGivesTheSameValuesOnBothPaths) {
  constexpr uint32_t kPoly = 0x82f63b78;
  std::unique_ptr<CRC> chosen(CRC::New(kPoly, 0, 32, 0));
  ASSERT_NE(dynamic_cast<CRC32AcceleratedX86ARMCombined*>(chosen.get()), nullptr);
  // Built directly, because New would pick the accelerated class for this polynomial. That also
  // skips New's InitTables call, so the tables must be filled by hand before the first Extend.
  crc_internal::CRC32 portable(kPoly, 0, 32, 0);
  portable.InitTables();
  if (!CRC32AcceleratedX86ARMCombined::UsesHardware()) {
    std::cerr << "no SSE4.2 here: both engines run the portable tables\n";
  }
  // This is not the published CRC-32C check value 0xe3069283: here the register starts at the
  // polynomial and there is no final XOR.
  EXPECT_TRUE(BitwiseCrc(kPoly, "123456789") == 0x22fc9104);
  EXPECT_TRUE(EngineCrc(*chosen, "123456789") == 0x22fc9104);
  EXPECT_TRUE(EngineCrc(portable, "123456789") == 0x22fc9104);
  const std::string data = Pattern(60000);
  for (size_t offset = 0; offset < 9; ++offset) {
    // On the instruction path, 16389 bytes starting on an 8-byte boundary split into three chains
    // of 5376, leaving 261: 32 words and 5 single bytes. 2500 bytes stay on one chain.
    for (size_t length : {size_t{0}, size_t{3}, size_t{8}, size_t{15}, size_t{2500},
                          size_t{16384 + 5}, size_t{59990}}) {
      const std::string piece = data.substr(offset, length);
      const u128 want = BitwiseCrc(kPoly, piece);
      ASSERT_TRUE(EngineCrc(*chosen, piece) == want) << offset << " " << length;
      ASSERT_TRUE(EngineCrc(portable, piece) == want) << offset << " " << length;
    }
  }
}

TEST(CrcTest, ZeroesConcatRollAndScrambleAgreeWithExtend) {
  for (int degree : {16, 32, 64, 128}) {
    SCOPED_TRACE(degree);
    const CRC& crc = *CRC::Default(degree, 0);
    // The shortcut steps singly through n % 256 bytes, then multiplies once per non-zero base-16
    // digit of n / 256. So 255 uses no multiplication, 4357 is 5 steps and digits 1, 1, and 70000
    // is 112 steps and digits 1, 1, 1.
    for (size_t n : {size_t{0}, size_t{1}, size_t{255}, size_t{256}, size_t{300},
                     size_t{256 * 17 + 5}, size_t{70000}}) {
      uint64_t lo = 0, hi = 0, zlo = 0, zhi = 0;
      crc.Empty(&lo, &hi);
      crc.Extend(&lo, &hi, "x", 1);
      zlo = lo, zhi = hi;
      const std::string zeroes(n, '\0');
      crc.Extend(&lo, &hi, zeroes.data(), n);
      crc.ExtendByZeroes(&zlo, &zhi, n);
      EXPECT_TRUE(Join(lo, hi) == Join(zlo, zhi)) << n;
    }
    // CRC(A) and CRC(B) give CRC(AB).
    const std::string a = Pattern(1000), b = Pattern(777);
    for (const auto& [x, y] : {std::pair<std::string, std::string>{"ab", "c"}, {a, b}}) {
      const u128 ab = EngineCrc(crc, x + y), bb = EngineCrc(crc, y);
      const u128 aa = EngineCrc(crc, x);
      uint64_t lo = static_cast<uint64_t>(aa), hi = static_cast<uint64_t>(aa >> 64);
      // Both inputs include the effect of starting at the polynomial. Concat removes it from the
      // first before carrying that through y.size() zero bytes, so it counts once in the result.
      crc.Concat(&lo, &hi, static_cast<uint64_t>(bb), static_cast<uint64_t>(bb >> 64), y.size());
      EXPECT_TRUE(Join(lo, hi) == ab);
    }
    uint64_t lo = 0x0123456789abcdef, hi = degree > 64 ? 0x0fedcba987654321 : 0;
    // Scramble can only be undone for values within the degree: degree 16 keeps 0xcdef. Degree 64
    // needs no mask, and shifting by 64 would be undefined.
    if (degree < 64) lo &= (uint64_t{1} << degree) - 1;
    const uint64_t start_lo = lo, start_hi = hi;
    crc.Scramble(&lo, &hi);
    EXPECT_FALSE(lo == start_lo && hi == start_hi);
    crc.Unscramble(&lo, &hi);
    EXPECT_EQ(lo, start_lo);
    EXPECT_EQ(hi, start_hi);
  }
  // A window of 5 bytes rolled along a text has the CRC of the window itself.
  const CRC& roller = *CRC::Default(64, 5);
  const std::string text = Pattern(40);
  uint64_t lo = 0, hi = 0;
  roller.Empty(&lo, &hi);
  roller.Extend(&lo, &hi, text.data(), 5);
  for (size_t i = 5; i < text.size(); ++i) {
    // The engine's roll table is built for 5-byte windows, so the value must cover exactly 5 bytes
    // before each call. At i = 5 byte 0 leaves and byte 5 enters, giving the CRC of bytes 1 to 5.
    roller.Roll(&lo, &hi, static_cast<uint8_t>(text[i - 5]), static_cast<uint8_t>(text[i]));
    ASSERT_TRUE(Join(lo, hi) == EngineCrc(roller, text.substr(i - 4, 5))) << i;
  }
}

TEST(CrcTest, DefaultEnginesAreSharedPerDegreeAndRollLength) {
  EXPECT_EQ(CRC::Default(32, 0), CRC::Default(32, 0));
  // The roll length is part of the cache key because the roll table depends on it.
  EXPECT_NE(CRC::Default(32, 0), CRC::Default(32, 4));
  EXPECT_NE(CRC::Default(32, 0), CRC::Default(64, 0));
}

// Check values over "123456789" as the public CRC catalogues print them.
TEST(CrcTest, StandardEnginesGivePublishedCheckValues) {
  const struct {
    const char* name;
    uint64_t check;
  } kCases[] = {
      {"CRC-8/SMBUS", 0xf4},
      {"CRC-8/MAXIM-DOW", 0xa1},
      {"CRC-8/AUTOSAR", 0xdf},
      {"CRC-16/ARC", 0xbb3d},
      {"CRC-16/IBM-3740", 0x29b1},
      {"CRC-16/KERMIT", 0x2189},
      {"CRC-16/XMODEM", 0x31c3},
      {"CRC-16/MODBUS", 0x4b37},
      {"CRC-16/IBM-SDLC", 0x906e},
      {"CRC-24/OPENPGP", 0x21cf02},
      {"CRC-32/ISO-HDLC", 0xcbf43926},  // IEEE 802.3
      {"CRC-32/ISCSI", 0xe3069283},     // CRC-32C
      {"CRC-32/BZIP2", 0xfc891918},
      {"CRC-32/MPEG-2", 0x0376e6e7},
      {"CRC-32/CKSUM", 0x765e7680},
      {"CRC-40/GSM", 0xd4164fc646},
      {"CRC-64/ECMA-182", 0x6c40df5f0b497347},
      {"CRC-64/XZ", 0x995dc9bbdf1939fa},
      {"CRC-64/GO-ISO", 0xb90956c775a41001},
  };
  const std::string text = Pattern(700);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const CRC& crc = *CRC::Standard(c.name, 0);
    EXPECT_EQ(&crc, CRC::Standard(c.name, 0));
    EXPECT_TRUE(EngineCrc(crc, "123456789") == c.check);
    // In pieces, through zero runs, joined and rolled, as the published value.
    uint64_t lo = 0, hi = 0;
    crc.Empty(&lo, &hi);
    // Each call undoes the final XOR on entry and applies it again on exit, so the value between
    // calls is the published CRC of the digits so far.
    for (char digit : std::string("123456789")) crc.Extend(&lo, &hi, &digit, 1);
    EXPECT_EQ(lo, c.check);
    EXPECT_EQ(hi, 0u);
    const std::string zeroes(300, '\0');
    lo = static_cast<uint64_t>(EngineCrc(crc, "x"));
    crc.ExtendByZeroes(&lo, &hi, zeroes.size());
    EXPECT_TRUE(lo == EngineCrc(crc, "x" + zeroes));
    const std::string a = text.substr(0, 333), b = text.substr(333);
    lo = static_cast<uint64_t>(EngineCrc(crc, a));
    // The high word of the second CRC is passed as 0, as these algorithms have at most 64 bits.
    crc.Concat(&lo, &hi, static_cast<uint64_t>(EngineCrc(crc, b)), 0, b.size());
    EXPECT_TRUE(lo == EngineCrc(crc, text));
    const CRC& roller = *CRC::Standard(c.name, 5);
    EXPECT_NE(&roller, &crc);
    roller.Empty(&lo, &hi);
    roller.Extend(&lo, &hi, text.data(), 5);
    for (size_t i = 5; i < 40; ++i) {
      roller.Roll(&lo, &hi, static_cast<uint8_t>(text[i - 5]), static_cast<uint8_t>(text[i]));
      // The initial register differs from the polynomial in these algorithms, so Roll adds a
      // constant correction; a wrong one would show at the first step.
      ASSERT_TRUE(lo == EngineCrc(roller, text.substr(i - 4, 5))) << i;
    }
  }
  // The common names are the same engines, whatever the case.
  EXPECT_EQ(CRC::Standard("crc-32", 0), CRC::Standard("CRC-32/ISO-HDLC", 0));
  EXPECT_EQ(CRC::Standard("CRC-32C", 0), CRC::Standard("CRC-32/ISCSI", 0));
  EXPECT_EQ(CRC::Standard("CRC-64", 0), CRC::Standard("CRC-64/ECMA-182", 0));
  // Published engines are cached in lists after those of the degrees, so equal width never makes
  // the two kinds share an engine.
  EXPECT_NE(CRC::Standard("CRC-32", 0), CRC::Default(32, 0));
}

TEST(CrcDeathTest, BrokenInvariantsStopTheProgram) {
  EXPECT_DEATH(CRC::Default(7, 0), "8 <= degree && degree <= 128");
  EXPECT_DEATH(CRC::New(1, 0, 129, 0), "8 <= degree && degree <= 128");
  // The expected text is a regular expression, so the bars are escaped to keep them from meaning
  // alternation.
  EXPECT_DEATH(CRC::New(0, 0, 32, 0), "lo != 0 \\|\\| hi != 0");
  // Degree 20 passes the range check and fails only at the lookup of a default polynomial.
  EXPECT_DEATH(CRC::Default(20, 0), "degree 20");
  // Shared engines are marked when they enter the cache, and the base destructor aborts on that
  // mark.
  EXPECT_DEATH(delete CRC::Default(16, 0), "!this->is_default_");
  EXPECT_DEATH(CRC::Standard("CRC-33/NONE", 0), "CRC implementation doesn't know CRC name");
  EXPECT_DEATH(delete CRC::Standard("CRC-16/ARC", 0), "!this->is_default_");
}

TEST(ChecksummerTest, RunsTheDefaultEngineOverPieces) {
  z18a_vuvir::engine::Checksummer empty(32);
  // With no input the checksum is the default polynomial of degree 32, not 0.
  EXPECT_EQ(empty.GetChecksum(), 0xb9e50c1du);
  z18a_vuvir::engine::Checksummer whole(32), pieces(32);
  whole.Extend("abc", 3);
  for (char c : std::string("abc")) pieces.Extend(&c, 1);
  // A zero length must leave the value as it was.
  pieces.Extend("", 0);
  EXPECT_EQ(whole.GetChecksum(), 0x546208aau);
  EXPECT_EQ(pieces.GetChecksum(), 0x546208aau);
  z18a_vuvir::engine::Checksummer wide(64);
  wide.Extend("abc", 3);
  EXPECT_EQ(wide.GetChecksum(), 0xfb954136021648abu);
}

}  // namespace
