/*
 * The tests check the table from three sides: the exact bytes of its image, the ranges its calls
 * hand back, and its free list with IsValid. The small cases fix where a range lands when it
 * grows, moves or shrinks, since callers must keep using the Range that Insert and Remove rewrite
 * through the pointer. Other cases show that refused calls and refused images leave the table as
 * it was. The last test runs thousands of mixed operations against plain vectors, reloading the
 * table from its own image along the way.
 */
#include "i18n/input/engine/hmm/internal/storage/range_table.h"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "util/hash/checksummer.h"

namespace z18a_vuvir::engine {
namespace {

using z18a_vuvir::engine::testing::ChunkBytes;
using z18a_vuvir::engine::testing::ChunkOf;

using Range = RangeTable::Range;

// Comparing two images compares the header, checksum, links and values at once, so equal strings
// mean that nothing stored has changed.
std::string ImageOf(const RangeTable& table) {
  MemoryChunk out;
  EXPECT_NE(table.Write(&out), 0u);
  return std::string(reinterpret_cast<const char*>(out.GetConstBasePointer()),
                     static_cast<size_t>(out.GetSize()));
}

std::vector<int> ValuesOf(const RangeTable& table, const Range& range) {
  std::vector<int> values;
  EXPECT_TRUE(table.GetValuesInRange(range, &values));
  return values;
}

// Ranges become pairs because Range has no equality operator for EXPECT_EQ. The first pair is the
// list head, {0, 2}.
std::vector<std::pair<int, int>> FreeRangesOf(const RangeTable& table) {
  std::vector<Range> ranges;
  table.GetFreeRanges(&ranges);
  std::vector<std::pair<int, int>> out;
  for (const Range& r : ranges) out.push_back({r.start, r.length});
  return out;
}

TEST(RangeTableTest, AnInitialTableIsThirtyTwoBytes) {
  RangeTable table;
  ASSERT_TRUE(table.Initialize());
  const std::string image = ImageOf(table);
  // Header first: reserved 0, then n = 2. Slot 0 is 0 << 2 | 2 = 2, meaning that the next free
  // range is the head itself and its length is 2; slot 1 is 0, the previous link back to the head.
  const std::string body = {0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  Checksummer checksummer(64);
  checksummer.Extend(body.data(), 16);
  const uint64_t sum = checksummer.GetChecksum();
  // The explicit count of 8 takes in the literal's terminator, which a plain string construction
  // would drop.
  std::string want("P-TABLE", 8);  // and its zero byte
  want.append(reinterpret_cast<const char*>(&sum), 8);
  want.append(body);
  EXPECT_EQ(image, want);
  MemoryChunk persisted;
  MemoryChunkStoragePersister sink(&persisted);
  ASSERT_TRUE(table.Persist(&sink));
  EXPECT_EQ(persisted.GetSize(), 32u);
  EXPECT_EQ(table.GetSerializedSizeInBytes(), 32u);
  // The 5 shows that reserved indexes leave the output untouched, whereas a free slot overwrites
  // it with -1.
  int value = 5;
  EXPECT_FALSE(table.GetElementAt(0, &value));
  EXPECT_FALSE(table.GetElementAt(1, &value));
  EXPECT_EQ(value, 5);
}

TEST(RangeTableTest, TheFirstValueGrowsTheTableByTwoSlots) {
  RangeTable table;
  ASSERT_TRUE(table.Initialize());
  Range r;
  ASSERT_TRUE(table.Insert(7, &r));
  EXPECT_EQ(r.start, 2);
  EXPECT_EQ(r.length, 1);
  EXPECT_EQ(table.GetValue(2), 7u);
  EXPECT_EQ(table.GetValue(3), 0xFFFFFFFFu);
  EXPECT_EQ(FreeRangesOf(table), (std::vector<std::pair<int, int>>{{0, 2}, {3, 1}}));
  EXPECT_TRUE(table.CheckFreeRange(Range{3, 1}));
  int value = 0;
  EXPECT_FALSE(table.GetElementAt(3, &value));
  EXPECT_EQ(value, -1);
  EXPECT_TRUE(table.IsValid());
}

TEST(RangeTableTest, AppendingMovesTheRangeWhereTheFreeSpaceIs) {
  RangeTable table;
  ASSERT_TRUE(table.Initialize());
  Range a;
  ASSERT_TRUE(table.Insert(1, &a));  // slot 2, slot 3 free after it
  // Free slots follow and none precede: the range keeps its start.
  ASSERT_TRUE(table.Insert(2, a.length, &a));
  EXPECT_EQ(a.start, 2);
  EXPECT_EQ(ValuesOf(table, a), (std::vector<int>{1, 2}));

  RangeTable other;
  ASSERT_TRUE(other.Initialize());
  Range b;
  Range c;
  ASSERT_TRUE(other.Insert(1, &b));  // slot 2
  ASSERT_TRUE(other.Insert(2, &c));  // slot 3, the first fit
  EXPECT_EQ(c.start, 3);
  // No free slot adjoins: the range moves to a new allocation.
  ASSERT_TRUE(other.Insert(3, b.length, &b));
  EXPECT_EQ(b.start, 4);
  EXPECT_EQ(ValuesOf(other, b), (std::vector<int>{1, 3}));
  // Free slots precede: the values move to the start of that run.
  ASSERT_TRUE(other.Remove(c));
  // Slot 2 was given up when b moved to 4, and removing c joins slot 3 to it. The run 2-3 now ends
  // right before b, so the three values end up in slots 2 to 4.
  ASSERT_TRUE(other.Insert(4, b.length, &b));
  EXPECT_EQ(b.start, 2);
  EXPECT_EQ(ValuesOf(other, b), (std::vector<int>{1, 3, 4}));
  EXPECT_TRUE(other.IsValid());
  // Removing the only value leaves an empty range over a free slot.
  Range d;
  ASSERT_TRUE(other.Insert(9, &d));
  // The start is saved first because Remove may rewrite d.
  const int at = d.start;
  ASSERT_TRUE(other.Remove(0, &d));
  EXPECT_EQ(d.length, 0);
  EXPECT_EQ(other.GetValue(at), 0xFFFFFFFFu);
  EXPECT_TRUE(other.IsValid());
}

TEST(RangeTableTest, InvalidRangesAndPositionsChangeNothing) {
  RangeTable table;
  ASSERT_TRUE(table.Initialize());
  Range r;
  ASSERT_TRUE(table.Insert(1, &r));
  ASSERT_TRUE(table.Insert(2, 1, &r));
  const std::string before = ImageOf(table);
  // In order: a negative start, a zero length, an end far past the table, two ranges touching the
  // reserved slots, and one that starts on a stored value but runs beyond the stored range.
  Range bad[] = {{-1, 1}, {2, 0}, {2, 99}, {0, 2}, {1, 1}, {3, 2}};
  // Each range is copied because Insert and Remove take a pointer they may write through.
  for (Range b : bad) {
    EXPECT_FALSE(table.Insert(5, 0, &b));
    EXPECT_FALSE(table.Remove(0, &b));
    EXPECT_FALSE(table.Remove(b));
  }
  // With length 2, Insert accepts positions 0 to 2 and Remove only 0 to 1. The value 0x80000000 is
  // refused because bit 31 is the value mark.
  EXPECT_FALSE(table.Insert(5, 3, &r));
  EXPECT_FALSE(table.Insert(5, -1, &r));
  EXPECT_FALSE(table.Remove(2, &r));
  EXPECT_FALSE(table.Insert(0x80000000u, 0, &r));
  EXPECT_EQ(ImageOf(table), before);
}

TEST(RangeTableTest, DamagedImagesAreRefused) {
  RangeTable table;
  ASSERT_TRUE(table.Initialize());
  Range r;
  ASSERT_TRUE(table.Insert(0, &r));
  // Each insertion at position 0 pushes the earlier values back, which gives 4, 3, 2, 1, 0.
  for (int i = 1; i < 5; ++i) ASSERT_TRUE(table.Insert(i, 0, &r));
  const std::string good = ImageOf(table);
  RangeTable loaded;
  ASSERT_EQ(loaded.Load(ChunkOf(good)), good.size());
  EXPECT_EQ(ValuesOf(loaded, r), (std::vector<int>{4, 3, 2, 1, 0}));

  std::string flipped = good;
  // The slots start at byte 24, after 8 bytes of magic, 8 of checksum and 8 of header, so this
  // changes slot 3 under the old checksum.
  flipped[24 + 4 * 3] ^= 0x01;
  EXPECT_EQ(loaded.Load(ChunkOf(flipped)), 0u);
  std::string long_claim = good;
  // One slot more than the image holds, written over n at byte 20.
  const uint32_t n = static_cast<uint32_t>((good.size() - 24) / 4 + 1);
  std::memcpy(long_claim.data() + 20, &n, 4);
  EXPECT_EQ(loaded.Load(ChunkOf(long_claim)), 0u);
  std::string magic = good;
  magic[7] = 'x';
  EXPECT_EQ(loaded.Load(ChunkOf(magic)), 0u);
  EXPECT_EQ(loaded.Load(ChunkOf(good.substr(0, 23))), 0u);
  // A sealed image whose free list is broken: a free slot turned into a second head.
  std::string unsound = good;
  const uint32_t zero = 0;
  std::memcpy(unsound.data() + 24, &zero, 4);
  Checksummer checksummer(64);
  checksummer.Extend(unsound.data() + 16, static_cast<int64_t>(unsound.size() - 16));
  const uint64_t sum = checksummer.GetChecksum();
  // With the checksum recomputed from byte 16 on, only the check of the free list can refuse this
  // image.
  std::memcpy(unsound.data() + 8, &sum, 8);
  EXPECT_EQ(loaded.Load(ChunkOf(unsound)), 0u);
  EXPECT_EQ(ValuesOf(loaded, r), (std::vector<int>{4, 3, 2, 1, 0}));  // as it was
}

// Random operations on many ranges against a model of their values, with IsValid after
// every step and a persist-and-load round trip now and then.
TEST(RangeTableTest, RandomOperationsMatchAReferenceModel) {
  // The fixed seed repeats the same sequence in each run, so a reported step can be reproduced.
  std::mt19937 rng(17);
  RangeTable table;
  ASSERT_TRUE(table.Initialize());
  std::vector<Range> ranges;
  std::vector<std::vector<int>> model;
  for (int step = 0; step < 5000; ++step) {
    // Of 12 outcomes, 0-1 add a range, 2-6 insert, 7-9 remove one value, 10 frees a range and 11
    // overwrites a value. Insertions outweigh single removals, so the table tends to grow.
    const int op = static_cast<int>(rng() % 12);
    const int value = static_cast<int>(rng() & 0x7FFFFFFF);
    if (op < 2 || ranges.empty()) {
      Range r;
      ASSERT_TRUE(table.Insert(static_cast<uint32_t>(value), &r));
      ranges.push_back(r);
      model.push_back({value});
    } else {
      const size_t k = rng() % ranges.size();
      Range& r = ranges[k];
      std::vector<int>& values = model[k];
      if (op < 7) {
        // The + 1 lets the position equal the length, which appends.
        const int pos = static_cast<int>(rng() % (values.size() + 1));
        ASSERT_TRUE(table.Insert(static_cast<uint32_t>(value), pos, &r));
        values.insert(values.begin() + pos, value);
      } else if (op < 10) {
        // The modulus is never zero, because emptied ranges are dropped at the end of their step.
        const int pos = static_cast<int>(rng() % values.size());
        ASSERT_TRUE(table.Remove(pos, &r));
        values.erase(values.begin() + pos);
      } else if (op == 10) {
        ASSERT_TRUE(table.Remove(r));
        values.clear();
      } else {
        const int pos = static_cast<int>(rng() % values.size());
        ASSERT_TRUE(table.SetValue(r.start + pos, static_cast<uint32_t>(value)));
        values[pos] = value;
      }
      // A range of length 0 is not accepted by later calls, so it leaves both vectors; they must
      // stay parallel, as k indexes both.
      if (values.empty()) {
        ranges.erase(ranges.begin() + static_cast<std::ptrdiff_t>(k));
        model.erase(model.begin() + static_cast<std::ptrdiff_t>(k));
      }
    }
    ASSERT_TRUE(table.IsValid()) << "step " << step;
    if (step % 500 == 499) {
      RangeTable loaded;
      const std::string image = ImageOf(table);
      ASSERT_EQ(loaded.Load(ChunkOf(image)), image.size());
      ASSERT_EQ(loaded.GetChecksum(), table.GetChecksum());
      // The following steps run on the reloaded copy, so a link that was wrongly restored would
      // show up in later operations.
      table = loaded;
    }
    // All ranges are compared, not just the one changed, because an operation could overwrite a
    // neighbour's slots.
    for (size_t k = 0; k < ranges.size(); ++k) {
      ASSERT_EQ(ValuesOf(table, ranges[k]), model[k]) << "step " << step;
    }
  }
  // Every slot outside the free list holds a value of some range.
  size_t held = 0;
  for (const auto& values : model) held += values.size();
  size_t values_seen = 0;
  // Starting after position 1 skips the reserved slots. Equal counts mean that no value is left
  // behind in a slot that no range owns.
  for (int at = table.NextValuePosition(1); at != -1; at = table.NextValuePosition(at)) {
    ++values_seen;
  }
  EXPECT_EQ(values_seen, held);
}

}  // namespace
}  // namespace z18a_vuvir::engine
