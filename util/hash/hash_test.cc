/*
 * Checks the string hashes, fingerprints and Murmur functions in three ways: against pinned
 * values, against a second way of computing the same result, and across different splits of one
 * input. Pattern supplies reproducible input of any length, and the lengths are chosen around the
 * points where a block fills or the method changes. For Fingerprint2011 a separate implementation
 * in the reference namespace is first held to pinned values and then compared over a whole range
 * of lengths. Since stored data depends on the exact bits, a changed pinned value means a changed
 * hash, not a stale test.
 */
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "absl/numeric/int128.h"
#include "absl/strings/cord.h"
#include "absl/strings/str_cat.h"
#include "util/hash/fingerprint2011.h"
#include "util/hash/hash.h"
#include "util/hash/murmur.h"

namespace {

// A seed with bits set in both halves, so a 64-bit hash that dropped the upper half of its seed
// would miss the pinned values.
constexpr uint64_t kCompoundSeed = 0x2b992ddfa23249d6ULL;

// Bytes that cover every value class: ASCII, 0x80 and above, 0xff.
std::string Pattern(size_t n) {
  std::string s(n, '\0');
  // As 37 is odd, the first 256 bytes are all different, so swapped or skipped blocks change the
  // input. The values start 11, 48, 85, 122, 159, so the fifth byte already has its top bit set.
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + 11) & 0xff);
  return s;
}

