/*
 * Checks ShrunkArray::Write in two ways: by decoding its output through the Reader's read paths,
 * and by comparing header fields and packed words with values worked out by hand. Distribution
 * builds inputs that steer the writer toward a layout, Encode runs the writer, and ExpectDecodes
 * compares the decoded result with the input. The header accessors and Profiles spell out the bit
 * layout a second time, so a format change must be made here as well. Random data comes from fixed
 * seeds, so a failure repeats.
 */
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "util/coding/shrunk_array.h"

namespace {

// Positions in the header count bits from the start of words, including anything stored before the
// array, so the two belong together.
struct Encoded {
  uint64_t header[2] = {0, 0};
  std::vector<uint64_t> words;
};

Encoded Encode(const std::vector<uint64_t>& values, int complexity,
               std::vector<uint64_t> prefix = {}) {
  Encoded e;
  e.words = std::move(prefix);
  ShrunkArray::Write(values.data(), values.size(), complexity, e.header, &e.words);
  return e;
}

bool ProfileMode(const Encoded& e) { return (e.header[1] >> 63) != 0; }
bool HasLastLexicon(const Encoded& e) { return ((e.header[1] >> 42) & 0x7f) != 0; }
// Profiles 0 to 2 have 14 bits each, the main width in the low seven and the lexicon width above
// it. Seven bits are needed because a width can be 64. Pass only 0 to 2: p = 3 would shift by 49,
// into the fields of the last lexicon.
int LexiconWidth(const Encoded& e, int p) { return static_cast<int>((e.header[1] >> (14 * p + 7)) & 0x7f); }
// Profile 3 keeps its width in the other header word, and a flat layout uses that same field for
// its single code width.
int MainWidth(const Encoded& e, int p) {
  return p == 3 ? static_cast<int>(e.header[0] & 0x7f)
                : static_cast<int>((e.header[1] >> (14 * p)) & 0x7f);
}
// A bit position, not a word index: the start of the codes in a flat layout, of the directory in
// profile mode.
uint64_t OffsetBase(const Encoded& e) { return e.header[0] >> 13; }

// Every element through both read paths, in order and scattered.
void ExpectDecodes(const Encoded& e, const std::vector<uint64_t>& values) {
  // The layout is checked before Bind, so a bad header stops the check before anything is read
  // through it. A failed ASSERT leaves only this function; the calling test goes on.
  ASSERT_TRUE(ShrunkArray::CheckLayout(e.header, e.words.size()).ok());
  std::unique_ptr<ShrunkArray::Reader> reader = ShrunkArray::Reader::New();
  reader->Bind(e.words.data(), e.words.size(), e.header);
  ASSERT_TRUE(reader->Covers(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(reader->Get(i), values[i]) << "Get " << i;
  }
  for (size_t k = 0; k < values.size(); ++k) {
    // 7919 is prime and above every size used here, so each index is visited once, out of order.
    // Five values are read as 0, 4, 3, 2, 1.
    const size_t i = (k * 7919) % values.size();
    ASSERT_EQ(reader->SharedGet(i), values[i]) << "SharedGet " << i;
    ASSERT_EQ(reader->Get(i), values[i]) << "Get " << i;
  }
  // Batches of any length, each run on from the one before through the cursor or started
  // afresh, with gaps that the cursor must not bridge.
  std::mt19937 rng(static_cast<uint32_t>(values.size()));
  // A batch read without the cursor leaves it behind, so the next call that gets it must notice
  // that begin does not follow on.
  ShrunkArray::BatchCursor cursor, profiled_cursor;
  std::vector<uint64_t> batch(70);
  for (size_t begin = 0; begin < values.size();) {
    const size_t count = std::min<size_t>(1 + rng() % 70, values.size() - begin);
    if (rng() % 3 == 0) {
      reader->GetBatch(begin, count, batch.data());
    } else {
      reader->GetBatch(begin, count, batch.data(), &cursor);
    }
    for (size_t k = 0; k < count; ++k) {
      ASSERT_EQ(batch[k], values[begin + k]) << "batch at " << begin << "+" << k;
    }
    // Profile layouts decode through their table in one go, from a cursor of their own.
    std::vector<uint32_t> profiled(count);
    // Kept so that the else branch can tell whether a refused call moved the cursor. Batches over
    // 64 skip the call and pass that check trivially.
    const ShrunkArray::BatchCursor before = profiled_cursor;
    if (count <= 64 &&
        reader->ProfiledValues(begin, count, profiled.data(),
                               rng() % 2 == 0 ? &profiled_cursor : nullptr)) {
      for (size_t k = 0; k < count; ++k) {
        // The output has 32 bits but is compared with the full 64-bit value, so a layout with
        // wider values has to refuse instead of truncating.
        ASSERT_EQ(profiled[k], values[begin + k]) << "profiled at " << begin << "+" << k;
      }
    } else {
      ASSERT_EQ(profiled_cursor.next, before.next) << "a refusal moved the cursor";
    }
    // Flat layouts also hand out their codes, which give the values through the table.
    std::vector<uint32_t> codes(count);
    if (reader->FlatCodes(begin, count, codes.data())) {
      using Kind = ShrunkArray::Reader::FlatCodeKind;
      ASSERT_NE(reader->flat_code_kind(), Kind::kNone);
      for (size_t k = 0; k < count; ++k) {
        const uint64_t value = reader->flat_code_kind() == Kind::kRaw
                                   ? codes[k]
                                   : reader->flat_values().at(codes[k]);
        ASSERT_EQ(value, values[begin + k]) << "codes at " << begin << "+" << k;
      }
    }
    // One batch in four is followed by a gap of 0 to 39 elements. begin may pass the end, which
    // just ends the loop.
    begin += count + (rng() % 4 == 0 ? rng() % 40 : 0);
  }
}

// Value distributions, each made to make one layout the cheapest.
std::vector<uint64_t> Distribution(const std::string& name, size_t n, uint32_t seed) {
  std::mt19937_64 rng(seed);
  // A name that matches no branch below leaves these zeros in place.
  std::vector<uint64_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    if (name == "uniform") {
      v[i] = rng() % 1000;
    } else if (name == "few large") {  // a handful of wide values: a last lexicon
      v[i] = (uint64_t{1} << 50) + 977 * (rng() % 5);
    } else if (name == "small with rare wide") {  // distinct, so no lexicon pays
      // At n = 5000 the wide values need 46 bits and the other fifteen in sixteen at most 13, so
      // one width for all would waste space.
      v[i] = i % 16 == 0 ? (uint64_t{1} << 45) + i : i;
    } else if (name == "skewed wide") {  // a few very frequent wide values, many distinct
      const uint64_t r = rng() % 100;
      // r % 3 over 0 to 59 gives each of three wide values about 20 percent of the elements;
      // adding i keeps the rest distinct.
      v[i] = r < 60 ? (uint64_t{1} << 40) + r % 3 : (uint64_t{1} << 20) + i;
    } else if (name == "zipf") {
      const double u = std::generate_canonical<double, 53>(rng);
      // The truncated reciprocal favours small numbers: u = 0.5 gives 1, u = 0.1 gives 9, and the
      // top is near 10000. The multiplier is odd, hence one-to-one modulo 2^48, so distinct
      // numbers stay distinct while spreading over 48 bits.
      v[i] = static_cast<uint64_t>(1.0 / (u + 1e-4)) * 0x9e3779b97f4a7c15ull % (uint64_t{1} << 48);
    } else if (name == "wide lexicon") {  // hundreds of frequent wide values
      v[i] = (uint64_t{1} << 40) + 977 * (rng() % 600);
    } else if (name == "full width") {
      v[i] = rng();
    }
  }
  return v;
}

TEST(ShrunkArrayWriterTest, RoundTripsEveryLayout) {
  const std::string kNames[] = {"uniform", "few large", "small with rare wide", "skewed wide",
                                "zipf", "full width", "wide lexicon"};
  for (const std::string& name : kNames) {
    // 65, 97 and 129 are the first sizes to need another profile word or another block.
    for (size_t n : {1, 2, 3, 5, 31, 64, 65, 97, 128, 129, 200, 1000, 5000}) {
      const std::vector<uint64_t> values = Distribution(name, n, static_cast<uint32_t>(n));
      for (int complexity = 1; complexity <= 3; ++complexity) {
        SCOPED_TRACE(name + " n=" + std::to_string(n) + " complexity " + std::to_string(complexity));
        const Encoded e = Encode(values, complexity);
        ExpectDecodes(e, values);
        if (complexity == 1) {
          EXPECT_FALSE(ProfileMode(e));
        }
      }
    }
  }
}

// Round trips alone would pass even if every input took the same layout, so this test pins the
// layout each distribution gets.
TEST(ShrunkArrayWriterTest, DistributionsReachTheirLayouts) {
  // Flat with a last lexicon.
  Encoded e = Encode(Distribution("few large", 1000, 1), 2);
  EXPECT_FALSE(ProfileMode(e));
  EXPECT_TRUE(HasLastLexicon(e));
  EXPECT_EQ(MainWidth(e, 3), 3);  // five values, codes 0 ... 4
  // Codes wider than a byte through a last lexicon.
  e = Encode(Distribution("wide lexicon", 5000, 1), 2);
  EXPECT_FALSE(ProfileMode(e));
  EXPECT_TRUE(HasLastLexicon(e));
  // Up to 600 distinct values need as many as 10 bits per code.
  EXPECT_GT(MainWidth(e, 3), 8);
  // Direct profiles, no lexicon.
  e = Encode(Distribution("small with rare wide", 5000, 1), 2);
  EXPECT_TRUE(ProfileMode(e));
  EXPECT_FALSE(HasLastLexicon(e));
  EXPECT_EQ(MainWidth(e, 3), 46);
  // Profile lexicons.
  e = Encode(Distribution("skewed wide", 5000, 1), 3);
  EXPECT_TRUE(ProfileMode(e));
  EXPECT_GT(LexiconWidth(e, 0), 0);
  EXPECT_TRUE(HasLastLexicon(e));
}

TEST(ShrunkArrayWriterTest, NarrowerInputTypesEncodeTheSame) {
  // The values stay below 1000, so the 16-bit copy loses nothing and the output can be compared
  // word for word.
  const std::vector<uint64_t> values = Distribution("uniform", 700, 3);
  const std::vector<uint16_t> narrow(values.begin(), values.end());
  for (int complexity = 1; complexity <= 3; ++complexity) {
    const Encoded wide = Encode(values, complexity);
    Encoded e;
    ShrunkArray::Write(narrow.data(), narrow.size(), complexity, e.header, &e.words);
    EXPECT_EQ(e.words, wide.words);
    EXPECT_EQ(e.header[0], wide.header[0]);
    EXPECT_EQ(e.header[1], wide.header[1]);
  }
  const std::vector<uint8_t> bytes = {0, 255, 7, 7, 7, 1};
  // 1u << 31 has the top bit set, so sign extension while widening would change the decoded value.
  const std::vector<uint32_t> words32 = {0, 1u << 31, 9, 9, 4};
  Encoded b, w;
  ShrunkArray::Write(bytes.data(), bytes.size(), 3, b.header, &b.words);
  ShrunkArray::Write(words32.data(), words32.size(), 3, w.header, &w.words);
  ExpectDecodes(b, std::vector<uint64_t>(bytes.begin(), bytes.end()));
  ExpectDecodes(w, std::vector<uint64_t>(words32.begin(), words32.end()));
}

TEST(ShrunkArrayWriterTest, EmptyInputWritesNothing) {
  for (int complexity = 1; complexity <= 3; ++complexity) {
    const Encoded e = Encode({}, complexity, {42});
    EXPECT_EQ(e.header[0], 0u);
    EXPECT_EQ(e.header[1], 0u);
    EXPECT_EQ(e.words, std::vector<uint64_t>({42}));
  }
}

TEST(ShrunkArrayWriterTest, AllZerosNeedNoDataWords) {
  for (int complexity = 1; complexity <= 3; ++complexity) {
    const Encoded e = Encode(std::vector<uint64_t>(300, 0), complexity, {7, 8});
    // Width 0 stores no codes, so only the position remains: two prefix words are 128 bits, kept
    // from bit 13 up.
    EXPECT_EQ(e.header[0], uint64_t{128} << 13) << complexity;
    EXPECT_EQ(e.header[1], 0u);
    EXPECT_EQ(e.words.size(), 2u);
    ExpectDecodes(e, std::vector<uint64_t>(300, 0));
  }
}

TEST(ShrunkArrayWriterTest, ComplexityOneIsFlatAtTheMaximumWidth) {
  // Widths by hand: max 7 needs 3 bits; codes 5, 3, 7, 1 packed from bit 0.
  const Encoded e = Encode({5, 3, 7, 1}, 1);
  EXPECT_EQ(e.header[0], 3u);
  EXPECT_EQ(e.header[1], 0u);
  EXPECT_EQ(e.words, std::vector<uint64_t>({5 | (3 << 3) | (7 << 6) | (1 << 9)}));
  // The same values at complexity 1 never get a lexicon, however repetitive.
  const Encoded r = Encode(std::vector<uint64_t>(500, uint64_t{1} << 60), 1);
  // 2^60 needs 61 bits. Without a prefix the offset is 0, so the width is the whole header word.
  EXPECT_EQ(r.header[0], 61u);
  EXPECT_EQ(r.header[1], 0u);
}

TEST(ShrunkArrayWriterTest, TwoValuesGetALastLexiconByHand) {
  // 100 x 1000 and 100 x 3 (complexity 2): A costs 200 * 10 bits; the last lexicon holds
  // 3 and 1000 (sublexicons 0 and 1, widths 2 and 10; the empty sublexicons 2 and 3
  // repeat width 10) and every code is 1 bit: 212.
  std::vector<uint64_t> values;
  for (int i = 0; i < 200; ++i) values.push_back(i % 2 ? 1000 : 3);
  const Encoded e = Encode(values, 2);
  // The widths after the first sublexicon's are stored minus one in six bits, so that 64 fits. The
  // codes start at bit 12, after 10 + 2 bits of lexicon.
  EXPECT_EQ(e.header[0], 1u | (uint64_t{10 - 1} << 7) | (uint64_t{12} << 13));
  EXPECT_EQ(e.header[1],
            (uint64_t{2} << 42) | (uint64_t{10 - 1} << 49) | (uint64_t{10 - 1} << 55));
  // 212 bits fill three words and 20 bits of a fourth.
  ASSERT_EQ(e.words.size(), 4u);
  // Lexicon: code 1 (1000, 10 bits) first, then code 0 (3, 2 bits); then codes 0, 1, ...
  uint64_t expected0 = 1000 | (3 << 10);
  for (int i = 0; i < 52; ++i) expected0 |= static_cast<uint64_t>(i % 2) << (12 + i);
  EXPECT_EQ(e.words[0], expected0);
  ExpectDecodes(e, values);
}

// Profile words of elements below `count`, read from the directory at `base`.
std::vector<int> Profiles(const Encoded& e, size_t count) {
  // Word 2 of each five-word block holds a bit position, so the profiles sit in words 0, 1, 3 and
  // 4. Element 200 is number 72 in block 1: its profile is in word dir + 5 + 3, at bits 16 and 17.
  static constexpr int kWord[4] = {0, 1, 3, 4};
  std::vector<int> profiles;
  // Relies on the directory starting on a word boundary.
  const uint64_t dir = OffsetBase(e) / 64;
  for (size_t i = 0; i < count; ++i) {
    const uint64_t word = e.words[dir + 5 * (i / 128) + kWord[(i % 128) / 32]];
    profiles.push_back(static_cast<int>((word >> (2 * (i % 32))) & 3));
  }
  return profiles;
}

// A short last block still needs its position word, which follows 64 profiles, so 129 pads to 192.
// For 65 elements the directory takes 64 + 2 * 96 = 256 bits and codes start at word 4. For 97 it
// takes 258, and codes start inside word 4, right after the last profile.
TEST(ShrunkArrayWriterTest, DirectoryCoversThePaddedCount) {
  const struct {
    size_t n;
    size_t padded;
  } kCases[] = {{65, 96}, {96, 96}, {97, 97}, {128, 128}, {129, 192}, {300, 320}, {353, 353}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.n);
    const std::vector<uint64_t> values = Distribution("small with rare wide", c.n, 1);
    const Encoded e = Encode(values, 2);
    ASSERT_TRUE(ProfileMode(e));
    ExpectDecodes(e, values);
    const size_t blocks = (c.n - 1) / 128 + 1;
    const std::vector<int> profiles = Profiles(e, c.n);
    uint64_t code_bits = 0;
    for (int p : profiles) code_bits += MainWidth(e, p);
    const uint64_t end = OffsetBase(e) + 64 * blocks + 2 * c.padded + code_bits;
    EXPECT_EQ(e.words.size(), (end + 63) / 64);
    // Element 32's code starts after the directory and the first 32 codes.
    uint64_t p32 = OffsetBase(e) + 64 * blocks + 2 * c.padded;
    for (size_t i = 0; i < 32; ++i) p32 += MainWidth(e, profiles[i]);
    EXPECT_EQ(e.words[OffsetBase(e) / 64 + 2] >> 13, p32);
  }
}

