/*
 * Checks FlatVector at both word widths against sections written out by hand in hexadecimal, so
 * the stored layout is pinned byte for byte and not just by a round trip. Values are packed by the
 * constructor, saved through a memory-backed persister by a shared helper, and read back with
 * at(). Later tests load sections from chunks, in place or at a moving cursor, and confirm that a
 * refused load leaves the earlier contents and the cursor as they were.
 */
#include "i18n/input/engine/hmm/internal/storage/flat_vector.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/testing/hex_bytes.h"
#include "i18n/input/engine/hmm/internal/storage/storage_utils.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using engine::testing::ChunkBytes;
using engine::testing::ChunkOf;
using engine::testing::U32;
using lexora::testing::Bytes;
using lexora::testing::Hex;

// Saves through the aligned model writer, so the returned bytes include any zero padding up to the
// requested alignment.
template <typename V>
std::string Persisted(const V& vector, size_t alignment) {
  MemoryChunk out;
  MemoryChunkStoragePersister sink(&out);
  // EXPECT and not ASSERT: a fatal gtest assertion needs a function returning void, and this one
  // returns a string.
  EXPECT_TRUE(storage_utils::PersistModelAligned(vector, alignment, &sink));
  return ChunkBytes(out);
}

// Sections worked out by hand: the header, then the values as one little-endian bit stream.
TEST(FlatVectorTest, BuildsTheSectionBitForBit) {
  struct Case {
    const char* name;
    std::vector<uint64_t> values;
    uint32_t width;
    const char* section64;  // FlatVector<64>, alignment 8
    const char* section32;  // FlatVector<32>; null when a value needs more than 32 bits
  };
  const Case cases[] = {
      {"zeros", {0, 0, 0}, 0, "03000000 00000000", "03000000 00000000"},
      {"empty", {}, 0, "00000000 00000000", "00000000 00000000"},
      // 5 | 1 << 3 | 7 << 6 = 0x1CD
      {"small", {5, 1, 7}, 3, "03000000 03000000 CD01000000000000",
       "03000000 03000000 CD010000 00000000"},
      {"all ones", {1, ~uint64_t{0}}, 64,
       "02000000 40000000 0100000000000000 FFFFFFFFFFFFFFFF", nullptr},
      // 33 bits: the second value runs from bit 33 of the first word into the second.
      {"33 bits", {uint64_t{1} << 32, (uint64_t{1} << 32) + 3}, 33,
       "02000000 21000000 0000000007000000 0200000000000000", nullptr},
      {"32 bits", {0xFFFFFFFF, 1}, 32, "02000000 20000000 FFFFFFFF01000000",
       "02000000 20000000 FFFFFFFF 01000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlatVector<64> wide(c.values);
    EXPECT_EQ(wide.bits_per_value(), c.width);
    EXPECT_EQ(Hex(Persisted(wide, 8)), Hex(Bytes(c.section64)));
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(wide.at(i), c.values[i]) << i;
    if (c.section32 == nullptr) continue;
    std::vector<uint32_t> narrow_values(c.values.begin(), c.values.end());
    FlatVector<32> narrow(narrow_values);
    EXPECT_EQ(narrow.bits_per_value(), c.width);
    EXPECT_EQ(Hex(Persisted(narrow, 8)), Hex(Bytes(c.section32)));
    // The "small" row has 4 data bytes here, too few for the single 8-byte read, so at() goes word
    // by word; its 64-bit twin has 8 data bytes and takes the single read.
    for (size_t i = 0; i < c.values.size(); ++i) EXPECT_EQ(narrow.at(i), c.values[i]) << i;
  }
}

TEST(FlatVectorTest, ValueStraddlingTwoWordsReadsWhole) {
  // Width 3: value 21 spans bits 63..65 of the 64-bit stream; value 10 spans 30..32.
  std::vector<uint64_t> values(30);
  for (size_t i = 0; i < values.size(); ++i) values[i] = (i * 5 + 3) % 8;
  // 6 is binary 110, so its two set bits land in the second 64-bit word and would be lost if the
  // packing stopped at the first. In the 32-bit vector the same value also forces a two-word read:
  // it starts at byte 7, and 7 + 8 exceeds the 12 data bytes.
  values[21] = 6;
  values[10] = 5;
  FlatVector<64> wide(values);
  ASSERT_EQ(wide.bits_per_value(), 3u);
  FlatVector<32> narrow(std::vector<uint32_t>(values.begin(), values.end()));
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(wide.at(i), values[i]) << i;
    EXPECT_EQ(narrow.at(i), values[i]) << i;
  }
}

