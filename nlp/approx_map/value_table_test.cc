/*
 * Checks that value tables, which number a set of integers in increasing order, survive the trip
 * between their byte layout and memory. Blocks are built number by number, loaded through one
 * helper, queried in both directions and saved again to be compared with the input. Type 1 blocks
 * list every value, while type 2 blocks give a count and a smallest value for an unbroken run.
 * Broken blocks must yield null and log the right messages. The last test fills tables from values
 * instead of bytes and checks what they write.
 */
#include "nlp/approx_map/value_table.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"
#include "tools/approx_map_writer/approx_map_writer.h"

namespace nlp {
namespace {

using approx_map::MemReader;
using lexora::approx_writer::U32;
using lexora::approx_writer::U64;
using ::testing::Contains;

// The reader works on the caller's bytes, which are often a temporary that is gone by the next
// statement. The tests query the table after that, so a table pointing into those bytes would
// dangle.
template <typename T>
std::unique_ptr<ValueTable<T>> Load(const std::string& bytes, int padding_factor,
                                    uint64_t* consumed = nullptr) {
  MemReader reader(bytes.data(), bytes.size());
  std::unique_ptr<ValueTable<T>> table(ValueTable<T>::LoadValueTable(&reader, padding_factor));
  // Set even when loading failed and the table is null; the count is taken before the reader goes
  // out of scope.
  if (consumed != nullptr) *consumed = reader.GetNumLoadedBytes();
  return table;
}

// The bytes are spelled out here rather than built with U32 and U64, which pins the little-endian
// layout independently of those helpers: f9 followed by seven ff is -7 in two's complement.
TEST(ValueTableTest, ExplicitBlockWithPadding) {
  // Type 1, one value (-7): 20 bytes of data, then 4 bytes of padding under P = 8.
  const std::string block = std::string("\x01\0\0\0", 4) + std::string("\x01\0\0\0\0\0\0\0", 8) +
                            std::string("\xf9\xff\xff\xff\xff\xff\xff\xff", 8);
  uint64_t consumed = 0;
  // The trailing "next" stands for whatever follows the table in a larger stream. 4 + 8 + 8 = 20
  // bytes round up to 24 under a factor of 8, so the reader must stop right before it.
  auto table = Load<int64_t>(block + std::string(4, '\0') + "next", 8, &consumed);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(consumed, 24u);
  EXPECT_EQ(table->GetType(), 1);
  EXPECT_EQ(table->num_values(), 1u);
  int64_t value = 0;
  EXPECT_TRUE(table->CodeToValue(0, &value));
  EXPECT_EQ(value, -7);
  EXPECT_FALSE(table->CodeToValue(1, &value));
  // Starts at a value that is no valid code, so the 0 expected below proves that the lookup wrote
  // it.
  uint64_t code = 9;
  EXPECT_TRUE(table->ValueToCode(-7, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_FALSE(table->ValueToCode(7, &code));
  EXPECT_EQ(table->memory_size_in_bytes(), 8u);
  std::string saved;
  ASSERT_TRUE(table->Save(&saved));
  // Save writes the 20 bytes of the block without padding; a caller that needs alignment has to
  // add it.
  EXPECT_EQ(saved, block);
  // P = 1: no padding.
  ASSERT_NE(Load<int64_t>(block, 1, &consumed), nullptr);
  EXPECT_EQ(consumed, 20u);
  // P = 8 without the padding bytes: the skip runs past the end.
  EXPECT_EQ(Load<int64_t>(block, 8), nullptr);
}

// Every stored value reads back as its place and every other value is absent: before the
// first, between neighbours, after the last, and across the sign of either type.
template <typename T>
void ExpectCodesArePlaces(const std::vector<T>& values, const std::vector<T>& absent) {
  std::string block = U32(1) + U64(values.size());
  // The cast keeps the bit pattern, so negative values of a signed table are written in two's
  // complement.
  for (const T v : values) block += U64(static_cast<uint64_t>(v));
  auto table = Load<T>(block, 1);
  ASSERT_NE(table, nullptr);
  for (size_t i = 0; i < values.size(); ++i) {
    uint64_t code = 99;
    EXPECT_TRUE(table->ValueToCode(values[i], &code)) << values[i];
    EXPECT_EQ(code, i) << values[i];
  }
  for (const T v : absent) {
    // No list here has anywhere near 99 values, so 99 can't be mistaken for a real code.
    uint64_t code = 99;
    EXPECT_FALSE(table->ValueToCode(v, &code)) << v;
    // A failed lookup must leave the output argument as it was.
    EXPECT_EQ(code, 99u) << v;
  }
}

TEST(ValueTableTest, ExplicitCodesAreThePlacesOfTheValues) {
  // Compared as unsigned numbers, INT64_MIN and the other negatives would sort after 1000, and the
  // block would be refused as not increasing.
  ExpectCodesArePlaces<int64_t>({INT64_MIN, -9, -2, 0, 5, 6, 1000, INT64_MAX},
                                {INT64_MIN + 1, -10, -3, -1, 1, 7, 999, 1001, INT64_MAX - 1});
  // The reverse case: 2^63 and UINT64_MAX would be negative if compared as signed.
  ExpectCodesArePlaces<uint64_t>({0, 3, 1u << 31, uint64_t{1} << 63, UINT64_MAX},
                                 {1, 2, 4, (uint64_t{1} << 63) - 1, (uint64_t{1} << 63) + 1,
                                  UINT64_MAX - 1});
  // With one value the search starts on its last remaining candidate, and both extremes must still
  // miss.
  ExpectCodesArePlaces<int64_t>({42}, {41, 43, INT64_MIN, INT64_MAX});
}

TEST(ValueTableTest, ImplicitBlock) {
  // Three values from 10 on, that is 10, 11 and 12, with none of them stored. The block is 20
  // bytes long, hence the four bytes of padding added below.
  const std::string block = U32(2) + U64(3) + U64(10);
  uint64_t consumed = 0;
  auto table = Load<uint64_t>(block + std::string(4, '\0'), 8, &consumed);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(consumed, 24u);
  EXPECT_EQ(table->GetType(), 2);
  for (uint64_t code = 0; code < 3; ++code) {
    uint64_t value = 0;
    EXPECT_TRUE(table->CodeToValue(code, &value));
    EXPECT_EQ(value, 10 + code);
  }
  uint64_t value = 99;
  EXPECT_FALSE(table->CodeToValue(3, &value));
  EXPECT_EQ(value, 99u);
  uint64_t code = 0;
  // The code is the distance from the smallest value: 12 - 10 = 2.
  EXPECT_TRUE(table->ValueToCode(12, &code));
  EXPECT_EQ(code, 2u);
  // Just below the run: 9 - 10 wraps to a huge number in unsigned arithmetic and must not pass as
  // a code. 13 lies just above it, at distance 3, which equals the count.
  EXPECT_FALSE(table->ValueToCode(9, &code));
  EXPECT_FALSE(table->ValueToCode(13, &code));
  // Less than the 24 bytes that three stored values would take.
  EXPECT_EQ(table->memory_size_in_bytes(), 16u);
  std::string saved;
  ASSERT_TRUE(table->Save(&saved));
  EXPECT_EQ(saved, block);
  // Signed values compare as signed.
  auto signed_table = Load<int64_t>(U32(2) + U64(3) + U64(static_cast<uint64_t>(-1)), 1);
  ASSERT_NE(signed_table, nullptr);
  int64_t v = 0;
  EXPECT_TRUE(signed_table->ValueToCode(1, &code));
  EXPECT_EQ(code, 2u);
  EXPECT_TRUE(signed_table->CodeToValue(0, &v));
  EXPECT_EQ(v, -1);
}

TEST(ValueTableTest, MalformedBlocks) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // Each case breaks one field, in the order the fields are read. In "huge count", 2^61 values of
  // 8 bytes make 2^64 bytes, which wraps to 0 in 64 bits, so a plain product compared with the
  // bytes left would let it through.
  const Case cases[] = {
      {"no type", std::string("\x01\0", 2), "Failed to read value_table_type."},
      {"unknown type", U32(3) + U64(1) + U64(0), "Unrecognized ValueTable implementation in file: 3"},
      {"no count", U32(1) + U32(0), "Failed to read num_values."},
      {"zero count", U32(1) + U64(0), "Wrong number of values."},
      {"negative count", U32(1) + U64(static_cast<uint64_t>(-2)), "Wrong number of values."},
      {"repeated value", U32(1) + U64(2) + U64(5) + U64(5), "Values should be increasing."},
      {"decreasing", U32(1) + U64(2) + U64(6) + U64(5), "Values should be increasing."},
      {"short values", U32(1) + U64(2) + U64(5), "Failed to read value."},
      // A count far beyond the bytes left fails before anything is allocated.
      {"huge count", U32(1) + U64(uint64_t{1} << 61) + U64(5), "Failed to read value."},
      {"implicit no count", U32(2), "Failed to read number of values."},
      {"implicit zero", U32(2) + U64(0) + U64(1), "No values stored."},
      {"implicit no min", U32(2) + U64(4) + U32(1), "Failed to read min value."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case keeps messages of earlier cases from satisfying the checks.
    lexora::testing::ScopedLogCapture log;
    EXPECT_EQ(Load<uint64_t>(c.bytes, 1), nullptr);
    EXPECT_THAT(log.messages(), Contains(c.message));
    // Failures are logged twice, once for the detail and once for the stage. The stage depends on
    // whether a known type was read; the size test matters for "no type", whose first byte is 1
    // although the type is cut short.
    const bool type_known = c.bytes.size() >= 4 && (c.bytes[0] == 1 || c.bytes[0] == 2);
    EXPECT_THAT(log.messages(), Contains(type_known ? "Failed to load data in ValueTable."
                                                    : "Failed to initialize ValueTable."));
  }
}

TEST(ValueTableTest, EncodeAndSave) {
  ExplicitValueTable<int64_t> table;
  std::string out;
  {
    lexora::testing::ScopedLogCapture log;
    EXPECT_FALSE(table.Save(&out));
    // The table is still empty here, yet the message is about the string, so the null test has to
    // come before the test for values.
    EXPECT_FALSE(table.Save(nullptr));
    EXPECT_THAT(log.messages(), ::testing::ElementsAre("No values stored.", "String uninitialized."));
  }
  // The values are given out of order and numbered by size: -4, 7, 30 get codes 0, 1, 2.
  ASSERT_TRUE(table.EncodeValues({{30, 0}, {-4, 0}, {7, 0}}));
  uint64_t code = 0;
  EXPECT_TRUE(table.ValueToCode(-4, &code));
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(table.ValueToCode(30, &code));
  EXPECT_EQ(code, 2u);
  // A filled table refuses a second encoding and keeps its first values, as the saved bytes show.
  EXPECT_FALSE(table.EncodeValues({{1, 0}}));
  ASSERT_TRUE(table.Save(&out));
  EXPECT_EQ(out, U32(1) + U64(3) + U64(static_cast<uint64_t>(-4)) + U64(7) + U64(30));

  ImplicitValueTable<uint64_t> implicit;
  // Two values define the whole run between them: 15 - 12 + 1 = 4, so 13 and 14 become values too.
  ASSERT_TRUE(implicit.EncodeValues({{12, 0}, {15, 0}}));
  EXPECT_EQ(implicit.num_values(), 4u);
  std::string implicit_out;
  ASSERT_TRUE(implicit.Save(&implicit_out));
  EXPECT_EQ(implicit_out, U32(2) + U64(4) + U64(12));
}

}  // namespace
}  // namespace nlp