TEST(ShrunkArrayWriterTest, AppendingShiftsPositionsByWholeWords) {
  for (const char* name : {"small with rare wide", "skewed wide", "few large"}) {
    SCOPED_TRACE(name);
    const std::vector<uint64_t> values = Distribution(name, 1000, 2);
    const Encoded alone = Encode(values, 3);
    const Encoded after = Encode(values, 3, {0xdeadull, 0xbeefull});
    ExpectDecodes(after, values);
    EXPECT_EQ(OffsetBase(after), OffsetBase(alone) + 128);
    EXPECT_EQ(after.header[0] & 0x1fff, alone.header[0] & 0x1fff);
    EXPECT_EQ(after.header[1], alone.header[1]);
    ASSERT_EQ(after.words.size(), alone.words.size() + 2);
    EXPECT_EQ(after.words[0], 0xdeadull);
    EXPECT_EQ(after.words[1], 0xbeefull);
    const uint64_t dir = OffsetBase(alone) / 64;
    for (size_t k = 0; k < alone.words.size(); ++k) {
      // Only word 2 of a directory block stores an absolute position and grows with the prefix.
      // The bound on the block number keeps code words after the directory from being taken for
      // one.
      const bool block_word = ProfileMode(alone) && k >= dir && (k - dir) % 5 == 2 &&
                              (k - dir) / 5 < (values.size() + 127) / 128;
      EXPECT_EQ(after.words[k + 2], alone.words[k] + (block_word ? uint64_t{128} << 13 : 0))
          << "word " << k;
    }
  }
}

