/*
 * Checks the data set reader by round trip: FullContents describes a small data set, Image has the
 * writer turn it into bytes, and AlignedBuffer places those bytes at a chosen alignment for
 * DeserializeEmbeddedDataSet. Success cases read values back through the views; failure cases cut,
 * shift or patch the bytes and compare the logged messages. Several offsets are worked out by hand
 * from FullContents, so changing its strings or counts moves them. The views point into the buffer
 * and the AllocatedDataSet, so both stay in scope while results are checked. The last test needs
 * no image and searches a hand-made map.
 */
#include "i18n/cjk/ja/i18n_kestrun/tokenizer/dataset_reader.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/cjk/ja/i18n_kestrun/base/mmap.h"
#include "tools/ja_dictionary_writer/dataset_writer.h"

namespace i18n_kestrun::tokenizer {
namespace {

using ::lexora::testing::ScopedLogCapture;
using ::lexora::testing::TempDir;
using ::lexora::tools::ja::DataSetContents;
using ::lexora::tools::ja::WriteDataSetImage;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A 4-byte aligned copy of an image, optionally shifted by `offset` bytes.
class AlignedBuffer {
 public:
  // The extra word keeps the vector non-empty for an empty image and leaves room for the shift: 5
  // bytes at offset 3 need 8 bytes and get 3 words, or 12 bytes.
  explicit AlignedBuffer(const std::string& bytes, size_t offset = 0)
      : words_((bytes.size() + offset) / 4 + 1), offset_(offset), size_(bytes.size()) {
    std::memcpy(reinterpret_cast<char*>(words_.data()) + offset, bytes.data(), bytes.size());
  }
  std::string_view view() const {
    return std::string_view(reinterpret_cast<const char*>(words_.data()) + offset_, size_);
  }

