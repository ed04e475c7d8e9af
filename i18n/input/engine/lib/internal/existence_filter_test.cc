#include "i18n/input/engine/lib/internal/existence_filter.h"

#include <cstring>
#include <string>

#include "base/testing/hex_bytes.h"
#include "gtest/gtest.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"

namespace z18a_vuvir::engine {
namespace {

using ::lexora::testing::Bytes;
using ::lexora::testing::Hex;
using testing::ChunkBytes;
using testing::ExactChunkOf;
using testing::U64;

std::string PersistedBytes(const ExistenceFilter& filter) {
  MemoryChunk image;
  MemoryChunkStoragePersister sink(&image);
  EXPECT_TRUE(filter.Persist(&sink));
  EXPECT_EQ(image.GetSize(), filter.GetSerializedSizeInBytes());
  return ChunkBytes(image);
}

TEST(ExistenceFilterTest, OptimalParameters) {
  // Sizes worked out from the formula by hand: the bits of the cheapest k of 1 to 7, in
  // bytes, then moved off multiples of 3, 5 and 17 and off powers of two.
  struct Case {
    int count;
    double rate;
    int hashes;
    uint64_t bytes;
  };
  const Case cases[] = {
      {0, 0.01, 1, 1},        // no keys: one byte
      {10, 0.1, 3, 7},        // 7 bytes as computed
      {24, 0.1, 3, 268},      // 15 -> 256, a power of two; 260 (5), 264 (3) skipped
      {52, 0.1, 3, 44},       // 32, a power of two; 36 (3), 40 (5) skipped
      {1000, 0.01, 7, 1276},  // 1200 -> 5 x 255 + 1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    ExistenceFilter filter;
    ASSERT_TRUE(filter.InitializeWithOptimalParameters(c.count, c.rate));
    EXPECT_EQ(filter.num_hashes(), c.hashes);
    EXPECT_EQ(filter.num_bits(), 8 * c.bytes);
    EXPECT_EQ(filter.GetSerializedSizeInBytes(), 24 + (c.bytes + 7) / 8 * 8);
  }
  ExistenceFilter filter;
  EXPECT_FALSE(filter.InitializeWithOptimalParameters(-1, 0.01));
  EXPECT_FALSE(filter.InitializeWithOptimalParameters(10, 0.0));
  EXPECT_FALSE(filter.InitializeWithOptimalParameters(10, 1.0));
  EXPECT_FALSE(filter.initialized());
}

TEST(ExistenceFilterTest, ProbesRotateTheKeyAndSetBitsLeastSignificantFirst) {
  ExistenceFilter filter;
  ASSERT_TRUE(filter.Initialize(2, 2));
  // 0x105 mod 16 = 5; rotated right by 8 it is 0x0500000000000001, mod 16 = 1.
  filter.Insert(0x105);
  EXPECT_EQ(Hex(PersistedBytes(filter)),
            "02 00 00 00 00 00 00 00 10 00 00 00 00 00 00 00 02 00 00 00 00 00 00 00 "
            "22 00 00 00 00 00 00 00");
  EXPECT_TRUE(filter.Exists(0x105));
  EXPECT_TRUE(filter.Exists(0x115));  // never inserted, but it probes 5 and 1 too
  EXPECT_FALSE(filter.Exists(0x104));

  // A copy shares the bits it was made with and no later insert.
  ExistenceFilter copy(filter);
  filter.Insert(0x20F);
  EXPECT_TRUE(filter.Exists(0x20F));
  EXPECT_FALSE(copy.Exists(0x20F));
  EXPECT_TRUE(copy.Exists(0x105));
}

TEST(ExistenceFilterTest, DegenerateFilters) {
  ExistenceFilter no_hashes;
  ASSERT_TRUE(no_hashes.Initialize(0, 4));
  EXPECT_TRUE(no_hashes.Exists(12345));
  ExistenceFilter no_bits;
  ASSERT_TRUE(no_bits.Initialize(3, 0));
  no_bits.Insert(12345);
  EXPECT_FALSE(no_bits.Exists(12345));
  EXPECT_EQ(Hex(PersistedBytes(no_bits)),
            "03 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

TEST(ExistenceFilterTest, LoadsStoredImages) {
  // Bits 1 and 5 of a 12-bit filter in a 2-byte array; the high half of the hash word is
  // not part of the count.
  const std::string image =
      U64(0xABCD000000000002ULL) + U64(12) + U64(2) + Bytes("22 00 00 00 00 00 00 00");
  ExistenceFilter filter;
  ASSERT_EQ(filter.Load(ExactChunkOf(image + "trailing")), image.size());
  EXPECT_EQ(filter.num_hashes(), 2);
  EXPECT_EQ(filter.num_bits(), 12u);
  // Modulo 12, 0x105 probes bit 9 first; 0x1505 probes 5, and rotated
  // (0x0500000000000015) 5 again.
  EXPECT_FALSE(filter.Exists(0x105));
  EXPECT_TRUE(filter.Exists(0x1505));
  EXPECT_EQ(PersistedBytes(filter), U64(2) + U64(12) + U64(2) + Bytes("22 00 00 00 00 00 00 00"));
}

TEST(ExistenceFilterTest, RefusesDamagedImages) {
  const std::string bits = U64(2) + Bytes("22 00 00 00 00 00 00 00");
  struct Case {
    const char* name;
    std::string image;
  };
  const Case cases[] = {
      {"empty", ""},
      {"hash count cut short", U64(2).substr(0, 7)},
      {"bit count cut short", U64(2) + U64(16).substr(0, 4)},
      {"no array length", U64(2) + U64(16)},
      {"array cut short", U64(2) + U64(16) + bits.substr(0, 12)},
      {"array without its padding", U64(2) + U64(16) + bits.substr(0, 10)},
      // Checks of what the probes rely on.
      {"more bits than the array holds", U64(2) + U64(17) + bits},
      {"65 probes", U64(65) + U64(16) + bits},
      {"a negative probe count", U64(0xFFFFFFFF) + U64(16) + bits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExistenceFilter filter;
    ASSERT_TRUE(filter.Initialize(1, 1));
    EXPECT_EQ(filter.Load(ExactChunkOf(c.image)), 0u);
    EXPECT_EQ(filter.num_hashes(), 1);
    EXPECT_EQ(filter.num_bits(), 8u);
  }
  ExistenceFilter most;
  EXPECT_EQ(most.Load(ExactChunkOf(U64(64) + U64(16) + bits)), 32u);
}

}  // namespace
}  // namespace z18a_vuvir::engine