TEST(ShrunkArrayWriterTest, TiesRankTheSmallerValueFirst) {
  // Two wide values tie for the top frequency; the lexicon of profile 0 starts with its
  // most frequent value, and of the tie that is the smaller one.
  std::vector<uint64_t> values;
  const uint64_t small = (uint64_t{1} << 40) + 5;
  const uint64_t large = (uint64_t{1} << 40) + 9;
  // Each wide value occurs 1000 times, each narrow one below just once.
  for (int i = 0; i < 2000; ++i) values.push_back(i % 2 ? small : large);
  for (int i = 0; i < 3000; ++i) values.push_back((uint64_t{1} << 20) + 17 * i);
  std::shuffle(values.begin(), values.end(), std::mt19937(4));
  const Encoded e = Encode(values, 3);
  ExpectDecodes(e, values);
  ASSERT_TRUE(ProfileMode(e));
  const int lw = LexiconWidth(e, 0);
  ASSERT_GT(lw, 0);
  const uint64_t base = OffsetBase(e) - lw;  // entry 0 is the highest field
  uint64_t entry = 0;
  // An entry can straddle two words, so it is gathered bit by bit, lowest first.
  for (int k = 0; k < lw; ++k) {
    const uint64_t b = base + k;
    entry |= ((e.words[b / 64] >> (b % 64)) & 1) << k;
  }
  EXPECT_EQ(entry, small);
}

TEST(ShrunkArrayWriterTest, RandomArraysRoundTrip) {
  std::mt19937_64 rng(11);
  for (int round = 0; round < 300; ++round) {
    const size_t n = rng() % 400;
    const int bits = static_cast<int>(rng() % 65);
    const size_t distinct = 1 + rng() % 50;
    std::vector<uint64_t> pool(distinct);
    // Shifting a 64-bit value by 64 is undefined, hence the separate case for bits == 0.
    for (uint64_t& p : pool) p = bits == 0 ? 0 : rng() >> (64 - bits);
    std::vector<uint64_t> values(n);
    for (uint64_t& v : values) v = rng() % 3 == 0 ? (bits == 0 ? 0 : rng() >> (64 - bits)) : pool[rng() % distinct];
    for (int complexity = 1; complexity <= 3; ++complexity) {
      SCOPED_TRACE("round " + std::to_string(round) + " complexity " + std::to_string(complexity));
      // The prefix has 0, 1 or 2 words depending on the round. n can be 0, in which case the loops
      // in ExpectDecodes do nothing.
      ExpectDecodes(Encode(values, complexity, std::vector<uint64_t>(round % 3, 1)), values);
    }
  }
}

}  // namespace
