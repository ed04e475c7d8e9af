/*
 * Checks the 16-bit float conversion, the three stores of a split compact transducer and the batch
 * kernels behind them. Most store tests build a store from data held in memory, pass it through
 * Written and a string stream, read it back and compare its answers with the input. Others damage
 * or shorten the bytes and expect the read to return nothing. The kernel test compares the vector
 * forms with one-at-a-time results. Each test builds its own data, so the order they run in does
 * not matter.
 */
#include "speech/portable/fst/compact/arc_stores.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <fst/arc.h>

#include "base/testing/log_capture.h"
#include "gtest/gtest.h"
#include "speech/portable/fst/compact/binary16.h"
#include "speech/portable/fst/compact/weight_compactors.h"

namespace {

using ::fst::StdArc;
using ::speech::Binary16;
using Weight = StdArc::Weight;
using Float16 = ::speech::Float16WeightCompactor<Weight>;
using Unweighted = ::speech::UnweightedWeightCompactor<Weight>;

// Takes a float by its bit pattern, which lets the table name NaNs with a chosen payload.
float Bits(uint32_t b) { return std::bit_cast<float>(b); }

// The cases sit at the edges of the 16-bit format. Its subnormals are multiples of 2^-24, so 1023
// * 2^-24 is the largest (0x03ff), 2^-14 is the first normal value (0x0400), and 2^-25 truncates
// to zero. 65504 is the largest finite value, and 65536 becomes infinity.
TEST(Binary16Test, TruncatingConversionTable) {
  const struct {
    float f;
    uint16_t h;
  } kCases[] = {
      {1.0f, 0x3c00},
      {65504.0f, 0x7bff},
      {65536.0f, 0x7c00},
      {std::ldexp(1.0f, -24), 0x0001},
      {std::ldexp(1.0f, -25), 0x0000},
      {-0.0f, 0x8000},
      {Bits(0x7fc00000), 0x7e00},
      {1.0f + std::ldexp(1.0f, -11), 0x3c00},  // truncated, not rounded
      {-2.5f, 0xc100},
      {std::numeric_limits<float>::infinity(), 0x7c00},
      {-std::numeric_limits<float>::infinity(), 0xfc00},
      {Bits(0x7f800001), 0x7c00},  // NaN payload only in the dropped bits
      {65519.0f, 0x7bff},
      {std::ldexp(1.0f, -14), 0x0400},
      {std::ldexp(1023.0f, -24), 0x03ff},
      {std::numeric_limits<float>::denorm_min(), 0x0000},
  };
  for (const auto& c : kCases) {
    // The message prints the input's bits because a NaN's payload would not show in decimal.
    EXPECT_EQ(Binary16::FromFloat(c.f), c.h) << std::bit_cast<uint32_t>(c.f);
  }
  EXPECT_EQ(std::bit_cast<uint32_t>(Binary16::ToFloat(0x0001)),
            std::bit_cast<uint32_t>(std::ldexp(1.0f, -24)));
  // The fast form turns subnormals into zero, where ToFloat gives 2^-24 for the same input.
  EXPECT_EQ(Binary16::ToFloatFast(0x0001), 0.0f);
  // Compared as bits because -0.0f == 0.0f: only the pattern shows that the sign outlives the
  // flush to zero.
  EXPECT_EQ(std::bit_cast<uint32_t>(Binary16::ToFloatFast(0x8001)), 0x80000000u);
  EXPECT_EQ(Binary16::ToFloatFast(0x3c00), 1.0f);
}

// Runs through all 65536 patterns. The first assertion compares bits, so it also covers NaN
// payloads and the sign of zero, which the comparison of values further down cannot tell apart.
TEST(Binary16Test, EveryHalfSurvivesTheRoundTrip) {
  for (uint32_t h = 0; h < 0x10000; ++h) {
    const float f = Binary16::ToFloat(static_cast<uint16_t>(h));
    ASSERT_EQ(Binary16::FromFloat(f), h) << h;
    // The value itself, computed independently.
    const int e = (h >> 10) & 0x1f;
    const int m = h & 0x3ff;
    // Infinities and NaNs have no finite value to compute, and a NaN would compare unequal even to
    // itself.
    if (e == 31) continue;
    // The implicit leading bit is the 1024, present only when e is not 0. For 0xc100, e is 16 and
    // m is 256, so the magnitude is 1280 * 2^-9 = 2.5, and the sign bit makes it -2.5.
    const double magnitude = e == 0 ? std::ldexp(m, -24) : std::ldexp(1024 + m, e - 25);
    ASSERT_EQ(static_cast<double>(f), (h & 0x8000) ? -magnitude : magnitude) << h;
  }
}

std::vector<StdArc> Arcs(bool distinct_olabels, bool weighted, size_t n = 300) {
  std::vector<StdArc> arcs;
  for (size_t i = 0; i < n; ++i) {
    // Arc 5 gets label 5 - 40 = -35, so that one negative value goes through sign extension and
    // back.
    const int ilabel = static_cast<int>(i % 37) - (i == 5 ? 40 : 0);
    const int olabel = distinct_olabels ? static_cast<int>((i * 13) % 101) : ilabel;
    // Multiples of 0.25 up to 2.0 are exact in 16 bits, so tests may compare with equality. The
    // unweighted case mixes 0.0f and -0.0f: both must count as One, or the store would keep a
    // weight column.
    const float w = weighted ? 0.25f * static_cast<float>(i % 9) : (i % 2 ? -0.0f : 0.0f);
    arcs.emplace_back(ilabel, olabel, Weight(w), static_cast<int>(i));
  }
  return arcs;
}

template <class Store>
std::string Written(const Store& store) {
  // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function that yields a
  // value.
  std::ostringstream out;
  EXPECT_TRUE(store.Write(out));
  return out.str();
}

TEST(ComponentMajorArcStoreTest, ColumnsRoundTrip) {
  const Float16 f16;
  const Unweighted unweighted;
  for (bool distinct : {false, true}) {
    for (bool weighted : {false, true}) {
      SCOPED_TRACE(std::to_string(distinct) + std::to_string(weighted));
      const std::vector<StdArc> arcs = Arcs(distinct, weighted);
      const speech::ComponentMajorArcStore<StdArc, Float16> store(&f16, arcs, false, 3);
      EXPECT_EQ(store.has_output_labels(), distinct);
      EXPECT_EQ(store.has_weights(), weighted);
      EXPECT_FALSE(store.has_destinations());
      std::istringstream in(Written(store));
      auto read = speech::ComponentMajorArcStore<StdArc, Float16>::Read(&f16, in, false, "");
      ASSERT_TRUE(read.has_value());
      EXPECT_TRUE(read->Covers(arcs.size()));
      for (size_t i = 0; i < arcs.size(); ++i) {
        const StdArc all = read->GetArc(i, fst::kArcValueFlags);
        ASSERT_EQ(all.ilabel, arcs[i].ilabel) << i;
        ASSERT_EQ(all.olabel, arcs[i].olabel) << i;
        ASSERT_EQ(all.weight.Value(), weighted ? arcs[i].weight.Value() : 0.0f) << i;
        ASSERT_EQ(all.nextstate, -1);
        // Without an output column GetArc takes the output label from the input column, yet the
        // input label must still read -1 because it was not asked for.
        const StdArc olabel_only = read->GetArc(i, fst::kArcOLabelValue);
        ASSERT_EQ(olabel_only.ilabel, -1);
        ASSERT_EQ(olabel_only.olabel, arcs[i].olabel);
        ASSERT_TRUE(std::isnan(olabel_only.weight.Value()));
      }
      // The unweighted compactor still stores a weight column when weights were given,
      // and answers One.
      const speech::ComponentMajorArcStore<StdArc, Unweighted> plain(&unweighted, arcs, true, 2);
      EXPECT_EQ(plain.has_weights(), weighted);
      for (size_t i = 0; i < arcs.size(); ++i) {
        const StdArc arc = plain.GetArc(i, fst::kArcValueFlags);
        ASSERT_EQ(arc.weight, Weight::One());
        ASSERT_EQ(arc.nextstate, static_cast<int>(i));
      }
    }
  }
}

TEST(BitVectorArcTypeStoreTest, BitsAndRanksRoundTrip) {
  std::vector<bool> flags;
  for (int i = 0; i < 1000; ++i) flags.push_back((i * 7) % 3 == 0);
  const speech::BitVectorArcTypeStore store(flags);
  std::string bytes = Written(store);
  // 1000 bits need ceil(1000 / 64) = 16 words, after the magic, the version byte and the two
  // counts: 153 bytes in all.
  EXPECT_EQ(bytes.size(), 8 + 1 + 8 + 8 + 8 * 16u);
  std::istringstream in(bytes);
  std::optional<speech::BitVectorArcTypeStore> read = speech::BitVectorArcTypeStore::Read(in);
  ASSERT_TRUE(read.has_value());
  uint64_t rank = 0;
  for (size_t i = 0; i < flags.size(); ++i) {
    ASSERT_EQ(read->Get(i), flags[i]);
    // Checked before this position's own bit is added, since Rank1(i) excludes bit i.
    ASSERT_EQ(read->Rank1(i), rank);
    rank += flags[i];
  }
  // A word count that does not match the bit count.
  bytes[17] = 15;
  // Byte 17 follows 8 + 1 + 8 bytes, so it is the low byte of the little-endian word count, now 15
  // where 1000 bits require 16.
  std::istringstream bad(bytes);
  EXPECT_FALSE(speech::BitVectorArcTypeStore::Read(bad).has_value());
}

// Every position up to and including the bit count, for counts at and around the word and
// block edges of the index, and bits set past the count in the last word (a read store
// keeps whatever its stream held there).
TEST(BitVectorArcTypeStoreTest, RanksCountTheSetBitsBeforeEveryPosition) {
  struct Pattern {
    const char* name;
    bool (*bit)(uint64_t);
  } patterns[] = {
      {"none", [](uint64_t) { return false; }},
      {"all", [](uint64_t) { return true; }},
      {"every third", [](uint64_t i) { return i % 3 == 0; }},
      {"scattered", [](uint64_t i) { return (i * 2654435761u) % 7 < 2; }},
  };
  for (const uint64_t num_bits : {1, 63, 64, 65, 447, 448, 449, 511, 512, 513, 1024, 4099}) {
    for (const Pattern& p : patterns) {
      SCOPED_TRACE(testing::Message() << num_bits << " bits, " << p.name);
      std::vector<uint64_t> words((num_bits + 63) / 64, 0);
      for (uint64_t i = 0; i < num_bits; ++i) {
        if (p.bit(i)) words[i / 64] |= uint64_t{1} << (i % 64);
      }
      // The guard matters: with a multiple of 64 the shift would be 0 and would set every bit of a
      // last word that is fully in use.
      if (num_bits % 64 != 0) words.back() |= ~uint64_t{0} << (num_bits % 64);
      const speech::BitVectorArcTypeStore store(words, num_bits);
      uint64_t rank = 0;
      // Includes i == num_bits. At 512 bits that looks up the counts of a second block although
      // the bits fill only the first, and it must not read a word past the end.
      for (uint64_t i = 0; i <= num_bits; ++i) {
        ASSERT_EQ(store.Rank1(i), rank) << "at " << i;
        if (i < num_bits) rank += p.bit(i);
      }
    }
  }
  // A default store has neither words nor a rank index, and Rank1 answers 0 without touching them.
  EXPECT_EQ(speech::BitVectorArcTypeStore().Rank1(0), 0u);
}

TEST(FinalWeightStoreTest, ListedStatesAnswerTheirWeights) {
  const Float16 f16;
  const std::vector<std::pair<int, Weight>> finals = {
      {0, Weight(0.0f)}, {3, Weight::Zero()}, {4, Weight(1.5f)}, {9, Weight(-0.0f)}};
  const speech::FinalWeightStore<int, Float16> store(&f16, finals);
  std::istringstream in(Written(store));
  auto read = speech::FinalWeightStore<int, Float16>::Read(in, false, "", &f16);
  ASSERT_TRUE(read.has_value());
  // State 3 has weight Zero and is skipped, so three of the four pairs remain.
  EXPECT_EQ(read->final_states().Size(), 3u);
  const struct {
    int state;
    float weight;
  } kCases[] = {{0, 0.0f}, {1, INFINITY}, {3, INFINITY}, {4, 1.5f}, {9, 0.0f}, {10, INFINITY},
                {-1, INFINITY}};
  // State 4 has one final state before it, so its weight is entry 1 of the column. State 10 is the
  // first past the bitmap, which ends at the last final state, 9; -1 must be refused before it is
  // used as an index.
  for (const auto& c : kCases) EXPECT_EQ(read->GetFinalWeight(c.state).Value(), c.weight) << c.state;

  // All One: no weight column, listed states answer One.
  const std::vector<std::pair<int, Weight>> ones = {{2, Weight::One()}, {5, Weight(-0.0f)}};
  const speech::FinalWeightStore<int, Float16> plain(&f16, ones);
  const std::string bytes = Written(plain);
  EXPECT_EQ(bytes.back(), '\0');  // the weights flag
  EXPECT_EQ(plain.GetFinalWeight(2), Weight::One());
  // State 3 lies inside the bitmap, between 2 and 5, but its bit is clear.
  EXPECT_EQ(plain.GetFinalWeight(3), Weight::Zero());
}

TEST(StoresTest, WrongMagicOrVersionIsRefused) {
  const Float16 f16;
  const speech::ComponentMajorArcStore<StdArc, Float16> arcs(&f16, Arcs(true, true), false, 3);
  const speech::BitVectorArcTypeStore types(std::vector<bool>(70, true));
  const speech::FinalWeightStore<int, Float16> finals(
      &f16, std::vector<std::pair<int, Weight>>{{1, Weight(2.0f)}});
  lexora::testing::ScopedLogCapture quiet;
  // Byte 0 belongs to the magic and byte 8 is the version, which the flip turns from 1 into 0.
  for (int byte : {0, 8}) {
    std::string a = Written(arcs), t = Written(types), f = Written(finals);
    a[byte] ^= 1;
    t[byte] ^= 1;
    f[byte] ^= 1;
    std::istringstream ia(a), it(t), iff(f);
    EXPECT_FALSE((speech::ComponentMajorArcStore<StdArc, Float16>::Read(&f16, ia, false, "")));
    EXPECT_FALSE(speech::BitVectorArcTypeStore::Read(it));
    EXPECT_FALSE((speech::FinalWeightStore<int, Float16>::Read(iff, false, "", &f16)));
  }
  const std::string a = Written(arcs);
  // Each prefix lacks at least the last byte, the destinations flag, so even one that holds all
  // the columns must be refused.
  for (size_t size = 0; size < a.size(); size += 7) {
    std::istringstream in(a.substr(0, size));
    EXPECT_FALSE((speech::ComponentMajorArcStore<StdArc, Float16>::Read(&f16, in, false, "")))
        << size;
  }
}

// The vector forms of the batch kernels against their one-at-a-time forms: tree masks of
// every density and counts around the eight-arc step; tables around the eight entries a
// permutation holds.
TEST(ArcStoresTest, VectorKernelsMatchScalar) {
  // The fixed seed makes a failure repeatable.
  std::mt19937_64 rng(3);
  for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{8}, size_t{9}, size_t{31}, size_t{64}}) {
    for (int density = 0; density <= 4; ++density) {
      uint64_t tree_bits = 0;
      for (size_t k = 0; k < n; ++k) {
        // Density 0 sets no bits and density 4 sets all n, since rng() % 4 is at most 3.
        if (static_cast<int>(rng() % 4) < density) tree_bits |= uint64_t{1} << k;
      }
      // The eight extra entries are required by MergeDestinations, which may read past the stored
      // count.
      std::vector<int32_t> stored(n + 8);
      for (int32_t& v : stored) v = static_cast<int32_t>(rng() % 100000);
      // -7 can be neither a stored value nor a tree destination, so an entry left unwritten shows
      // up as a mismatch.
      std::vector<int32_t> want(n), got(n, -7);
      speech::store_internal::MergeDestinationsScalar(tree_bits, n, 41, stored.data(),
                                                      want.data());
      // With tree_bits 0b101, n = 3 and first tree state 41, the result is 41, stored[0], 42.
      speech::store_internal::MergeDestinations(tree_bits, n, 41, stored.data(), got.data());
      ASSERT_EQ(got, want) << "n " << n << " density " << density;
    }
  }
  for (size_t table_size : {size_t{1}, size_t{3}, size_t{8}, size_t{9}, size_t{12}}) {
    std::vector<uint32_t> table(table_size);
    for (uint32_t& v : table) v = static_cast<uint32_t>(rng());
    for (size_t n : {size_t{0}, size_t{5}, size_t{8}, size_t{64}}) {
      std::vector<uint32_t> codes(n);
      // Codes stay below table_size, as MapCodes requires.
      for (uint32_t& c : codes) c = static_cast<uint32_t>(rng() % table_size);
      std::vector<uint32_t> got(n, 7);
      speech::store_internal::MapCodes(codes.data(), n, table.data(), table_size, got.data());
      for (size_t k = 0; k < n; ++k) ASSERT_EQ(got[k], table[codes[k]]) << table_size << " " << k;
    }
  }
}

}  // namespace
