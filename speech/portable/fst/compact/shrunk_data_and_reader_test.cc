/*
 * Pins the framing of the bit-packed array by composing streams byte by byte and comparing them
 * with what Write produces and Read accepts. Small helpers compose the bytes, run arrays through
 * string streams and compare decoded elements. Header words and data are taken from an encoded
 * array, so the encoding itself is tested only through the values it gives back. Further cases
 * cover input that cannot seek, file mapping, copies and moves, and damaged streams.
 */
#include "speech/portable/fst/compact/shrunk_data_and_reader.h"

#include <cstdint>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::nlp_fst::ShrunkDataAndReader;
using ::testing::HasSubstr;

// Lowest byte first: 0x7eaf929d in 4 bytes becomes 9d 92 af 7e. `bytes` must not exceed 8, as
// shifting a 64-bit value by 64 is undefined.
void PutLittle(std::string* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out->push_back(static_cast<char>(value >> (8 * i)));
}
// Counts from the start of the string, so the string must begin at stream position 0.
void PadTo16(std::string* out) {
  while (out->size() % 16 != 0) out->push_back('\0');
}

std::vector<uint64_t> Values() {
  std::vector<uint64_t> values;
  // Mixes widths: index 7 gives 2^33 + 7, too wide for 32 bits, while 8 gives 8 and 57 gives 7.
  for (uint64_t i = 0; i < 1000; ++i) values.push_back(i % 7 == 0 ? (uint64_t{1} << 33) + i : i % 50);
  return values;
}

void ExpectValues(const ShrunkDataAndReader& array, const std::vector<uint64_t>& values) {
  for (size_t i = 0; i < values.size(); ++i) ASSERT_EQ(array.Get(i), values[i]) << i;
}

std::string Written(const ShrunkDataAndReader& array) {
  std::ostringstream out;
  EXPECT_TRUE(array.Write(out));
  return out.str();
}

std::optional<ShrunkDataAndReader> ReadString(const std::string& bytes, bool align,
                                              size_t skip = 0) {
  std::istringstream in(bytes);
  // Skipped bytes still count towards the stream position, from which the legacy padding is
  // measured.
  in.ignore(static_cast<std::streamsize>(skip));
  return ShrunkDataAndReader::Read(in, /*memorymap=*/false, "test", align);
}

TEST(ShrunkDataAndReaderTest, EmptyArrayStreamByHand) {
  const ShrunkDataAndReader empty(std::vector<uint64_t>{}, 3);
  EXPECT_EQ(empty.header()[0], 0u);
  EXPECT_EQ(empty.header()[1], 0u);
  EXPECT_EQ(empty.num_words(), 0u);
  std::string expected;
  PutLittle(&expected, 0x7eaf929d, 4);
  PutLittle(&expected, 1, 4);
  PutLittle(&expected, 0, 8);
  PutLittle(&expected, 0, 8);
  PutLittle(&expected, 0, 8);
  PadTo16(&expected);
  EXPECT_EQ(Written(empty), expected);
  std::optional<ShrunkDataAndReader> read = ReadString(expected, false);
  ASSERT_TRUE(read.has_value());
  // Read binds a reader even without words, so these zeros come through the reader and not from
  // the fallback in Get.
  for (size_t i : {0, 1, 1000}) EXPECT_EQ(read->Get(i), 0u);
}

TEST(ShrunkDataAndReaderTest, CurrentStreamByHandAndBack) {
  const std::vector<uint64_t> values = Values();
  const ShrunkDataAndReader array(values, 3);
  ExpectValues(array, values);
  std::string expected;
  PutLittle(&expected, 0x7eaf929d, 4);
  PutLittle(&expected, 1, 4);
  PutLittle(&expected, 8 * array.num_words(), 8);
  PutLittle(&expected, array.header()[0], 8);
  PutLittle(&expected, array.header()[1], 8);
  PadTo16(&expected);
  std::optional<ShrunkDataAndReader> read = ReadString(Written(array), false);
  ASSERT_TRUE(read.has_value());
  ExpectValues(*read, values);
  const std::string written = Written(array);
  ASSERT_GE(written.size(), expected.size());
  EXPECT_EQ(written.substr(0, expected.size()), expected);
  EXPECT_EQ(written.size(), expected.size() + 8 * array.num_words());
}

TEST(ShrunkDataAndReaderTest, LegacyStreamsWithAndWithoutAlignment) {
  const std::vector<uint64_t> values = Values();
  const ShrunkDataAndReader array(values, 2);
  const std::string current = Written(array);
  // Write puts nothing after the data words, so they are the last 8 * num_words() bytes.
  const std::string data = current.substr(current.size() - 8 * array.num_words());
  for (bool align : {false, true}) {
    // Three bytes of something else first, so that the padding is not trivial.
    std::string legacy = "abc";
    // Padded, the size lies at 16, the header words at 32 and the data at 48; unpadded, they lie
    // at 3, 11 and 27.
    if (align) PadTo16(&legacy);
    PutLittle(&legacy, data.size(), 8);
    if (align) PadTo16(&legacy);
    PutLittle(&legacy, array.header()[0], 8);
    PutLittle(&legacy, array.header()[1], 8);
    if (align) PadTo16(&legacy);
    legacy += data;
    SCOPED_TRACE(align);
    std::optional<ShrunkDataAndReader> read = ReadString(legacy, align, 3);
    ASSERT_TRUE(read.has_value());
    ExpectValues(*read, values);
  }
}

