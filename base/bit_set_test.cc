/*
 * Checks range writes, resizing, searches and the text form of the bit set, with sizes and indexes
 * chosen around the 32-bit word edges, where the masks change.
 */
#include "base/bit_set.h"

#include "gtest/gtest.h"

namespace lexora {
namespace {

TEST(BitSetTest, GrowsWithClearBitsAndKeepsTheTailClear) {
  BitSet bits(40);
  EXPECT_EQ(bits.size(), 40u);
  EXPECT_EQ(bits.words().size(), 2u);
  bits.SetRange(0, 40);
  EXPECT_EQ(bits.Count(), 40u);
  // Shrinking drops bits 36..39; growing again must not bring them back.
  bits.Resize(36);
  // Needs a third word; bits 36 to 39 share the second with kept bits, so only the masking in
  // Resize clears them.
  bits.Resize(70);
  EXPECT_EQ(bits.Count(), 36u);
  EXPECT_FALSE(bits.Test(36));
  EXPECT_FALSE(bits.Test(69));
  EXPECT_EQ(bits.FindFirstClear(0), 36u);
}

TEST(BitSetTest, RangesAcrossWordBoundaries) {
  struct Case {
    size_t begin, end;
  } cases[] = {{0, 0}, {0, 1}, {31, 33}, {5, 69}, {32, 64}, {0, 96}, {95, 96}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.begin << "-" << c.end);
    BitSet bits(96);
    bits.SetRange(c.begin, c.end);
    EXPECT_EQ(bits.Count(), c.end - c.begin);
    // Looks at every bit, since a right count could hide a shifted range; 5-69 touches three
    // words.
    for (size_t i = 0; i < 96; ++i) EXPECT_EQ(bits.Test(i), i >= c.begin && i < c.end) << i;
    bits.ClearRange(c.begin, c.end);
    EXPECT_EQ(bits.Count(), 0u);
  }
}

TEST(BitSetTest, Searches) {
  BitSet bits(100);
  bits.SetRange(0, 3);
  bits.SetRange(32, 70);
  bits.Set(99);
  struct Case {
    size_t from;
    size_t first_clear;
  } clear_cases[] = {
      {0, 3}, {3, 3}, {31, 31}, {32, 70}, {69, 70}, {99, BitSet::npos}, {100, BitSet::npos}};
  // From 32, the search passes a full word and stops at 70; from 99, only bits past the size are
  // clear, so it gives npos.
  for (const Case& c : clear_cases) {
    EXPECT_EQ(bits.FindFirstClear(c.from), c.first_clear) << c.from;
  }
  struct LastCase {
    size_t to;
    size_t last_set;
  } set_cases[] = {{0, 0}, {2, 2}, {31, 2}, {32, 32}, {98, 69}, {99, 99}, {1000, 99}};
  // From 98 the search steps back a word to reach 69; 1000 is clamped to 99.
  for (const LastCase& c : set_cases) {
    EXPECT_EQ(bits.FindLastSet(c.to), c.last_set) << c.to;
  }
  BitSet none(64);
  EXPECT_EQ(none.FindLastSet(63), BitSet::npos);
  none.SetRange(0, 64);
  EXPECT_EQ(none.FindFirstClear(0), BitSet::npos);
  EXPECT_EQ(BitSet().FindLastSet(0), BitSet::npos);
}

TEST(BitSetTest, TextFormListsBitZeroFirst) {
  BitSet bits(6);
  bits.Set(1);
  bits.SetRange(3, 5);
  EXPECT_EQ(bits.ToString(), "010110");
  EXPECT_EQ(BitSet().ToString(), "");
}

}  // namespace
}  // namespace lexora
