/*
 * Checks that integers are stored low byte first at exactly the width of their type, and that a
 * chunk is fitted to a requested size by sharing, emptying, cutting or zero padding.
 */
#include "i18n/input/engine/hmm/internal/storage/memory_chunk_utils.h"

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "base/testing/hex_bytes.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"

namespace z18a_vuvir::engine {
namespace {

using lexora::testing::Hex;
using testing::ChunkBytes;
using testing::ChunkOf;

TEST(MemoryChunkUtilsTest, IntegersAsLittleEndianChunks) {
  MemoryChunk chunk = ChunkOf("longer than four bytes");
  // The longer chunk shrinks to four bytes; -2 is 0xFFFFFFFE, so FE comes first.
  ASSERT_TRUE(memory_chunk_utils::ResizeAndCopy(int32_t{-2}, &chunk));
  EXPECT_EQ(Hex(ChunkBytes(chunk)), "FE FF FF FF");
  ASSERT_TRUE(memory_chunk_utils::ResizeAndCopy(uint8_t{7}, &chunk));
  EXPECT_EQ(Hex(ChunkBytes(chunk)), "07");
  EXPECT_EQ(Hex(ChunkBytes(memory_chunk_utils::ToMemoryChunk(uint32_t{0x01020304}))),
            "04 03 02 01");
  // A shared chunk is copied before it is written.
  const MemoryChunk original = ChunkOf("abcd");
  MemoryChunk copy = original;
  // int32_t is as wide as "abcd", so no resize happens and the write itself must part the two
  // chunks.
  ASSERT_TRUE(memory_chunk_utils::ResizeAndCopy(int32_t{0}, &copy));
  EXPECT_EQ(ChunkBytes(original), "abcd");
}

TEST(MemoryChunkUtilsTest, ChunkOfSize) {
  const MemoryChunk abc = ChunkOf("abc");
  // Equal pointers show that a matching size shares the bytes instead of copying them.
  EXPECT_EQ(memory_chunk_utils::ToMemoryChunkOfSize(abc, 3).GetConstBasePointer(),
            abc.GetConstBasePointer());
  EXPECT_EQ(memory_chunk_utils::ToMemoryChunkOfSize(abc, 0).GetSize(), 0u);
  EXPECT_EQ(ChunkBytes(memory_chunk_utils::ToMemoryChunkOfSize(abc, 2)), "ab");
  // The explicit length keeps the two zero bytes in the expected string.
  EXPECT_EQ(ChunkBytes(memory_chunk_utils::ToMemoryChunkOfSize(abc, 5)), std::string("abc\0\0", 5));
  EXPECT_EQ(ChunkBytes(memory_chunk_utils::ToMemoryChunkOfSize(MemoryChunk(), 2)),
            std::string(2, '\0'));
}

}  // namespace
}  // namespace z18a_vuvir::engine
