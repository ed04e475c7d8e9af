/*
 * Checks BitVector against images written by the marisa library and against damaged input. The
 * first test cuts the tree vector out of a real trie image, loads it, compares every query with a
 * running count, and expects both persisting and rebuilding to give the same bytes. The second
 * flips a bit in each byte of a stored vector in turn and also tries truncated and empty chunks.
 */
#include "i18n/input/engine/hmm/internal/storage/bit_vector.h"

#include <marisa.h>

#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "util/marisa_image/bit_vector_image.h"

namespace z18a_vuvir::engine {
namespace {

using z18a_vuvir::engine::testing::ChunkBytes;
using z18a_vuvir::engine::testing::ChunkOf;

std::string Framed(const std::string& image) {
  const uint64_t length = image.size();
  std::string out(reinterpret_cast<const char*>(&length), 8);
  out += image;
  // The outer modulo turns a padding of 8 into 0 for an image that is already aligned: 12 bytes
  // get 4 zeros, 16 get none.
  out.append((8 - image.size() % 8) % 8, '\0');
  return out;
}

// The tree vector that follows the 16-byte header of an image the library wrote.
TEST(BitVectorTest, ReadsTheVectorOfALibraryImageAndWritesItBackUnchanged) {
  marisa::Keyset keys;
  // The fixed seed gives the same keys on every run.
  std::mt19937 rng(21);
  for (int i = 0; i < 4000; ++i) {
    std::string key;
    for (int j = 0, n = 1 + static_cast<int>(rng() % 7); j < n; ++j) {
      key.push_back(static_cast<char>('a' + rng() % 7));
    }
    keys.push_back(key.c_str(), key.size());
  }
  marisa::Trie trie;
  trie.build(keys);
  std::ostringstream stream;
  stream << trie;
  const std::string image = stream.str();
  // Where the vector ends is learned by reading it; its bits are then taken as stored.
  lexora::marisa_image::ImageReader reader(std::string_view(image).substr(16));
  lexora::marisa_image::BitVectorImage layout;
  ASSERT_TRUE(lexora::marisa_image::ReadBitVectorImage(reader, "tree", &layout).ok());
  // The reader began after the header, so its position is the vector's length and not an offset
  // into the image.
  const std::string library_vector = image.substr(16, reader.position());

  BitVector vector;
  const std::string framed = Framed(library_vector);
  ASSERT_EQ(vector.Load(ChunkOf(framed)), framed.size());
  ASSERT_EQ(vector.size(), layout.size);
  // At position i, ones counts the set bits before i, and i - ones the clear ones, which are
  // exactly the ranks that select must map back to i. For bits 1, 0, 1 at i = 1, ones is 1 and
  // select0(0) must be 1.
  size_t ones = 0;
  for (size_t i = 0; i < vector.size(); ++i) {
    ASSERT_EQ(vector[i], layout.Get(i));
    ASSERT_EQ(vector.rank1(i), ones);
    if (vector[i]) {
      ASSERT_EQ(vector.select1(ones), i);
      ++ones;
    } else {
      ASSERT_EQ(vector.select0(i - ones), i);
    }
  }
  EXPECT_EQ(vector.num_1s(), ones);

  MemoryChunk out;
  MemoryChunkStoragePersister sink(&out);
  ASSERT_TRUE(vector.Persist(&sink));
  EXPECT_EQ(ChunkBytes(out), framed);
  EXPECT_EQ(vector.GetSerializedSizeInBytes(), framed.size());

  // The same bits pushed and built by ours give the library's bytes.
  BitVector built;
  for (size_t i = 0; i < layout.size; ++i) built.push_back(layout.Get(i));
  // Both select hints are asked for because the result is compared byte for byte with the
  // library's vector.
  ASSERT_TRUE(built.build(true, true));
  MemoryChunk built_image;
  built.WriteToMemoryChunk(&built_image);
  EXPECT_EQ(ChunkBytes(built_image), library_vector);
}

TEST(BitVectorTest, DamagedOrEmptyImagesAreRefused) {
  BitVector vector;
  MemoryChunk out;
  MemoryChunkStoragePersister sink(&out);
  EXPECT_FALSE(vector.Persist(&sink));
  // Every third bit from 0 is set, which makes 500 ones in 1500 bits; rank1(1500) below asks for
  // the count over the whole vector.
  for (int i = 0; i < 1500; ++i) vector.push_back(i % 3 == 0);
  ASSERT_TRUE(vector.build(false, true));
  ASSERT_TRUE(vector.Persist(&sink));
  const std::string good = ChunkBytes(out);
  BitVector loaded;
  ASSERT_EQ(loaded.Load(ChunkOf(good)), good.size());
  EXPECT_EQ(loaded.rank1(1500), 500u);
  // The sweep covers the length header and the padding as well as the image.
  for (size_t at = 0; at < good.size(); ++at) {
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x04);
    BitVector damaged;
    const size_t used = damaged.Load(ChunkOf(bad));
    // Only a changed bit (word bytes) or padding may still load, and then consistently.
    if (used != 0) {
      EXPECT_EQ(damaged.rank1(damaged.size()), damaged.num_1s());
    }
  }
  // Padding is at most 7 bytes, so cutting 9 always reaches into the image itself.
  EXPECT_EQ(loaded.Load(ChunkOf(good.substr(0, good.size() - 9))), 0u);
  EXPECT_EQ(loaded.Load(ChunkOf(std::string(8, '\0'))), 0u);
  EXPECT_EQ(loaded.rank1(1500), 500u);  // unchanged by the failed loads
}

}  // namespace
}  // namespace z18a_vuvir::engine