TEST(SeededHashTest, KnownValues) {
  struct Case {
    std::string input;
    uint32_t hash32;
    uint64_t hash64;
    uint64_t hash64_compound;
    uint64_t fingerprint;
    uint64_t fingerprint2011;
    uint64_t murmur64;
    uint64_t murmur128_high;
  };
  // Each row lists its values in the order of the fields above. In the empty row the seeded hashes
  // equal their seeds, and the fingerprint is 0xabc and 0xdef side by side; Fingerprint2011 has a
  // value of its own there, because it still runs its mixing steps.
  const Case cases[] = {
      {"", 0, 0, kCompoundSeed, 0x00000abc00000defULL, 0x176e3bc8de21ae68ULL, 0, 0},
      {"a", 0x6e53c87d, 0x2b817435ac7fcc50ULL, 0x2395c720afc614a9ULL, 0xe743de5da70ca95fULL,
       0x2d8e7ffdd57e8ae0ULL, 0x071717d2d36b6b11ULL, 0x4c2d7e1f9b22b50eULL},
      {"abc", 0x8225abbd, 0x878943f33b5731eaULL, 0xfdbb436c41a2a14bULL, 0x01bdcaf41a9dbe85ULL,
       0xe146234512ba711bULL, 0x9cc9c33498a95efbULL, 0x1c169a389f677ad8ULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(absl::StrCat("input \"", c.input, "\""));
    const char* s = c.input.data();
    const size_t n = c.input.size();
    EXPECT_EQ(Lexorx_Hash32StringWithSeed(s, n, 0), c.hash32);
    EXPECT_EQ(Lexorx_Hash64StringWithSeed(s, n, 0), c.hash64);
    EXPECT_EQ(Lexorx_Hash64StringWithSeed(s, n, kCompoundSeed), c.hash64_compound);
    EXPECT_EQ(FingerprintInterleavedImplementation(s, n), c.fingerprint);
    // Both forms are held to one expected value, so they cannot drift together unnoticed.
    EXPECT_EQ(FingerprintReferenceImplementation(s, n), c.fingerprint);
    EXPECT_EQ(Fingerprint2011(s, n), c.fingerprint2011);
    EXPECT_EQ(Lexorx_util_hash::MurmurHash64WithSeed(s, n, 0), c.murmur64);
    const absl::uint128 m128 = Lexorx_util_hash::MurmurHash128WithSeed(s, n, 0);
    EXPECT_EQ(absl::Uint128High64(m128), c.murmur128_high);
    // Under seed 0 the low half of the 128-bit hash is the 64-bit hash, so the table needs a
    // separate column only for the high half.
    EXPECT_EQ(absl::Uint128Low64(m128), c.murmur64);
  }
  // The halves of a fingerprint are the 32-bit hash under the two fixed seeds.
  EXPECT_EQ(Lexorx_Hash32StringWithSeed("a", 1, 0xabc), 0xe743de5du);
  EXPECT_EQ(Lexorx_Hash32StringWithSeed("a", 1, 0xdef), 0xa70ca95fu);
  // The arguments are the Fingerprint2011 values of "a" and "abc" from the table above, in that
  // order.
  EXPECT_EQ(FingerprintCat2011(0x2d8e7ffdd57e8ae0ULL, 0xe146234512ba711bULL),
            0xc738c49fb09b0cffULL);
  // Null data is allowed for an empty input.
  EXPECT_EQ(Lexorx_Hash32StringWithSeed(nullptr, 0, 77), 77u);
  EXPECT_EQ(Lexorx_Hash64StringWithSeed(nullptr, 0, 77), 77u);
  // The same value as the table's empty row, which is reached there through a non-null pointer.
  EXPECT_EQ(Fingerprint2011(nullptr, 0), 0x176e3bc8de21ae68ULL);
}

// Exercises the block hash without the mixing step, so that a failure here points at the primes or
// the byte assembly rather than at mix_c or mix_c32.
TEST(SeededHashTest, ReferenceBlockHash) {
  EXPECT_EQ(Lexorx_Hash32StringWithSeedReferenceImplementation("abc", 3, 0), 0xc0d3d3a4u);
  // Three bytes are less than one group of four, so only the tail step runs. With seed 0 the
  // result is 0x636261 * 4294967497, that is 0x636261 in the upper word and 0x636261 * 201 =
  // 0x4e083e29 in the lower.
  EXPECT_EQ(Lexorx_Hash64StringWithSeedReferenceImplementation("abc", 3, 0),
            0x006362614e083e29ULL);
  // Neither the pair loop nor the odd-byte step runs, so the seed comes back unchanged.
  EXPECT_EQ(Lexorx_Hash32StringWithSeedReferenceImplementation("", 0, 5), 5u);
  // A lone byte 0xff enters as 255 (not -1) times the ninth prime 65587: 0xff32cd.
  EXPECT_EQ(Lexorx_Hash32StringWithSeedReferenceImplementation("\xff", 1, 0), 0x00ff32cdu);
  // "ab" then "c" alone: h = (0 * p0) ^ (0x6261 * p8), then (h * p1) ^ (0x63 * p9).
  const uint32_t h1 = 0x6261u * 65587u;
  EXPECT_EQ(Lexorx_Hash32StringWithSeedReferenceImplementation("abc", 3, 0),
            (h1 * 65539u) ^ (0x63u * 65599u));
}

// Values at the block boundaries from an implementation written apart from this one.
TEST(SeededHashTest, BlockBoundaries) {
  // expected is 64 bits wide to serve both tables; the 32-bit results are widened without change
  // when compared.
  struct Case {
    size_t length;
    uint64_t expected;
  };
  // Lengths 12 and 24 end in a full block, 13 and 25 in a single byte, so a loop that split off
  // its last block one step too early or too late would show here.
  const Case hash32_cases[] = {
      {12, 0xd45b4c64}, {13, 0x2d94821e}, {24, 0x197b0671}, {25, 0x5869e0ca}};
  for (const Case& c : hash32_cases) {
    SCOPED_TRACE(c.length);
    const std::string s = Pattern(c.length);
    EXPECT_EQ(Lexorx_Hash32StringWithSeed(s.data(), s.size(), 0x9e3779b9), c.expected);
  }
  // The same four situations for blocks of 24 bytes: one full, one and a byte, two full, two and a
  // byte.
  const Case hash64_cases[] = {{24, 0xfcc69ea1ae992818ULL},
                               {25, 0xe4c7a2fda3964277ULL},
                               {48, 0x19a50095da45892aULL},
                               {49, 0xbf5e35c8912cbc94ULL}};
  for (const Case& c : hash64_cases) {
    SCOPED_TRACE(c.length);
    const std::string s = Pattern(c.length);
    EXPECT_EQ(Lexorx_Hash64StringWithSeed(s.data(), s.size(), kCompoundSeed), c.expected);
  }
  // Nine bytes make one 8-byte word and a 1-byte tail. A tail byte read as signed would turn 0xff
  // into all ones and change the result.
  EXPECT_EQ(Lexorx_util_hash::MurmurHash64WithSeed(std::string(9, '\xff').data(), 9, 0),
            0x23bac1e534cef224ULL);
  // Both bytes have the top bit set; the pair must be assembled as 0xff80, with no sign extension.
  EXPECT_EQ(FingerprintInterleavedImplementation("\x80\xff", 2), 0x2356195731be46f4ULL);
}

TEST(SeededHashTest, InterleavedFingerprintMatchesReference) {
  // Covers the empty input and goes up to 70 bytes, which is five 12-byte blocks and a final one
  // of 10.
  for (size_t n = 0; n <= 70; ++n) {
    SCOPED_TRACE(n);
    const std::string s = Pattern(n);
    EXPECT_EQ(FingerprintInterleavedImplementation(s.data(), n),
              FingerprintReferenceImplementation(s.data(), n));
  }
}

// Feeds s to the hashers in the pieces [0, i), [i, j), [j, n); empty pieces included.
template <typename Hasher, typename Seed>
auto SplitHash(const std::string& s, size_t i, size_t j, Seed seed) {
  // Needs i <= j <= s.size(), otherwise the piece lengths wrap. Each call builds a new hasher,
  // since one that has given its Result accepts no more text until it is reset.
  Hasher h(seed);
  h.AddString(s.data(), static_cast<uint32_t>(i));
  h.AddString(s.data() + i, static_cast<uint32_t>(j - i));
  h.AddString(s.data() + j, static_cast<uint32_t>(s.size() - j));
  return h.Result();
}

TEST(IncrementalHasherTest, EverySplitMatchesOneShot) {
  for (size_t n = 0; n <= 70; ++n) {
    const std::string s = Pattern(n);
    const uint32_t want32 = Lexorx_Hash32StringWithSeed(s.data(), n, 0x1234567);
    const uint64_t want64 = Lexorx_Hash64StringWithSeed(s.data(), n, kCompoundSeed);
    // Every pair i <= j is tried, 2556 of them at length 70. For n = 13 and i = j = 5 the 32-bit
    // hasher buffers 5 bytes, ignores the empty piece, takes 7 of the last 8 to fill its block and
    // leaves 1 for Result.
    for (size_t i = 0; i <= n; ++i) {
      for (size_t j = i; j <= n; ++j) {
        // A plain comparison with FAIL ends the test at the first bad split, instead of reporting
        // thousands of them.
        if (SplitHash<Lexorx_Hasher32>(s, i, j, uint32_t{0x1234567}) != want32 ||
            SplitHash<Lexorx_Hasher64>(s, i, j, kCompoundSeed) != want64) {
          FAIL() << "length " << n << ", split at " << i << " and " << j;
        }
      }
    }
  }
}

TEST(IncrementalHasherTest, ByteAtATimeAndRepeatedResult) {
  const std::string s = Pattern(70);
  Lexorx_Hasher32 h32(7);
  Lexorx_Hasher64 h64(7);
  for (char c : s) {
    // One-byte pieces never reach the direct block loop in AddString, so here every full block is
    // mixed from the buffer.
    h32.AddString(&c, 1);
    h64.AddString(&c, 1);
    // Must return before the copy and leave the buffered bytes as they are.
    h32.AddString(nullptr, 0);
  }
  // At this point 10 bytes are waiting in the 32-bit hasher and 22 in the 64-bit one, so both must
  // mix a partial block.
  const uint32_t r32 = h32.Result();
  EXPECT_EQ(r32, Lexorx_Hash32StringWithSeed(s.data(), s.size(), 7));
  // The first call emptied the buffer; mixing it again would give a different value.
  EXPECT_EQ(h32.Result(), r32);
  EXPECT_EQ(h64.Result(), Lexorx_Hash64StringWithSeed(s.data(), s.size(), 7));
  // Reset starts over with a new seed.
  h32.Reset(9);
  // Without the Reset this call would stop the program, because Result has marked the hasher as
  // done.
  h32.AddString("abc");
  EXPECT_EQ(h32.Result(), Lexorx_Hash32StringWithSeed("abc", 3, 9));
}

TEST(IncrementalHasherTest, ResultNonReservedAvoidsAllOnes) {
  Lexorx_Hasher32 reserved(0xffffffffu);  // nothing added: the result is the seed
  EXPECT_EQ(reserved.ResultNonReserved(), 0xfffffffeu);
  Lexorx_Hasher32 ordinary(0);
  ordinary.AddString("a");
  // Other results pass through unchanged: this is the table's 32-bit hash of "a" under seed 0.
  EXPECT_EQ(ordinary.ResultNonReserved(), 0x6e53c87du);
}

TEST(IncrementalHasherDeathTest, AddStringAfterResult) {
  Lexorx_Hasher32 h32(0);
  // Result closes the hasher even though nothing was added and nothing had to be mixed.
  h32.Result();
  // EXPECT_DEATH runs its statement in a child process, so the test itself goes on; the text is
  // matched as a regular expression against the child's error output.
  EXPECT_DEATH(h32.AddString("x"), "Can not call AddString after Result.");
  Lexorx_Hasher64 h64(0);
  h64.Result();
  EXPECT_DEATH(h64.AddString("x"), "Can not call AddString after Result.");
}

TEST(MurmurTest, HighSeedOnlyEntersHighHalf) {
  // 29 bytes give three whole words and a tail of 5.
  const std::string s = Pattern(29);
  const absl::uint128 seed = absl::MakeUint128(0x0123456789abcdefULL, 0xfedcba9876543210ULL);
  const absl::uint128 h = Lexorx_util_hash::MurmurHash128WithSeed(s.data(), s.size(), seed);
  // The upper word of the 128-bit seed is the one that acts as the 64-bit seed, and the hash it
  // produces lands in the lower half of the result.
  EXPECT_EQ(absl::Uint128Low64(h),
            Lexorx_util_hash::MurmurHash64WithSeed(s.data(), s.size(), 0x0123456789abcdefULL));
  // Changes only the lower word of the seed: the lower half of the hash must stay the same and the
  // upper half must differ.
  const absl::uint128 other = Lexorx_util_hash::MurmurHash128WithSeed(
      s.data(), s.size(), absl::MakeUint128(0x0123456789abcdefULL, 0));
  EXPECT_EQ(absl::Uint128Low64(other), absl::Uint128Low64(h));
  EXPECT_NE(absl::Uint128High64(other), absl::Uint128High64(h));
}

TEST(MurmurCatTest, EverySplitMatchesOneShot) {
  for (size_t n = 0; n <= 40; ++n) {
    const std::string s = Pattern(n);
    const uint64_t want = Lexorx_util_hash::MurmurHash64WithSeed(s.data(), n, 99);
    for (size_t i = 0; i <= n; ++i) {
      for (size_t j = i; j <= n; ++j) {
        // The total length is passed before any bytes, because Murmur mixes it into the starting
        // state; the appended pieces must therefore add up to n.
        Lexorx_util_hash::MurmurCat cat(99, n);
        cat.Append(s.data(), i);
        cat.Append(s.data() + i, j - i);
        // Taken after only j of the n bytes, so it usually differs from want. It is here to show
        // that reading the hash midway does not disturb the appends that follow.
        const uint64_t partial = cat.GetHash();
        EXPECT_EQ(cat.GetHash(), partial);  // GetHash leaves the state alone
        cat.Append(s.data() + j, n - j);
        if (cat.GetHash() != want) FAIL() << "length " << n << ", split at " << i << ", " << j;
      }
    }
  }
}

TEST(MurmurCatTest, AlignedWords) {
  const std::string s = Pattern(35);
  uint64_t words[2];
  // Copying into an array of uint64_t gives the alignment that an address inside a string need not
  // have. These are bytes 8 to 23, between the 8 appended before them and the 11 after, 35 in all.
  std::memcpy(words, s.data() + 8, 16);  // little-endian host
  Lexorx_util_hash::MurmurCat cat(5, s.size());
  cat.Append(s.data(), 8);
  cat.AppendAligned(words, 2);
  cat.Append(s.data() + 24, 11);
  EXPECT_EQ(cat.GetHash(), Lexorx_util_hash::MurmurHash64WithSeed(s.data(), s.size(), 5));
}

// Fingerprint2011 written out again from the algorithm, one length class at a time, with
// plain byte loops; the library shares nothing with it.
namespace reference {

// Builds the word from its highest byte down, so s[o] ends up lowest whatever the host's byte
// order. The caller must ensure that o + 8 does not exceed the size.
uint64_t L(const std::string& s, size_t o) {
  uint64_t v = 0;
  for (int k = 7; k >= 0; --k) v = (v << 8) | static_cast<unsigned char>(s[o + k]);
  return v;
}
uint64_t ror(uint64_t x, int r) { return (x >> r) | (x << (64 - r)); }
uint64_t shiftmix(uint64_t x) { return x ^ (x >> 47); }
// Repeated here rather than taken from the library, so an accidental change to a constant there
// makes the comparison fail.
constexpr uint64_t K0 = 0xa5b85c5e198ed849ULL, K1 = 0xc47b6e9e3a970ed3ULL,
                   K2 = 0x8d58ac26afe12e47ULL, KMUL = 0x9ddfea08eb382d69ULL,
                   KSEED = 0xec9b9ee68cf8f8ddULL, M = 0xc6a4a7935bd1e995ULL;
uint64_t Pair(uint64_t u, uint64_t v) {
  uint64_t t = (u + v) * KMUL;
  uint64_t r = (v ^ (t >> 46) ^ t) * KMUL;
  return shiftmix(r);
}
uint64_t Murmur(const std::string& s, uint64_t seed) {
  const size_t n = s.size();
  uint64_t h = seed ^ (n * M);
  size_t o = 0;
  for (; o + 8 <= n; o += 8) {
    uint64_t k = L(s, o) * M;
    k ^= k >> 47;
    k *= M;
    h ^= k;
    h *= M;
  }
  // The 1 to 7 leftover bytes are gathered with the first one lowest, "abc" giving 0x636261.
  // Unlike a whole word, they are xored in without a multiplication of their own first.
  if (o < n) {
    uint64_t t = 0;
    for (size_t i = o; i < n; ++i) t |= uint64_t{static_cast<unsigned char>(s[i])} << (8 * (i - o));
    h ^= t;
    h *= M;
  }
  h ^= h >> 47;
  h *= M;
  return h ^ (h >> 47);
}
uint64_t Fingerprint2011(const std::string& s) {
  const uint64_t n = s.size();
  uint64_t a, b, c;
  if (n < 8) {
    a = Murmur(s, KSEED), b = K0, c = K0;
  } else if (n == 8) {
    a = Murmur(s, KSEED), b = K0, c = L(s, 0);
  } else if (n <= 32) {
    a = Murmur(s, KSEED), b = L(s, n - 8), c = L(s, 0);
  } else if (n <= 64) {
    // z and the other names are reused for the second half, so vf and vs must be taken before A
    // and z are reloaded from the end of the input.
    b = L(s, n - 8), c = L(s, 0);
    uint64_t z = L(s, 24);
    uint64_t A = L(s, 0) + (n + L(s, n - 16)) * K0;
    uint64_t B = ror(A + z, 52);
    uint64_t C = ror(A, 37);
    A = A + L(s, 8);
    C = C + ror(A, 7);
    A = A + L(s, 16);
    uint64_t vf = A + z;
    uint64_t vs = B + ror(A, 31) + C;
    A = L(s, 16) + L(s, n - 32);
    z = L(s, n - 8);
    B = ror(A + z, 52);
    C = ror(A, 37);
    A = A + L(s, n - 24);
    C = C + ror(A, 7);
    A = A + L(s, n - 16);
    uint64_t wf = A + z;
    uint64_t ws = B + ror(A, 31) + C;
    uint64_t r = shiftmix((vf + ws) * K1 + (wf + vs) * K0);
    a = shiftmix(r * K0 + vs) * K1;
  } else {
    b = L(s, n - 8), c = L(s, 0);
    // Offsets counted back from n match the library's T(back), so L(s, n - 64) here is T(64)
    // there.
    uint64_t p = L(s, n - 64) + n;
    uint64_t q = L(s, n - 16) ^ K2;
    uint64_t t = p + L(s, n - 56) + L(s, n - 48);
    uint64_t A = ror(t, 23) + p + ror(p + q + L(s, n - 40), 51);
    uint64_t B = t + L(s, n - 40);
    uint64_t r = n * K2 + L(s, n - 32);
    t = L(s, n - 24) + L(s, n - 16) + r;
    uint64_t C = ror(t, 23) + r + ror(r + K0 + L(s, n - 8), 51);
    uint64_t D = t + L(s, n - 8);
    uint64_t E = shiftmix(A) * K2 + (L(s, n - 56) ^ K0);
    uint64_t G = ror(E + L(s, 0), 39) * K2;
    uint64_t F = ror(q, 33) * K2;
    // The bound rounds n - 1 down to a multiple of 64: for n = 200 it is 192, giving starts 0, 64
    // and 128, while for n = 128 it is 64, a single block.
    for (uint64_t start = 0; start < (n - 1) / 64 * 64; start += 64) {
      uint64_t w[8];
      for (int k = 0; k < 8; ++k) w[k] = L(s, start + 8 * k);
      uint64_t G1 = ror(F + G + B + w[2], 37);
      uint64_t F1 = (ror(A + F + w[6], 42) * K2) ^ B;
      uint64_t A1 = A * K2 + w[0];
      uint64_t X = (G1 * K2) ^ C;
      uint64_t G2 = ror(D ^ E, 33);
      uint64_t T = A1 + D + w[3] + X;
      uint64_t U = w[1] + w[2] + A1;
      uint64_t An = ror(U, 23) + A1 + ror(T, 51);
      uint64_t Bn = U + w[3];
      uint64_t C1 = G2 + C + w[4];
      uint64_t T2 = C1 + w[7] + F1;
      uint64_t U2 = w[5] + w[6] + C1;
      uint64_t Cn = ror(U2, 23) + C1 + ror(T2, 51);
      uint64_t Dn = U2 + w[7];
      // The state is replaced only after all the new values exist. E takes X, and G takes G2
      // rather than G1, which was used up in X.
      A = An, B = Bn, C = Cn, D = Dn, E = X, F = F1, G = G2;
    }
    uint64_t Y = Pair(D, B) * KMUL + shiftmix(F) * K2 + E;
    a = Pair(Pair(C, A) * KMUL + G, Y) * KMUL;
  }
  uint64_t f = Pair(c, a + b) * KMUL;
  // The unsigned subtraction wraps, moving 0 and 1 to the top two values of the range.
  if (f == 0 || f == 1) return f - 2;
  return f;
}

}  // namespace reference

TEST(Fingerprint2011Test, MatchesReferenceAcrossMethodChanges) {
  // Pinned values from a third implementation, for the lengths where the method changes.
  struct Case {
    size_t length;
    uint64_t expected;
  };
  // Lengths 8 and 9 differ in the end words used, 32 and 33 as well as 64 and 65 lie on either
  // side of a change of path, and 128 and 129 on either side of a second block.
  const Case pinned[] = {
      {8, 0x7c11a13491e702b0ULL},   {9, 0xb0c2fa2b4ba2a243ULL},   {32, 0x7e027c695254e215ULL},
      {33, 0xdf609a6d85b40f62ULL},  {64, 0x5de9fa32eac21406ULL},  {65, 0x23813850d5b5bd00ULL},
      {128, 0xef637c1326d9aee9ULL}, {129, 0xd5189d722c0edb65ULL}, {200, 0x92f7c820336640b1ULL},
  };
  for (const Case& c : pinned) {
    SCOPED_TRACE(c.length);
    const std::string s = Pattern(c.length);
    // Pinning the reference as well catches an error that both implementations might share.
    EXPECT_EQ(reference::Fingerprint2011(s), c.expected);
    EXPECT_EQ(Fingerprint2011(s.data(), s.size()), c.expected);
  }
  // Runs through every length from empty to 260, which covers all three paths and zero to four
  // blocks.
  for (size_t n = 0; n <= 260; ++n) {
    const std::string s = Pattern(n);
    ASSERT_EQ(Fingerprint2011(s.data(), n), reference::Fingerprint2011(s)) << "length " << n;
  }
}

TEST(Fingerprint2011Test, CordMatchesFlat) {
  // Lengths up to 64 take the short path through a flat piece or a copy, the others the chunk
  // loop; 1000 bytes need 15 blocks.
  for (size_t n : {0, 7, 8, 9, 33, 64, 65, 127, 128, 129, 200, 1000}) {
    const std::string s = Pattern(n);
    const uint64_t want = Fingerprint2011(s.data(), s.size());
    // The small sizes do not fit evenly into 64 or need many pieces per block, 100 is larger than
    // a block, and 5000 puts each text into a single append. How absl lays out the chunks is its
    // own affair, and the hash must not depend on it.
    for (size_t piece : {1, 3, 13, 64, 100, 5000}) {
      SCOPED_TRACE(absl::StrCat("length ", n, ", pieces of ", piece));
      absl::Cord cord;
      for (size_t o = 0; o < n; o += piece) cord.Append(s.substr(o, piece));
      EXPECT_EQ(Fingerprint2011(cord), want);
    }
  }
}

}  // namespace
