/*
 * Pins down the byte layout, cursor movement and failure behaviour of the framing readers and
 * writers, the two persisters and the varint decoders. Writers append to a sink over a chunk,
 * whose bytes are then compared with hand-built ones; readers run over literal buffers, with
 * output and cursor checked after success and failure alike. Within a test, cursors, outputs and
 * sinks are often reused, so the order of the steps matters.
 */
#include "i18n/input/engine/lib/buffer_utils.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "base/testing/hex_bytes.h"
#include "base/testing/temp_dir.h"
#include "i18n/input/engine/lib/coding_utils.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine {
namespace {

using testing::ChunkBytes;
using testing::ChunkOf;
using testing::U32;
using testing::U64;

// Byte strings written as hex pairs.
std::string FromHex(std::string_view hex) { return lexora::testing::Bytes(hex); }

// Padding counts the 4-byte length too: "abc" takes 4 + 3 = 7 bytes and one zero, the 16-letter
// name 20 bytes and four zeros.
TEST(BufferUtilsTest, WritersProduceTheFramingBytes) {
  MemoryChunk out;
  MemoryChunkStoragePersister sink(&out);
  ASSERT_TRUE(buffer_utils::PersistStringAligned("abc", 8, &sink));
  EXPECT_EQ(ChunkBytes(out), FromHex("03 00 00 00 61 62 63 00"));

  // A new sink over the same chunk empties it first, so each comparison covers only what its own
  // sink wrote.
  MemoryChunkStoragePersister header_sink(&out);
  ASSERT_TRUE(buffer_utils::PersistStringAligned("FixedPhraseTable", 8, &header_sink));
  EXPECT_EQ(ChunkBytes(out), U32(16) + "FixedPhraseTable" + std::string(4, '\0'));

  MemoryChunkStoragePersister chunk_sink(&out);
  ASSERT_TRUE(buffer_utils::PersistMemoryChunkWith8BytesLengthHeaderAligned(ChunkOf("12345"), 8,
                                                                            &chunk_sink));
  EXPECT_EQ(ChunkBytes(out), U64(5) + "12345" + std::string(3, '\0'));

  // An empty string still takes 8 bytes, a zero length and four of padding, while an 8-byte chunk
  // gets no padding at all.
  MemoryChunkStoragePersister empty_sink(&out);
  ASSERT_TRUE(buffer_utils::PersistStringAligned("", 8, &empty_sink));
  ASSERT_TRUE(buffer_utils::PersistAligned("xyzw", 4, 8, &empty_sink));
  ASSERT_TRUE(buffer_utils::PersistMemoryChunkAligned(ChunkOf("12345678"), 8, &empty_sink));
  EXPECT_EQ(ChunkBytes(out), std::string(8, '\0') + "xyzw" + std::string(4, '\0') + "12345678");
}

TEST(BufferUtilsTest, StringReadersAdvanceByTheirFraming) {
  const std::string bytes = FromHex("03 00 00 00 61 62 63 00");
  size_t cursor = 0;
  std::string out = ">";
  ASSERT_TRUE(buffer_utils::ReadStringFromPtrWithLengthHeaderAligned(bytes.data(), bytes.size(),
                                                                     8, &cursor, &out));
  EXPECT_EQ(out, ">abc");
  EXPECT_EQ(cursor, 8u);
  cursor = 0;
  out.clear();
  ASSERT_TRUE(
      buffer_utils::ReadStringFromPtrWithLengthHeader(bytes.data(), bytes.size(), &cursor, &out));
  EXPECT_EQ(out, "abc");
  EXPECT_EQ(cursor, 7u);

  char raw[3];
  cursor = 4;
  // Three bytes at offset 4 are padded by 5, so the cursor ends at 12 in an 8-byte buffer: this
  // reader requires the item but not its padding. A caller that needs the padding must compare the
  // cursor with the size.
  ASSERT_TRUE(buffer_utils::ReadFromPtrAligned(bytes.data(), bytes.size(), 3, 8, &cursor, raw));
  EXPECT_EQ(std::string(raw, 3), "abc");
  EXPECT_EQ(cursor, 12u);
  char dst[8] = {};
  cursor = 6;
  ASSERT_TRUE(buffer_utils::WriteToPtr("xy", 2, sizeof(dst), &cursor, dst));
  EXPECT_EQ(cursor, 8u);
  EXPECT_FALSE(buffer_utils::WriteToPtr("z", 1, sizeof(dst), &cursor, dst));

  // Failed reads leave the cursor and the output as they were.
  const struct {
    // The rows are an empty buffer, a cut length, a text one byte short, a cursor past the end,
    // and a length of 0xffffffff, which would wrap to 3 if 4 were added in 32 bits.
    std::string bytes;
    size_t cursor;
  } kFailures[] = {
      {"", 0},
      {std::string("\x03\x00\x00", 3), 0},
      {std::string("\x04\x00\x00\x00" "abc", 7), 0},
      {std::string("\x03\x00\x00\x00" "abc", 7), 8},
      {std::string("\xff\xff\xff\xff" "abc", 7), 0},
  };
  for (const auto& c : kFailures) {
    SCOPED_TRACE(c.bytes.size());
    size_t at = c.cursor;
    std::string s = "kept";
    EXPECT_FALSE(
        buffer_utils::ReadStringFromPtrWithLengthHeaderAligned(c.bytes.data(), c.bytes.size(), 8,
                                                               &at, &s));
    EXPECT_FALSE(buffer_utils::ReadFromPtr(c.bytes.data(), c.bytes.size(), 8, &at, raw));
    EXPECT_EQ(at, c.cursor);
    EXPECT_EQ(s, "kept");
  }
}

// A name of 128 bytes needs 4 + 128 + 4 = 136 bytes. The 129-byte name also pads to 136, so the
// length limit refuses it and not a lack of room.
TEST(BufferUtilsTest, TypeNameHeadersAreShortSevenBitAndFitWithTheirPadding) {
  const struct {
    std::string name;
    size_t cursor;  // where the header starts in a buffer of `size` bytes
    size_t size;
    bool ok;
  } kCases[] = {
      {std::string(128, 'a'), 0, 136, true},
      {std::string(129, 'a'), 0, 136, false},
      {std::string(128, 'a'), 0, 135, false},  // padding cut off
      {"Trie\xc3", 0, 16, false},
      {"abcd", 16, 24, true},  // total 8
      {"abcdefgh", 16, 24, false},  // total 16, only 8 bytes left
      {"", 0, 8, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name.size());
    std::string bytes(c.cursor, '\0');
    bytes += U32(static_cast<uint32_t>(c.name.size())) + c.name;
    // Zero-fills or cuts the buffer to the row's size: the 135-byte row gets three of its four
    // padding bytes, and "abcdefgh" loses its last four letters.
    bytes.resize(std::max(bytes.size(), c.size), '\0');
    bytes.resize(c.size);
    size_t cursor = c.cursor;
    std::string out;
    EXPECT_EQ(buffer_utils::ReadTypeNameFromPtrWithLengthHeaderAligned(bytes.data(), bytes.size(),
                                                                       8, &cursor, &out),
              c.ok);
    EXPECT_EQ(out, c.ok ? c.name : "");
    // Each accepted header ends exactly at the end of its buffer, so the row's size is also the
    // expected cursor.
    EXPECT_EQ(cursor, c.ok ? c.size : c.cursor);
  }
}

// The source is 32 bytes: an 8-byte length, "12345" and three zeros up to 16, then a length of 9
// with only 8 bytes after it.
TEST(BufferUtilsTest, ChunkReadersShareTheSourceBytes) {
  const MemoryChunk chunk =
      ChunkOf(U64(5) + "12345" + std::string(3, '\0') + U64(9) + "abcdefgh");
  size_t cursor = 0;
  MemoryChunk out;
  ASSERT_TRUE(buffer_utils::GetSubMemoryChunkWithLengthHeaderAligned(chunk, 8, &cursor, &out));
  EXPECT_EQ(ChunkBytes(out), "12345");
  // Equal addresses prove the sharing; equal contents alone would also pass for a copy.
  EXPECT_EQ(out.GetConstBasePointer(), chunk.GetConstBasePointer() + 8);
  EXPECT_EQ(cursor, 16u);
  // The second header announces more bytes than remain: the cursor stays past it.
  EXPECT_FALSE(buffer_utils::GetSubMemoryChunkWithLengthHeaderAligned(chunk, 8, &cursor, &out));
  EXPECT_EQ(cursor, 24u);
  EXPECT_EQ(ChunkBytes(out), "12345");
  cursor = 28;
  // Only 4 bytes remain at 28, too few for the 8-byte length, so here the cursor does not move.
  EXPECT_FALSE(buffer_utils::GetSubMemoryChunkWithLengthHeaderAligned(chunk, 8, &cursor, &out));
  EXPECT_EQ(cursor, 28u);

  cursor = 3;
  ASSERT_TRUE(buffer_utils::GetSubMemoryChunk(chunk, 0, &cursor, &out));
  EXPECT_EQ(out.GetSize(), 0u);
  EXPECT_EQ(cursor, 3u);
  cursor = 24;
  ASSERT_TRUE(buffer_utils::GetSubMemoryChunkAligned(chunk, 3, 8, &cursor, &out));
  EXPECT_EQ(ChunkBytes(out), "abc");
  EXPECT_EQ(cursor, 32u);
  cursor = 30;
  EXPECT_FALSE(buffer_utils::GetSubMemoryChunk(chunk, 3, &cursor, &out));
  EXPECT_EQ(cursor, 30u);
  cursor = 100;
  EXPECT_FALSE(buffer_utils::GetSubMemoryChunkAligned(chunk, 1, 8, &cursor, &out));
}

TEST(StoragePersisterTest, MemoryChunkSinkEmptiesItsTargetAndStopsAtClose) {
  MemoryChunk target = ChunkOf("old bytes");
  MemoryChunkStoragePersister sink(&target);
  EXPECT_EQ(target.GetSize(), 0u);
  EXPECT_FALSE(sink.Append(nullptr, 1));
  std::string expected;
  // Pieces of 1 to 7 bytes, 1197 in all, make the sink extend its contents repeatedly at uneven
  // offsets.
  for (int i = 0; i < 300; ++i) {
    const std::string piece(static_cast<size_t>(i % 7 + 1), static_cast<char>('a' + i % 26));
    ASSERT_TRUE(sink.Append(piece.data(), piece.size()));
    expected += piece;
  }
  EXPECT_EQ(ChunkBytes(target), expected);
  EXPECT_TRUE(sink.Flush());
  EXPECT_TRUE(sink.Close());
  EXPECT_FALSE(sink.Close());
  EXPECT_FALSE(sink.Flush());
  EXPECT_FALSE(sink.Append("x", 1));
  // An append of no bytes succeeds even after Close, whereas one byte is refused.
  EXPECT_TRUE(sink.Append("x", 0));
  EXPECT_EQ(ChunkBytes(target), expected);
}

TEST(StoragePersisterTest, FileSinkWritesLittleEndianWordsAndReportsMissingStreams) {
  lexora::testing::TempDir dir;
  FileStoragePersister sink;
  // No stream is open until Initialize succeeds, so all three calls fail. A failed Initialize does
  // not keep the next one from working.
  EXPECT_FALSE(sink.Append("x", 1));
  EXPECT_FALSE(sink.Flush());
  EXPECT_FALSE(sink.Close());
  EXPECT_FALSE(sink.Initialize(dir.Path("no/such/dir/file")));
  const std::string path = dir.Path("out.bin");
  ASSERT_TRUE(sink.Initialize(path));
  ASSERT_TRUE(sink.Append(uint32_t{0x04030201}));
  ASSERT_TRUE(sink.Append("ab", 2));
  ASSERT_TRUE(sink.Append(nullptr, 0));
  EXPECT_TRUE(sink.Flush());
  EXPECT_TRUE(sink.Close());
  EXPECT_FALSE(sink.Append("c", 1));
  EXPECT_EQ(*lexora::file::GetContents(path), "\x01\x02\x03\x04" "ab");
  // Initialize truncates; the destructor closes what is open.
  {
    // The inner scope ends before the file is read, as the byte is sure to be in the file only
    // once the sink is closed.
    FileStoragePersister again;
    ASSERT_TRUE(again.Initialize(path));
    ASSERT_TRUE(again.Append("z", 1));
  }
  EXPECT_EQ(*lexora::file::GetContents(path), "z");
}

// 96 01 is 0x16 + (1 << 7) = 22 + 128 = 150, low group first. A fifth byte supplies bits 28 and
// up, so 16 there would mean 2^32, one more than fits.
TEST(CodingUtilsTest, DecodesRunsOfVarints) {
  const struct {
    std::string_view hex;
    bool ok;
    std::vector<uint32_t> values;
  } kCases[] = {
      {"", true, {}},
      {"96 01", true, {150}},
      {"80 80 80 80 10", false, {}},  // fifth byte above 15
      {"FF FF FF FF 0F", true, {4294967295u}},
      {"80", false, {}},
      {"01 7F 80", false, {1, 127}},  // the last one runs past the end
      {"01 96 01 00", true, {1, 150, 0}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.hex);
    std::vector<uint32_t> values = {99};
    const std::string bytes = FromHex(c.hex);
    EXPECT_EQ(coding_utils::DecodeUint32sFromString(bytes, &values), c.ok);
    EXPECT_EQ(values, c.values);
    EXPECT_EQ(coding_utils::DecodeUint32sFromString(bytes, nullptr), c.ok);
  }
  const std::string text = "\x05\x96\x01";
  int position = 1;
  uint32_t value = 7;
  ASSERT_TRUE(coding_utils::DecodeUint32FromString(text, &position, &value));
  EXPECT_EQ(value, 150u);
  EXPECT_EQ(position, 3);
  // 3 is the length of the text, 4 lies past it and -1 before it; value keeps the 150 of the
  // earlier success.
  for (int bad : {3, 4, -1}) {
    position = bad;
    EXPECT_FALSE(coding_utils::DecodeUint32FromString(text, &position, &value));
    EXPECT_EQ(position, bad);
    EXPECT_EQ(value, 150u);
  }
  position = 0;
  EXPECT_FALSE(coding_utils::DecodeUint32FromString(std::string("\x80\x80", 2), &position, &value));
  EXPECT_EQ(position, 0);
}

}  // namespace
}  // namespace z18a_vuvir::engine
