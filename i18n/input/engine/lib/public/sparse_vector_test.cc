/*
 * Checks SparseVector by building small vectors, persisting them to a memory chunk and loading the
 * bytes back. The helpers turn chunks and presence bits into plain strings and bool vectors, so
 * expectations compare by value. Refusals are covered for both Build and Load. Some cases edit
 * single bytes of a stored image and so depend on the exact layout that Persist writes.
 */
#include "i18n/input/engine/lib/public/sparse_vector.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine {
namespace {

using ::lexora::testing::ScopedLogCapture;
using ::testing::Contains;
using engine::testing::ChunkOf;
using engine::testing::ExactChunkOf;

std::string Bytes(const MemoryChunk& chunk) {
  return std::string(reinterpret_cast<const char*>(chunk.GetConstBasePointer()),
                     static_cast<size_t>(chunk.GetSize()));
}

// The stored form, cut to the size the vector reports; empty when Persist refuses.
template <typename T>
std::string Image(const SparseVector<T>& vector) {
  MemoryChunk image;
  MemoryChunkStoragePersister sink(&image);
  if (!vector.Persist(&sink)) return "";
  return Bytes(image).substr(0, vector.GetSerializedSizeInBytes());
}

std::vector<bool> PresenceBits(const BitVector& bits) {
  std::vector<bool> out;
  for (size_t i = 0; i < bits.size(); ++i) out.push_back(bits[i]);
  return out;
}

// The positions are given in reverse, so sorting must put position 2 first: 0x0B02 is stored as 02
// 0B, then 0x0A01 as 01 0A.
TEST(SparseVectorTest, BuildsInPositionOrderAndRoundTrips) {
  const auto numbers = SparseVector<uint16_t>::Build({{5, 0x0A01}, {2, 0x0B02}});
  const auto chunks = SparseVector<MemoryChunk>::Build({{5, ChunkOf("aaa")}, {2, ChunkOf("bbb")}});
  ASSERT_TRUE(numbers != nullptr && chunks != nullptr);
  const std::vector<bool> bits = {false, false, true, false, false, true};
  EXPECT_EQ(PresenceBits(*numbers->presence()), bits);
  EXPECT_EQ(PresenceBits(*chunks->presence()), bits);
  EXPECT_EQ(Bytes(numbers->data()), std::string("\x02\x0B\x01\x0A", 4));
  EXPECT_EQ(Bytes(chunks->data()), "bbbaaa");
  EXPECT_EQ(numbers->element_size(), 2u);
  EXPECT_EQ(chunks->element_size(), 3u);

  // The stored vector ends with its element size, unpadded, and loads back to the same.
  const std::string image = Image(*chunks);
  // Everything before the 4-byte element size is padded to 8, which leaves a remainder of 4.
  ASSERT_EQ(image.size() % 8, 4u);
  const std::string padded = image + std::string(4, '\0');
  SparseVector<MemoryChunk> loaded;
  // Load returns the bytes it used, so the four added zeros must not count.
  ASSERT_EQ(loaded.Load(ExactChunkOf(padded)), image.size());
  MemoryChunk element;
  ASSERT_TRUE(loaded.Get(2, &element));
  EXPECT_EQ(Bytes(element), "bbb");
  ASSERT_TRUE(loaded.Get(5, &element));
  EXPECT_EQ(Bytes(element), "aaa");
  // Position 3 is covered by the presence bits but unset; position 6 is one past them.
  EXPECT_FALSE(loaded.Get(3, &element));
  EXPECT_FALSE(loaded.Get(6, &element));
  EXPECT_EQ(Image(loaded), image);

  SparseVector<uint16_t> loaded_numbers;
  ASSERT_GT(loaded_numbers.Load(ExactChunkOf(Image(*numbers))), 0u);
  uint16_t value = 0;
  ASSERT_TRUE(loaded_numbers.Get(5, &value));
  EXPECT_EQ(value, 0x0A01);
  ASSERT_TRUE(loaded_numbers.Get(2, &value));
  EXPECT_EQ(value, 0x0B02);
}

TEST(SparseVectorTest, RefusedBuilds) {
  {
    ScopedLogCapture log;
    EXPECT_EQ(SparseVector<MemoryChunk>::Build({{1, ChunkOf("abc")}, {2, ChunkOf("abcd")}}),
              nullptr);
    EXPECT_THAT(log.messages(),
                Contains("The size of all memory chunk objects must be identical"));
  }
  EXPECT_EQ(SparseVector<uint16_t>::Build({{3, 1}, {3, 2}}), nullptr);  // repeated position

  const auto empty = SparseVector<MemoryChunk>::Build({});
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->size(), 0u);
  EXPECT_EQ(empty->data().GetSize(), 0u);
  EXPECT_EQ(empty->element_size(), 0u);
  SparseVector<MemoryChunk> loaded;
  // Even without elements the presence vector is stored, so the used size is above 0.
  EXPECT_GT(loaded.Load(ExactChunkOf(Image(*empty))), 0u);
  EXPECT_FALSE(SparseVector<uint16_t>().Persist(nullptr));
}

TEST(SparseVectorTest, ShortOrInconsistentImagesFailToLoad) {
  const auto numbers = SparseVector<uint16_t>::Build({{5, 1}, {2, 2}, {9, 3}});
  ASSERT_NE(numbers, nullptr);
  const std::string image = Image(*numbers);
  // The element size comes last, so losing even one byte leaves too little to read it.
  for (size_t length = 0; length < image.size(); ++length) {
    SparseVector<uint16_t> loaded;
    EXPECT_EQ(loaded.Load(ExactChunkOf(image.substr(0, length))), 0u) << length;
    EXPECT_FALSE(loaded.loaded());
  }
  // An element size that does not fit the data, or the wrong size for uint16_t elements.
  std::string wrong_size = image;
  // Low byte of the little-endian element size, raised from 2 to 3. The uint16_t vector accepts
  // only 2; the chunk vector finds 6 data bytes where three elements would need 9.
  wrong_size[wrong_size.size() - 4] = 3;
  SparseVector<uint16_t> numbers_of_3;
  EXPECT_EQ(numbers_of_3.Load(ExactChunkOf(wrong_size)), 0u);
  SparseVector<MemoryChunk> chunks_of_3;
  EXPECT_EQ(chunks_of_3.Load(ExactChunkOf(wrong_size)), 0u);
  // Two bytes of the data dropped from its length: fewer bytes than elements.
  const auto chunks = SparseVector<MemoryChunk>::Build({{1, ChunkOf("ab")}, {4, ChunkOf("cd")}});
  std::string short_data = Image(*chunks);
  const size_t data_header = short_data.size() - 4 - 8 - 8;  // header, 4 bytes + pad, size
  ASSERT_EQ(short_data[data_header], 4);
  // A length of 2 still pads to 8, so the element size is read from its usual place, and the load
  // fails on 2 bytes against 2 × 2.
  short_data[data_header] = 2;
  SparseVector<MemoryChunk> loaded;
  EXPECT_EQ(loaded.Load(ExactChunkOf(short_data)), 0u);
}

}  // namespace
}  // namespace z18a_vuvir::engine
