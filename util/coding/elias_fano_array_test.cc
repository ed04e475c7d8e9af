/*
 * Checks the array against the plain vectors it was built from, then its stream form byte by byte.
 * The same two helpers supply sorted values and a written frame to most of the tests. Reads are
 * compared in three ways, by index, by cursor and by run, and frames are read back from memory and
 * from a mapped file. Damaged and shortened frames must give an empty optional.
 */
#include "util/coding/elias_fano_array.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/temp_dir.h"
#include "gtest/gtest.h"
#include "util/coding/elias_fano/coding.h"

namespace speech {
namespace {

// The steps run through 0, 7, 1, 8 and so on, giving 0, 7, 8, 16; each i divisible by 13 adds 0,
// so equal neighbours occur too.
std::vector<uint64_t> Offsets() {
  std::vector<uint64_t> values;
  uint64_t v = 0;
  for (int i = 0; i < 1000; ++i) values.push_back(v += (i * 7) % 13);
  return values;
}

// The `lead` bytes move the start of the frame, and with it the amount of padding.
std::string Written(const EliasFanoArray& array, size_t lead = 0) {
  std::ostringstream out;
  out << std::string(lead, 'x');
  EXPECT_TRUE(array.Write(out));
  return out.str();
}

TEST(EliasFanoArrayTest, EmptyAndValues) {
  const EliasFanoArray empty;
  EXPECT_EQ(empty.Size(), 0u);
  EXPECT_EQ(empty.LowerBound(5), 0u);
  // Even the empty sequence has a block with bytes in it; Read refuses a length of 0.
  EXPECT_GT(empty.StorageBytes(), 0u);

  const std::vector<uint64_t> values = Offsets();
  for (bool zeros_index : {false, true}) {
    const EliasFanoArray array(values, zeros_index);
    ASSERT_EQ(array.Size(), values.size());
    for (uint32_t i = 0; i < values.size(); ++i) ASSERT_EQ(array.Get(i), values[i]) << i;
    EXPECT_EQ(array.LowerBound(values[500]),
              std::lower_bound(values.begin(), values.end(), values[500]) - values.begin());
    EXPECT_EQ(array.Get(5000), values.back());
    const EliasFanoArray copy = array;
    EXPECT_EQ(copy.Get(999), values[999]);
  }
  // A value below its predecessor is not stored.
  const std::vector<uint64_t> unsorted = {1, 5, 3, 8};
  const EliasFanoArray skipped(unsorted, false);
  ASSERT_EQ(skipped.Size(), 3u);
  // Dropping 3 moves 8 from index 3 to index 2.
  EXPECT_EQ(skipped.Get(2), 8u);
}

// Passes in order look for the next bit of the high part instead of selecting: they must
// give Get's values across words, long gaps (sparse index entries) and equal values, and
// after a jump select again.
TEST(EliasFanoArrayTest, PassesInOrderMatchGet) {
  std::vector<uint64_t> gappy;
  uint64_t v = 0;
  for (int i = 0; i < 3000; ++i) {
    // Every 500th value jumps by a million, and among the others each i divisible by 3 repeats the
    // value before it.
    v += i % 500 == 499 ? 1'000'000 : (i % 3 == 0 ? 0 : (i * 5) % 17);
    gappy.push_back(v);
  }
  for (const std::vector<uint64_t>& values : {Offsets(), gappy, std::vector<uint64_t>{7}}) {
    const EliasFanoArray array(values, /*zeros_index=*/false);
    EXPECT_TRUE(array.AgreesInOrder());
    EliasFanoArray::Cursor cursor;
    for (uint32_t i = 0; i < values.size(); ++i) {
      ASSERT_EQ(array.Get(i, &cursor), values[i]) << i;
    }
    // This read past the end also drops the cursor, so the first run below starts by selecting.
    EXPECT_EQ(array.Get(static_cast<uint32_t>(values.size()), &cursor), values.back());
    // Runs: from a cursor right before them and from anywhere, across words and gaps, up
    // to and past the end; the cursor carries on after each.
    std::vector<uint64_t> run(300);
    for (uint32_t i = 0; i < values.size();) {
      // Counts range from 1 to 200 and so fit the buffer of 300.
      const uint32_t count = 1 + (i * 37) % 200;
      array.GetRun(i, count, run.data(), &cursor);
      for (uint32_t k = 0; k < count; ++k) {
        const uint64_t want = i + k < values.size() ? values[i + k] : values.back();
        ASSERT_EQ(run[k], want) << "run at " << i << "+" << k;
      }
      // From i = 0 the run has one value and the next Get is at 6, a jump. From i = 7 it has 60
      // values, and the Get at 67 follows right on from the run's last value at 66.
      i += count + (i % 3 == 0 ? 5 : 0);
      if (i < values.size()) {
        ASSERT_EQ(array.Get(i, &cursor), values[i]);
      }
      ++i;
    }
    // The pairs read forward, repeat index 3 right after reading it, step back and leap to the
    // end. The cursor may serve only an index one above its own.
    const uint32_t jumps[] = {0, 2, 3, 1, 0, static_cast<uint32_t>(values.size() - 1), 1};
    for (uint32_t i : jumps) {
      // The list with one value has just index 0.
      if (i >= values.size()) continue;
      ASSERT_EQ(array.Get(i, &cursor), values[i]) << "jump to " << i;
      if (i + 1 < values.size()) {
        ASSERT_EQ(array.Get(i + 1, &cursor), values[i + 1]);
      }
    }
  }
}

TEST(EliasFanoArrayTest, StreamLayout) {
  const EliasFanoArray array(Offsets(), true);
  for (size_t lead : {0, 3, 15}) {
    SCOPED_TRACE(lead);
    const std::string bytes = Written(array, lead);
    // magic, version 1, length, zero padding to 16, block.
    const std::string magic("\x99\x36\xee\x02\xf5\x57\xd5\x16", 8);
    EXPECT_EQ(bytes.substr(lead, 8), magic);
    EXPECT_EQ(bytes[lead + 8], '\x01');
    uint64_t length = 0;
    for (int i = 0; i < 8; ++i) length |= uint64_t{static_cast<uint8_t>(bytes[lead + 9 + i])} << (8 * i);
    EXPECT_EQ(length, array.StorageBytes());
    // All three leads put the block at 32, after 15, 12 and 0 bytes of padding.
    const size_t block_at = (lead + 17 + 15) / 16 * 16;
    EXPECT_EQ(bytes.size(), block_at + length);
    for (size_t i = lead + 17; i < block_at; ++i) EXPECT_EQ(bytes[i], '\0') << i;
    EXPECT_EQ(elias_fano::EncodedSize({reinterpret_cast<const uint8_t*>(bytes.data()) + block_at,
                                       length}),
              length);

    std::istringstream in(bytes);
    // Skipping the lead leaves the stream at its true position, from which Read works out the
    // padding.
    in.ignore(static_cast<std::streamsize>(lead));
    std::optional<EliasFanoArray> read = EliasFanoArray::Read(in, false, "");
    ASSERT_TRUE(read.has_value());
    ASSERT_EQ(read->Size(), array.Size());
    for (uint32_t i = 0; i < array.Size(); ++i) ASSERT_EQ(read->Get(i), array.Get(i));
  }
}

TEST(EliasFanoArrayTest, ReadsMappedFromAFile) {
  lexora::testing::TempDir dir;
  const std::string path = dir.path() + "/array";
  const EliasFanoArray array(Offsets(), false);
  {
    std::ofstream out(path, std::ios::binary);
    out << "lead";
    ASSERT_TRUE(array.Write(out));
    ASSERT_TRUE(array.Write(out));
  }
  std::ifstream in(path, std::ios::binary);
  in.ignore(4);
  std::optional<EliasFanoArray> first = EliasFanoArray::Read(in, true, path);
  // The second frame is found only if the first mapped read leaves the stream right after its
  // block.
  std::optional<EliasFanoArray> second = EliasFanoArray::Read(in, true, path);
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  // The mapped blocks must stay readable once the stream is closed.
  in.close();
  for (uint32_t i = 0; i < array.Size(); ++i) {
    ASSERT_EQ(first->Get(i), array.Get(i));
    ASSERT_EQ(second->Get(i), array.Get(i));
  }
}

TEST(EliasFanoArrayTest, BadStreamsGiveNothing) {
  const std::string good = Written(EliasFanoArray(Offsets(), true));
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string wrong_magic = good;
  wrong_magic[0] ^= 1;
  std::string wrong_version = good;
  wrong_version[8] = 2;
  std::string long_length = good;
  // Byte 16 is the top byte of the length. The result is still within half the range of a 64-bit
  // size_t, so it is the short stream that must stop the read.
  long_length[16] = '\x7f';  // claims 2^62 more bytes than the stream holds
  std::string bad_block = good;
  // With no lead the block starts at byte 32.
  bad_block[32] = 9;  // header version of the block
  const Case kCases[] = {
      {"wrong magic", wrong_magic},
      {"wrong version", wrong_version},
      {"length past the end", long_length},
      {"block rejected", bad_block},
      {"empty", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.bytes);
    EXPECT_FALSE(EliasFanoArray::Read(in, false, "").has_value());
  }
  // Every proper prefix must fail, also when mapping is asked for with a path that cannot be
  // opened.
  for (size_t length = 0; length < good.size(); ++length) {
    std::istringstream in(good.substr(0, length));
    EXPECT_FALSE(EliasFanoArray::Read(in, true, "/nonexistent").has_value()) << length;
  }
}

}  // namespace
}  // namespace speech
