/*
 * Checks the memory reader's cursor and counters, its refusal of requests that are too long, and
 * the padding arithmetic. Small literal blocks let each expected position be counted by hand.
 */
#include "nlp/approx_map/input_reader.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"

namespace nlp::approx_map {
namespace {

using ::testing::ElementsAre;

TEST(MemReaderTest, ReadsAdvancesAndCounts) {
  const std::string data = "abcdefgh";
  MemReader reader(data.data(), data.size());
  EXPECT_TRUE(reader.SupportUseDataInPlace());
  char two[2];
  ASSERT_TRUE(reader.Read(two, 2));
  EXPECT_EQ(std::string(two, 2), "ab");
  ASSERT_TRUE(reader.Advance(1));
  EXPECT_EQ(reader.GetCurrent(), data.data() + 3);
  std::string rest;
  ASSERT_TRUE(reader.ReadToString(&rest, 5));
  EXPECT_EQ(rest, "defgh");
  EXPECT_EQ(reader.GetNumLoadedBytes(), 8u);
  EXPECT_EQ(reader.GetNumAvailableBytes(), 0u);
  // A zero-length read succeeds even with the block used up.
  EXPECT_TRUE(reader.Read(two, 0));
}

TEST(MemReaderTest, ShortReadsConsumeNothing) {
  const std::string data = "abc";
  MemReader reader(data.data(), data.size());
  lexora::testing::ScopedLogCapture log;
  char buffer[8];
  // The preset text shows that a refused read leaves the output string untouched.
  std::string text = "kept";
  EXPECT_FALSE(reader.Read(buffer, 4));
  EXPECT_FALSE(reader.ReadToString(&text, 4));
  EXPECT_FALSE(reader.Advance(4));
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(reader.GetNumAvailableBytes(), 3u);
  EXPECT_EQ(reader.GetNumLoadedBytes(), 0u);
  EXPECT_EQ(reader.GetCurrent(), data.data());
  // The skip is silent.
  EXPECT_THAT(log.messages(), ElementsAre("Not enough bytes: available 3 < required 4",
                                          "Not enough bytes: 3 available < 4 required "));
}

// The stated size of 100 is ignored for a null pointer, so even a skip of one byte fails.
TEST(MemReaderTest, NullDataIsEmpty) {
  MemReader reader(nullptr, 100);
  EXPECT_EQ(reader.GetNumAvailableBytes(), 0u);
  EXPECT_TRUE(reader.Advance(0));
  EXPECT_FALSE(reader.Advance(1));
}

TEST(PaddingTest, EachItemPadsOnItsOwnSize) {
  struct Case {
    uint64_t size;
    int factor;
    uint64_t padding;
  };
  // For example, 13 bytes under factor 8 leave a remainder of 5 and need 3 more; a size of 0 needs
  // none.
  const Case cases[] = {{8, 1, 0}, {13, 1, 0}, {8, 8, 0},  {13, 8, 3}, {20, 8, 4},
                        {8, 16, 8}, {4, 8, 4}, {0, 8, 0}, {28, 8, 4}, {24, 24, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " bytes, P = " << c.factor);
    EXPECT_EQ(PaddingAfter(c.size, c.factor), c.padding);
  }
  const std::string data(10, 'x');
  MemReader reader(data.data(), data.size());
  EXPECT_TRUE(SkipPadding(&reader, 5, 8));   // skips 3
  EXPECT_FALSE(SkipPadding(&reader, 8, 16));  // 8 more than the 7 left
  // The refused skip added nothing, so the count still shows just the 3 bytes of the first one.
  EXPECT_EQ(reader.GetNumLoadedBytes(), 3u);
}

}  // namespace
}  // namespace nlp::approx_map