// Hands out one byte at a time and can neither put bytes back nor seek, like a pipe.
class OneByteAtATime : public std::streambuf {
 public:
  explicit OneByteAtATime(std::string bytes) : bytes_(std::move(bytes)) {}

 protected:
  int_type underflow() override {
    if (next_ >= bytes_.size()) return traits_type::eof();
    current_ = bytes_[next_++];
    // The get area holds just the latest byte, so handing back all four bytes read for the magic
    // check would end in pbackfail and fail.
    setg(&current_, &current_, &current_ + 1);
    return traits_type::to_int_type(current_);
  }
  int_type pbackfail(int_type) override { return traits_type::eof(); }

 private:
  std::string bytes_;
  size_t next_ = 0;
  char current_ = 0;
};

TEST(ShrunkDataAndReaderTest, LegacyStreamNeedsNoPutback) {
  const std::vector<uint64_t> values = Values();
  const ShrunkDataAndReader array(values, 3);
  const std::string current = Written(array);
  std::string legacy;
  PutLittle(&legacy, 8 * array.num_words(), 8);
  PutLittle(&legacy, array.header()[0], 8);
  PutLittle(&legacy, array.header()[1], 8);
  legacy += current.substr(current.size() - 8 * array.num_words());
  OneByteAtATime buffer(legacy);
  std::istream in(&buffer);
  // Read without alignment, as this buffer reports no position and a padded read would fail. The
  // first four bytes are the low half of the size, which Read must use again.
  std::optional<ShrunkDataAndReader> read = ShrunkDataAndReader::Read(in, false, "pipe", false);
  ASSERT_TRUE(read.has_value());
  ExpectValues(*read, values);
}

TEST(ShrunkDataAndReaderTest, MappedReadFromAFile) {
  const std::vector<uint64_t> values = Values();
  const ShrunkDataAndReader array(values, 3);
  lexora::testing::TempDir dir;
  const std::string path = dir.Path("array");
  {
    std::ofstream out(path, std::ios::binary);
    ASSERT_TRUE(array.Write(out));
  }
  std::ifstream in(path, std::ios::binary);
  // The source has to be the real path for the words to be mapped; `align` has no effect on a
  // stream that starts with the magic.
  std::optional<ShrunkDataAndReader> read = ShrunkDataAndReader::Read(in, true, path, false);
  ASSERT_TRUE(read.has_value());
  ExpectValues(*read, values);
}

TEST(ShrunkDataAndReaderTest, CopiesOutliveTheSourceAndMovesEmptyIt) {
  const std::vector<uint64_t> values = Values();
  auto source = std::make_unique<ShrunkDataAndReader>(values, 3);
  ShrunkDataAndReader copy(*source);
  ShrunkDataAndReader assigned;
  assigned = *source;
  ShrunkDataAndReader& alias = assigned;
  assigned = alias;  // self-assignment keeps the array
  // From here the copies must stand on their own: the shared words stay alive through them, and
  // their readers must not point at the freed header.
  source.reset();
  ExpectValues(copy, values);
  ExpectValues(assigned, values);
  ShrunkDataAndReader moved(std::move(copy));
  ExpectValues(moved, values);
  EXPECT_EQ(copy.Get(1), 0u);  // NOLINT(bugprone-use-after-move): the source has no reader
  ShrunkDataAndReader move_assigned;
  move_assigned = std::move(moved);
  ExpectValues(move_assigned, values);
}

TEST(ShrunkDataAndReaderTest, RefusesBadStreams) {
  const ShrunkDataAndReader array(Values(), 3);
  const std::string good = Written(array);
  {
    lexora::testing::ScopedLogCapture log;
    std::string bad = good;
    // Byte 4 is the low byte of the version, right after the 4-byte magic.
    bad[4] = 2;
    EXPECT_FALSE(ReadString(bad, false).has_value());
    ASSERT_FALSE(log.messages().empty());
    EXPECT_THAT(log.messages().back(),
                HasSubstr("ShrunkDataAndReader::Read: Incorrect file version: test"));
  }
  lexora::testing::ScopedLogCapture quiet;
  // Every truncation.
  for (size_t size = 0; size < good.size(); size += (size < 64 ? 1 : 97)) {
    // The cuts fall at each byte through the 32-byte frame and the first four data words, then
    // every 97 bytes; 97 is odd, so they are not confined to word boundaries.
    EXPECT_FALSE(ReadString(good.substr(0, size), false).has_value()) << size;
  }
  // A byte size beyond the stream, and one that is not whole words.
  for (uint64_t size : {uint64_t{1} << 40, uint64_t{12}}) {
    std::string bad = good;
    // The byte size occupies bytes 8 to 15. A size of 12 is refused because 12 % 8 is 4.
    for (int i = 0; i < 8; ++i) bad[8 + i] = static_cast<char>(size >> (8 * i));
    EXPECT_FALSE(ReadString(bad, false).has_value()) << size;
  }
  // A header whose offset base lies beyond the data.
  std::string bad = good;
  // Header word 0 starts at byte 16, so this is its top byte.
  bad[16 + 7] = 0x7f;
  EXPECT_FALSE(ReadString(bad, false).has_value());
}

}  // namespace