TEST(FlatVectorTest, LoadsInPlaceAndRefusesBadSections) {
  const std::string good = Bytes("03000000 03000000 CD01000000000000");
  const MemoryChunk chunk = ChunkOf(good + "tail");
  FlatVector<64> vector;
  // 8 header bytes and 8 data bytes; the four bytes of "tail" are neither counted nor a reason to
  // refuse.
  EXPECT_EQ(vector.Load(chunk), 16u);
  EXPECT_EQ(vector.at(2), 7u);
  // Equal addresses show that the words are read from the chunk itself and not from a copy.
  EXPECT_EQ(vector.data().GetConstBasePointer(), chunk.GetConstBasePointer() + 8);

  struct Bad {
    const char* name;
    std::string section;
  };
  const Bad bad[] = {
      {"short header", Bytes("030000000300")},
      // The header promises 16 data bytes; the chunk holds 8.
      {"truncated data", U32(4) + U32(32) + std::string(8, '\x01')},
      {"width above the word", U32(1) + U32(65) + std::string(16, '\0')},
      // 2^27 values of 32 bits are 2^32 bits: refused before anything is read.
      {"2^32 bits", U32(1u << 27) + U32(32) + std::string(64, '\0')},
  };
  // The same loaded vector takes each bad section in turn, so a partial update by any of them
  // would show in the checks below.
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    EXPECT_EQ(vector.Load(ChunkOf(b.section)), 0u);
    EXPECT_EQ(vector.size(), 3u);  // unchanged
    EXPECT_EQ(vector.at(2), 7u);
  }
  FlatVector<32> narrow;
  EXPECT_EQ(narrow.Load(ChunkOf(U32(1) + U32(33) + std::string(8, '\0'))), 0u);
  // A 32-bit section's data must be followed by its padding to 8.
  EXPECT_EQ(narrow.Load(ChunkOf(U32(1) + U32(3) + Bytes("05000000"))), 0u);
  EXPECT_EQ(narrow.Load(ChunkOf(U32(1) + U32(3) + Bytes("05000000 00000000"))), 16u);
  EXPECT_EQ(narrow.at(0), 5u);
}

TEST(FlatVectorTest, AlignedSectionsAtACursor) {
  FlatVector<64> vector(std::vector<uint64_t>{5, 1, 7, 1u << 20});
  // 4 values of 21 bits: 84 bits, two words; 24 bytes, then 8 zero bytes at alignment 16.
  const std::string section = Persisted(vector, 16);
  ASSERT_EQ(section.size(), 32u);
  EXPECT_EQ(section.substr(24), std::string(8, '\0'));
  EXPECT_EQ(Persisted(vector, 8).size(), 24u);

  const MemoryChunk chunk = ChunkOf(std::string(8, 'x') + section);
  size_t cursor = 8;
  FlatVector<64> loaded;
  // The result is the section's own 24 bytes, while the cursor moves by the padded 32, from 8 to
  // 40. Padding follows the section's length, since 8 is itself no multiple of 16.
  EXPECT_EQ(storage_utils::LoadModelFromMemoryChunkAligned(chunk, 16, &cursor, &loaded), 24u);
  EXPECT_EQ(cursor, 40u);
  EXPECT_EQ(loaded.at(3), 1u << 20);
  // One past the chunk's 40 bytes.
  cursor = 41;
  EXPECT_EQ(storage_utils::LoadModelFromMemoryChunkAligned(chunk, 16, &cursor, &loaded), 0u);
  EXPECT_EQ(cursor, 41u);
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
