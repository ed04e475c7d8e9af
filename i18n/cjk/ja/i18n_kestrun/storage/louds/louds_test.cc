/*
 * Checks the succinct storage layer from the bottom up: the bit index, the trie, then the record
 * array. Expected values come from plain counting, from an image worked out by hand, and from
 * round trips through the builders that write these formats. Damaged headers must be refused with
 * a log message that names the failed condition. The structures read their images in place, so the
 * bytes have to stay alive while a test queries them.
 */
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/cjk/ja/i18n_kestrun/storage/louds/bit_vector_based_array.h"
#include "i18n/cjk/ja/i18n_kestrun/storage/louds/louds_trie.h"
#include "i18n/cjk/ja/i18n_kestrun/storage/louds/simple_succinct_bit_vector_index.h"
#include "tools/ja_dictionary_writer/louds_trie_builder.h"

namespace i18n_kestrun::storage::louds {
namespace {

using ::lexora::testing::ScopedLogCapture;
using ::lexora::tools::ja::AppendInt32LE;
using ::lexora::tools::ja::BitStream;
using ::lexora::tools::ja::BitVectorBasedArrayBuilder;
using ::lexora::tools::ja::LoudsTrieBuilder;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

// The pointer borrows the string's bytes and is valid until the string changes or dies.
const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// The trie over {a, ab, b}, worked out by hand: nodes root 1, a 2, b 3, ab 4; LOUDS bits
// 10 110 10 0 0; terminal bits of nodes 2, 3 and 4.
const std::string kTrieABImage(
    "\x04\x00\x00\x00" "\x04\x00\x00\x00" "\x08\x00\x00\x00" "\x04\x00\x00\x00"
    "\x2D\x00\x00\x00" "\x0E\x00\x00\x00" "\x00" "abb",
    28);

// Keeps running counts of ones and zeros and compares rank and select with them at each bit. The
// answers must not depend on the chunk size or on the size of the lookup tables.
TEST(SimpleSuccinctBitVectorIndexTest, RankAndSelectAgreeWithCounting) {
  std::mt19937 rng(42);
  std::string bits(4 * 101, '\0');
  // The AND of two random values leaves about one bit in four set, so zeros and ones are spread
  // unevenly.
  for (char& c : bits) c = static_cast<char>(rng() & rng());  // sparse ones
  for (const auto& [chunk, lookup] : std::vector<std::pair<int, size_t>>{{32, 0}, {32, 7}, {4, 0}, {4, 100}}) {
    SCOPED_TRACE(::testing::Message() << "chunk " << chunk << " lookup " << lookup);
    SimpleSuccinctBitVectorIndex index(chunk);
    ASSERT_TRUE(index.Init(Bytes(bits), static_cast<int>(bits.size()), lookup, lookup));
    int ones = 0, zeros = 0;
    for (int i = 0; i < index.bits(); ++i) {
      // Rank1 leaves out the bit at its own position, so it is compared before the count goes up.
      // Select counts from 1, hence the increment before the call below.
      ASSERT_EQ(index.Rank1(i), ones) << i;
      if (index.Get(i)) {
        ASSERT_EQ(index.Select1(++ones), i);
      } else {
        ASSERT_EQ(index.Select0(++zeros), i);
      }
    }
    EXPECT_EQ(index.Rank1(index.bits()), ones);
    EXPECT_EQ(index.GetNum1Bits(), ones);
    EXPECT_EQ(index.GetNum0Bits(), zeros);
    // Past the last bit of its kind.
    EXPECT_EQ(index.Select1(ones + 1), index.bits());
    // Ordinal 0 names no bit and gives the same end value as an ordinal that is too large.
    EXPECT_EQ(index.Select0(0), index.bits());
  }
}

TEST(SimpleSuccinctBitVectorIndexTest, RefusesALengthThatIsNotWholeWords) {
  const std::string bits(6, '\xFF');
  SimpleSuccinctBitVectorIndex index;
  ScopedLogCapture log;
  // Six bytes are one and a half 32-bit words.
  EXPECT_FALSE(index.Init(Bytes(bits), 6, 0, 0));
  EXPECT_THAT(log.messages(), Contains(HasSubstr("chunk_length + 1 == index->size()")));
}

TEST(LoudsTrieTest, HandWrittenTrieOverAAbB) {
  LoudsTrie trie;
  // The 28 bytes are a 16-byte header, 4 bytes of LOUDS bits, 4 of terminal bits and 4 labels. The
  // first label belongs to the root and is a zero byte that no search compares.
  ASSERT_TRUE(trie.Open(Bytes(kTrieABImage), kTrieABImage.size()));
  // Ids follow breadth-first node order, so b comes before the deeper ab.
  EXPECT_EQ(trie.ExactSearch("a"), 0);
  EXPECT_EQ(trie.ExactSearch("b"), 1);
  EXPECT_EQ(trie.ExactSearch("ab"), 2);
  // The root's terminal bit is 0, so the empty key is not found although its node exists.
  EXPECT_EQ(trie.ExactSearch(""), -1);
  EXPECT_EQ(trie.ExactSearch("ba"), -1);
  EXPECT_EQ(trie.ExactSearch("abc"), -1);
  char buffer[LoudsTrie::kMaxDepth + 1];
  EXPECT_EQ(trie.RestoreKeyString(2, buffer), "ab");
  EXPECT_EQ(trie.RestoreKeyString(1, buffer), "b");
  // The ids run from 0 to 2; one past the end and a negative id both give an empty view.
  EXPECT_EQ(trie.RestoreKeyString(3, buffer), "");
  EXPECT_EQ(trie.RestoreKeyString(-1, buffer), "");

  // b has no children: its first child lands on a 0 bit.
  LoudsTrie::Node node;
  ASSERT_TRUE(trie.MoveToChildByLabel('b', &node));
  EXPECT_FALSE(trie.MoveToChildByLabel('a', &node));

  std::vector<std::pair<std::string, int>> found;
  auto collect = [&found](std::string_view key, int id) {
    found.emplace_back(std::string(key), id);
    return true;
  };
  trie.PrefixSearch("abc", collect);
  // The walk stops at c, which has no edge, after reporting the two keys on the way, shortest
  // first.
  EXPECT_THAT(found, ElementsAre(Pair("a", 0), Pair("ab", 2)));
  found.clear();
  trie.PredictiveSearch("", collect);
  // Depth-first order puts ab before b, so the ids do not come out ascending.
  EXPECT_THAT(found, ElementsAre(Pair("a", 0), Pair("ab", 2), Pair("b", 1)));
  found.clear();
  trie.PredictiveSearch("a", [&found](std::string_view key, int id) {
    found.emplace_back(std::string(key), id);
    return false;  // the first one only
  });
  EXPECT_THAT(found, ElementsAre(Pair("a", 0)));
}

TEST(LoudsTrieTest, WriterProducesTheHandWrittenImage) {
  LoudsTrieBuilder builder;
  // The keys are added out of order and b twice, yet the image must equal the hand-written one
  // byte for byte.
  for (const char* key : {"b", "ab", "a", "b"}) builder.Add(key);
  ASSERT_TRUE(builder.Build().ok());
  EXPECT_EQ(builder.image(), kTrieABImage);
  EXPECT_EQ(builder.GetId("ab"), 2);
  EXPECT_EQ(builder.GetId("c"), -1);
}

TEST(LoudsTrieTest, TrieOfTheEmptyKey) {
  LoudsTrieBuilder builder;
  builder.Add("");
  ASSERT_TRUE(builder.Build().ok());
  // LOUDS bits 1, 0, 0; terminal bit 0.
  EXPECT_EQ(builder.image().substr(16, 8), std::string("\x01\x00\x00\x00\x01\x00\x00\x00", 8));
  LoudsTrie trie;
  ASSERT_TRUE(trie.Open(Bytes(builder.image()), builder.image().size()));
  EXPECT_EQ(trie.ExactSearch(""), 0);
  EXPECT_EQ(trie.ExactSearch("a"), -1);
}

TEST(LoudsTrieTest, ManyKeysRoundTripThroughTheWriter) {
  std::vector<std::string> keys;
  std::mt19937 rng(7);
  for (int i = 0; i < 2000; ++i) {
    std::string key;
    // Keys have 1 to 6 bytes, and about one byte in five has its high bit set, so labels outside
    // ASCII are compared and restored too. Just eight one-byte keys are possible, so repeated keys
    // are to be expected, and they must share an id.
    for (int n = 1 + static_cast<int>(rng() % 6); n > 0; --n) key.push_back(static_cast<char>('a' + rng() % 4) | (rng() % 5 == 0 ? 0x80 : 0));
    keys.push_back(key);
  }
  // A key of exactly kMaxDepth bytes fills the whole buffer and must still be restored.
  keys.push_back(std::string(256, 'z'));
  LoudsTrieBuilder builder;
  for (const std::string& key : keys) builder.Add(key);
  ASSERT_TRUE(builder.Build().ok());
  LoudsTrie trie;
  ASSERT_TRUE(trie.Open(Bytes(builder.image()), builder.image().size()));
  char buffer[LoudsTrie::kMaxDepth + 1];
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const int id = trie.ExactSearch(key);
    ASSERT_EQ(id, builder.GetId(key));
    EXPECT_EQ(trie.RestoreKeyString(id, buffer), key);
  }
}

TEST(LoudsTrieTest, RefusesBadHeadersAndImagesThatDoNotFit) {
  // Overwrites one 32-bit header field of the good image, so that each case built with it fails
  // for a single reason.
  auto with_int = [](int offset, int value) {
    std::string image = kTrieABImage;
    std::string bytes;
    AppendInt32LE(value, &bytes);
    image.replace(static_cast<size_t>(offset), 4, bytes);
    return image;
  };
  // The order of the checks matters for the expected messages. A label size of 3 still fits in the
  // image, so that case gets as far as the node count, where 4 nodes need 4 labels. Cutting the
  // image to 27 bytes takes away the last label and fails the size check instead.
  const struct {
    std::string image;
    std::string condition;
  } cases[] = {
      {with_int(8, 7), "num_character_bits == 8"},
      {with_int(12, 0), "edge_character_size > 0"},
      {with_int(0, 400), "16 + louds_size + terminal_size + edge_character_size <= image_size"},
      {kTrieABImage.substr(0, 27), "16 + louds_size + terminal_size + edge_character_size <= image_size"},
      {with_int(12, 3), "num_nodes <= edge_character_size"},
      {kTrieABImage.substr(0, 10), "image_size >= 16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.condition);
    ScopedLogCapture log;
    LoudsTrie trie;
    EXPECT_FALSE(trie.Open(Bytes(c.image), c.image.size()));
    EXPECT_THAT(log.messages(), Contains(HasSubstr(c.condition)));
    // A refused trie stays closed, and a search in it finds nothing.
    EXPECT_EQ(trie.ExactSearch("a"), -1);
  }
}

// A chain of 300 nodes, one label each: deeper than any key may be.
TEST(LoudsTrieTest, RestoringAKeyDeeperThan256BytesGivesNothing) {
  constexpr int kDepth = 300;
  BitStream louds, terminal;
  // These two bits stand for the root itself. Each turn of the loop then gives one node a single
  // child, and the last node gets a lone 0 for having none.
  louds.PushBit(true);
  louds.PushBit(false);
  std::string labels(1, '\0');
  for (int i = 0; i < kDepth; ++i) {
    louds.PushBit(true);
    louds.PushBit(false);
    terminal.PushBit(false);
    labels.push_back('x');
  }
  louds.PushBit(false);
  // Just the deepest node, number 301, ends a key, so that key has id 0.
  terminal.PushBit(true);
  std::string image;
  const std::string louds_bytes = louds.Finish(), terminal_bytes = terminal.Finish();
  AppendInt32LE(static_cast<int>(louds_bytes.size()), &image);
  AppendInt32LE(static_cast<int>(terminal_bytes.size()), &image);
  AppendInt32LE(8, &image);
  AppendInt32LE(static_cast<int>(labels.size()), &image);
  image += louds_bytes + terminal_bytes + labels;

  LoudsTrie trie;
  ASSERT_TRUE(trie.Open(Bytes(image), image.size()));
  // Searching needs no key buffer, so depth does not limit it; restoring the same key runs out of
  // room after 256 labels.
  ASSERT_EQ(trie.ExactSearch(std::string(kDepth, 'x')), 0);
  char buffer[LoudsTrie::kMaxDepth + 1];
  ScopedLogCapture log;
  EXPECT_EQ(trie.RestoreKeyString(0, buffer), "");
  EXPECT_THAT(log.messages(), Contains(HasSubstr("deeper than 256")));
}

TEST(BitVectorBasedArrayTest, FixedAndVariableRecords) {
  BitVectorBasedArrayBuilder fixed;
  // With step 0 the records are all 3 bytes long, and their index bits are all 0.
  fixed.SetSize(3, 0);
  for (const char* record : {"abc", "def", "ghi", "jkl"}) fixed.Add(record);
  ASSERT_TRUE(fixed.Build().ok());
  BitVectorBasedArray array;
  ASSERT_TRUE(array.Open(Bytes(fixed.image()), fixed.image().size()));
  const char* base = nullptr;
  for (int i = 0; i < 4; ++i) {
    int length = 0;
    const char* record = array.Get(i, &length);
    ASSERT_NE(record, nullptr);
    if (i == 0) base = record;
    EXPECT_EQ(record - base, 3 * i);
    EXPECT_EQ(length, 3);
  }
  // A value other than 0 shows that Get resets the length when it fails.
  int length = 7;
  // Padding zeros look like records; they lie past the data.
  ScopedLogCapture log;
  // Record 4 would cover bytes 12 to 14, but the data ends after 12 bytes.
  EXPECT_EQ(array.Get(4, &length), nullptr);
  EXPECT_EQ(length, 0);

  BitVectorBasedArrayBuilder variable;
  variable.SetSize(1, 2);
  const std::vector<std::string> records = {"a", "bcd", "e", "fghij"};
  for (const std::string& r : records) variable.Add(r);
  ASSERT_TRUE(variable.Build().ok());
  // Lengths 1 + 2k: bits 0, 0 1, 0, 0 1 1.
  EXPECT_EQ(variable.image().substr(16, 1), "\x64");
  // The same array is opened again; Open drops the earlier image first.
  ASSERT_TRUE(array.Open(Bytes(variable.image()), variable.image().size()));
  for (int i = 0; i < 4; ++i) {
    // For record 1 the 0 is at bit 1 with a single 1 after it, so it starts at byte 1 and has 1 +
    // 2 = 3 bytes: bcd.
    const char* record = array.Get(i, &length);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::string(record, static_cast<size_t>(length)), records[static_cast<size_t>(i)]);
  }
  EXPECT_EQ(array.Get(-1, &length), nullptr);
}

TEST(BitVectorBasedArrayTest, RefusesABadHeader) {
  BitVectorBasedArrayBuilder builder;
  builder.Add("x");
  ASSERT_TRUE(builder.Build().ok());
  std::string reserved = builder.image();
  reserved[12] = 1;
  std::string too_long = builder.image();
  too_long[0] = 40;
  // The three images fail on the reserved word, on index bits longer than the image, and on an
  // incomplete header.
  for (const std::string& image : {reserved, too_long, builder.image().substr(0, 8)}) {
    ScopedLogCapture log;
    BitVectorBasedArray array;
    EXPECT_FALSE(array.Open(Bytes(image), image.size()));
    EXPECT_THAT(log.messages(), Contains(HasSubstr("Check failed")));
  }
}

}  // namespace
}  // namespace i18n_kestrun::storage::louds