 private:
  // Held as uint32_t so that the storage itself is 4-byte aligned; only offset_ then decides
  // whether the view is. The view is valid as long as this object lives.
  std::vector<uint32_t> words_;
  size_t offset_;
  size_t size_;
};

DataSetContents FullContents() {
  DataSetContents c;
  // Five bytes on purpose: with the 4-byte size the chunk ends at 9, so 3 padding bytes are needed
  // to reach 12.
  c.dictionary = "DICT5";
  c.connection_data = "CONN";
  c.pos_strings = {"名詞,一般", "助詞"};
  // 0x100 exposes a wrong byte order: stored as the bytes 01 00, it would read as 1 if the halves
  // were swapped.
  c.rule_ids = {3, 0x100};
  // The empty middle table checks that a table without ranges still takes its own slot and does
  // not shift the one after it.
  c.range_tables = {{{1, 2}, {5, 9}}, {}, {{7, 7}}};
  // The entries of this map, the euphonic rules and the digits are listed out of key order. The
  // reading test finds them by binary search, so they must be sorted by the time they reach the
  // EmbeddedMap.
  c.counter_suffix_pronunciation_types = {{"本\tほん", "b"}, {"個\tこ", "a"}};
  c.kanji_number_readings = {"いち", "に"};
  c.kanji_number_large_units = {{"万", 4}, {"億", 8}};
  c.kanji_number_small_units = {{"十", 1}};
  c.kanji_number_euphonic_rules = {{0x20001, 7}, {0x10002, 5}};
  c.kanji_number_digits = {{"二", 2}, {"一", 1}};
  c.kanji_number_counter_suffixes = {{"本", 1}};
  return c;
}

std::string Image(const DataSetContents& c) {
  // A writer error is recorded as a non-fatal failure and yields an empty string, so the calling
  // test goes on and may report further failures that follow from it.
  auto image = WriteDataSetImage(c);
  EXPECT_TRUE(image.ok()) << image.status();
  return image.ok() ? *image : std::string();
}

TEST(DataSetReaderTest, ReadsEveryChunkOfAWrittenImage) {
  const std::string image = Image(FullContents());
  // 4 + 5 + 3 padding, then the connection chunk.
  EXPECT_EQ(image.substr(0, 4), std::string("\0\0\0\5", 4));
  EXPECT_EQ(image.substr(9, 3), std::string(3, '\0'));
  EXPECT_EQ(image.substr(12, 8), std::string("\0\0\0\4CONN", 8));
  const AlignedBuffer buffer(image);
  AllocatedDataSet allocated;
  EmbeddedDataSet data;
  ASSERT_TRUE(DeserializeEmbeddedDataSet(buffer.view(), &allocated, &data));
  EXPECT_EQ(std::string(data.dictionary.data(), data.dictionary.size()), "DICT5");
  EXPECT_EQ(std::string(data.connection_data.data(), data.connection_data.size()), "CONN");
  ASSERT_EQ(data.pos_strings.size(), 2u);
  EXPECT_STREQ(data.pos_strings[1], "助詞");
  EXPECT_EQ(data.rule_id_table[0], 3);
  EXPECT_EQ(data.rule_id_table[1], 0x100);
  // The image stores a count of 2 and two ids; the 0xFFFF after them is added by the reader, so
  // code can walk the table without knowing its size.
  EXPECT_EQ(data.rule_id_table[2], 0xFFFF);
  // Three tables: two ranges, none, one; each ends with its terminator.
  ASSERT_NE(data.range_tables[0], nullptr);
  EXPECT_EQ(data.range_tables[0][1].upper, 9);
  EXPECT_EQ(data.range_tables[0][2].lower, 0xFFFF);
  EXPECT_EQ(data.range_tables[1][0].lower, 0xFFFF);
  EXPECT_EQ(data.range_tables[2][0].lower, 7);
  // The list of tables is closed by a null pointer, whereas each table is closed by a range whose
  // lower bound is 0xFFFF.
  EXPECT_EQ(data.range_tables[3], nullptr);
  auto suffix = data.counter_suffix_pronunciation_types.find("本\tほん");
  ASSERT_NE(suffix, data.counter_suffix_pronunciation_types.end());
  EXPECT_EQ(suffix->value, "b");
  EXPECT_STREQ(data.kanji_number_readings[0], "いち");
  EXPECT_EQ(data.kanji_number_large_units[1].key, "億");  // order kept as written
  EXPECT_EQ(data.kanji_number_small_units[0].value, 1);
  EXPECT_EQ(data.kanji_number_euphonic_rules.find(0x20001)->value, 7u);
  EXPECT_EQ(data.kanji_number_euphonic_rules.find(0x3), data.kanji_number_euphonic_rules.end());
  EXPECT_EQ(data.kanji_number_digits.find("一")->value, 1);
  EXPECT_EQ(data.kanji_number_counter_suffixes.size(), 1u);
  // Strings are views into the image.
  EXPECT_GE(data.pos_strings[0], buffer.view().data());
  EXPECT_LT(data.pos_strings[0], buffer.view().data() + buffer.view().size());
}

TEST(DataSetReaderTest, EmptyTablesAndAlignedDictionaries) {
  DataSetContents c;
  c.dictionary = "DICT";  // 4k bytes: no padding
  const std::string image = Image(c);
  EXPECT_EQ(image.substr(8, 4), std::string(4, '\0'));  // the connection size follows at once
  const AlignedBuffer buffer(image);
  AllocatedDataSet allocated;
  EmbeddedDataSet data;
  ASSERT_TRUE(DeserializeEmbeddedDataSet(buffer.view(), &allocated, &data));
  // An empty chunk gives a null pointer, not a pointer to a place in the image, because ArraySlice
  // drops the address when the size is 0.
  EXPECT_EQ(data.connection_data.data(), nullptr);
  EXPECT_EQ(data.pos_strings.data(), nullptr);
  // With no contents the rule ids and the range tables are still not null: each holds just its
  // terminator, so a walk over them stops at once.
  EXPECT_EQ(data.rule_id_table[0], 0xFFFF);
  EXPECT_EQ(data.range_tables[0], nullptr);
  EXPECT_THAT(allocated.range_tables, ElementsAre(nullptr));
}

TEST(DataSetReaderTest, ReadsAnImageMappedFromAFile) {
  TempDir dir;
  const std::string path = dir.WriteFile("model.data", Image(FullContents()));
  // No AlignedBuffer is used here, so the mapping itself has to meet the 4-byte alignment rule.
  // The mapping must also outlive the reads below, since the strings are views into it.
  Mmap mmap;
  ASSERT_TRUE(mmap.Open(path.c_str(), "r"));
  AllocatedDataSet allocated;
  EmbeddedDataSet data;
  ASSERT_TRUE(DeserializeEmbeddedDataSet(std::string_view(mmap.begin(), mmap.size()), &allocated,
                                         &data));
  EXPECT_STREQ(data.pos_strings[0], "名詞,一般");
}

TEST(DataSetReaderTest, RefusesTrailingBytesMisalignmentAndMissingZeroBytes) {
  const std::string image = Image(FullContents());
  {
    // Every chunk is complete here, so the read gets to the end and fails only on the one byte
    // left over.
    const AlignedBuffer buffer(image + "x");
    AllocatedDataSet allocated;
    EmbeddedDataSet data;
    ScopedLogCapture log;
    EXPECT_FALSE(DeserializeEmbeddedDataSet(buffer.view(), &allocated, &data));
    EXPECT_THAT(log.messages(), Contains("Unknown data chunk is present"));
  }
  // Each shift that is not a multiple of 4 is tried. The dictionary is the first chunk, so its
  // message follows the alignment message.
  for (size_t offset : {1, 2, 3}) {
    const AlignedBuffer buffer(image, offset);
    AllocatedDataSet allocated;
    EmbeddedDataSet data;
    ScopedLogCapture log;
    EXPECT_FALSE(DeserializeEmbeddedDataSet(buffer.view(), &allocated, &data));
    EXPECT_THAT(log.messages(), Contains("Array is not aligned at 4 byte boundary"));
    EXPECT_THAT(log.messages(), Contains("Failed to read the dictionary chunk"));
  }
  {
    // The image ends inside the last string: its zero byte is missing.
    DataSetContents c;
    c.pos_strings = {"abc"};
    std::string cut = Image(c);
    cut = cut.substr(0, 12 + 3);  // sizes of the two empty chunks, the count, "abc"
    const AlignedBuffer buffer(cut);
    AllocatedDataSet allocated;
    EmbeddedDataSet data;
    ScopedLogCapture log;
    EXPECT_FALSE(DeserializeEmbeddedDataSet(buffer.view(), &allocated, &data));
    EXPECT_THAT(log.messages(), Contains("Failed to read 0-th C-string of an array of C-strings"));
    EXPECT_THAT(log.messages(), Contains("Failed to read the POS string array chunk"));
  }
}

// Cuts at every chunk boundary and inside every chunk fail with that chunk's message.
TEST(DataSetReaderTest, TruncatedImagesFailAtTheChunkThatCannotBeRead) {
  const DataSetContents full = FullContents();
  const std::string image = Image(full);
  // Chunk starts, worked out from the contents above.
  const struct {
    size_t begin;
    const char* message;
  } chunks[] = {
      {0, "Failed to read the dictionary chunk"},
      {12, "Failed to read the connection data chunk"},
      {20, "Failed to read the POS string array chunk"},
      {20 + 4 + 14 + 7, "Failed to read rule ID table size"},
  };
  for (const auto& chunk : chunks) {
    SCOPED_TRACE(chunk.message);
    // Two bytes past the start of a chunk cuts its 4-byte size or count in half, so the chunks
    // before it read well and this one fails on its first value.
    const AlignedBuffer buffer(image.substr(0, chunk.begin + 2));
    AllocatedDataSet allocated;
    EmbeddedDataSet data;
    ScopedLogCapture log;
    EXPECT_FALSE(DeserializeEmbeddedDataSet(buffer.view(), &allocated, &data));
    EXPECT_THAT(log.messages(), Contains(chunk.message));
  }
  ScopedLogCapture log;
  // Every proper prefix must be refused, including the empty one and those that end exactly
  // between two chunks, because no chunk is optional.
  for (size_t cut = 0; cut < image.size(); ++cut) {
    SCOPED_TRACE(cut);
    const AlignedBuffer buffer(image.substr(0, cut));
    AllocatedDataSet allocated;
    EmbeddedDataSet data;
    EXPECT_FALSE(DeserializeEmbeddedDataSet(buffer.view(), &allocated, &data));
  }
}

// A cut inside the rule ids or the range tables names the element it reaches, after the
// message of the value that could not be read.
TEST(DataSetReaderTest, TruncatedTablesNameTheElementTheyReach) {
  const std::string image = Image(FullContents());
  // Rule ids at 45 (count 2, then 2 ids), table count at 53 (3), table 0 at 57 (2 ranges
  // from 61), table 1 at 69 (none), table 2 at 73 (1 range from 77).
  const struct {
    size_t cut;
    const char* primitive;
    const char* element;
  } cases[] = {
      {50, "2 bytes are expected for uint16. Actual = 1 bytes", "Failed to read rule ID (0/2)"},
      {52, "2 bytes are expected for uint16. Actual = 1 bytes", "Failed to read rule ID (1/2)"},
      {59, "4 bytes are expected for uint32. Actual = 2 bytes",
       "Failed to read POSMatcher::Range table (0/3)"},
      {71, "4 bytes are expected for uint32. Actual = 2 bytes",
       "Failed to read POSMatcher::Range table (1/3)"},
      {65, "2 bytes are expected for uint16. Actual = 0 bytes", "Failed to read lower bound (1/2)"},
      {66, "2 bytes are expected for uint16. Actual = 1 bytes", "Failed to read lower bound (1/2)"},
      {67, "2 bytes are expected for uint16. Actual = 0 bytes", "Failed to read upper bound (1/2)"},
      {79, "2 bytes are expected for uint16. Actual = 0 bytes", "Failed to read upper bound (0/1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cut);
    const AlignedBuffer buffer(image.substr(0, c.cut));
    AllocatedDataSet allocated;
    EmbeddedDataSet data;
    ScopedLogCapture log;
    EXPECT_FALSE(DeserializeEmbeddedDataSet(buffer.view(), &allocated, &data));
    // ElementsAre demands exactly these two messages in this order: the primitive logs first, then
    // the caller that knows the index. A further message from an outer level would fail the test.
    EXPECT_THAT(log.messages(), ElementsAre(c.primitive, c.element));
  }
}

TEST(DataSetReaderTest, RefusesAStoredTerminatorBound) {
  std::string image = Image(FullContents());
  // The first range's lower bound, after the rule ids and the table counts.
  const size_t lower = 20 + 4 + 14 + 7 + 4 + 4 + 4 + 4;
  // Confirms that the computed offset, 61, really holds the range {1, 2} before it is overwritten;
  // otherwise a layout change could make the test patch some other value.
  ASSERT_EQ(image.substr(lower, 4), std::string("\0\1\0\2", 4));
  // Both bytes are set, making the bound 0xFFFF. A walk over table 0 would take it for the end and
  // miss the range {5, 9} after it, so the reader has to refuse it.
  image[lower] = '\xFF';
  image[lower + 1] = '\xFF';
  const AlignedBuffer buffer(image);
  AllocatedDataSet allocated;
  EmbeddedDataSet data;
  ScopedLogCapture log;
  EXPECT_FALSE(DeserializeEmbeddedDataSet(buffer.view(), &allocated, &data));
  EXPECT_THAT(log.messages(), Contains(HasSubstr("holds the terminator value 0xFFFF")));
}

TEST(EmbeddedMapTest, LongestPrefixMatch) {
  using Map = EmbeddedMap<std::string_view, uint16_t>;
  // The search needs entries in unsigned byte order, so the key starting with 0xE4 comes after the
  // ASCII ones.
  const std::vector<KeyAndValue<std::string_view, uint16_t>> entries = {
      {"AB", 1}, {"ABCD", 2}, {"B", 3}, {"\xE4\xB8\x80", 4}};
  const Map map(entries.data(), entries.data() + entries.size());
  const struct {
    std::string_view text;
    int value;  // -1: no match
  } cases[] = {
      {"ABCDE", 2}, {"ABCD", 2}, {"AB", 1}, {"ABX", 1}, {"ABCX", -1}, {"A", -1},
      {"BZ", 3},    {"C", -1},   {"", -1},  {"\xE4\xB8\x80\xE4", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto* found = map.LongestPrefixMatch(c.text);
    if (c.value < 0) {
      EXPECT_EQ(found, map.end());
    } else {
      ASSERT_NE(found, map.end());
      EXPECT_EQ(found->value, c.value);
    }
  }
  // A default map has null bounds, and the search must return before it looks at a first entry.
  EXPECT_EQ(Map().LongestPrefixMatch("AB"), Map().end());
}

}  // namespace
}  // namespace i18n_kestrun::tokenizer
