/*
 * Reads matrices through Connector and compares every cost with the one that went in. The images
 * come either from bytes laid out by hand, which pin the format, or from WriteConnectorImage,
 * which allows larger and random matrices. Small caches force evictions, so a stale or mixed-up
 * entry would show as a wrong cost. Damaged copies of the hand-written image check that each kind
 * of fault gives a null connector and its own log message.
 */
#include "i18n/cjk/ja/i18n_kestrun/converter/connector.h"

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tools/ja_dictionary_writer/connector_writer.h"

namespace i18n_kestrun {
namespace {

using ::lexora::testing::ScopedLogCapture;
using ::testing::Contains;
using ::testing::HasSubstr;

// Holds image bytes at a 4-byte aligned address, as a mapped file would.
class AlignedImage {
 public:
  // Dividing and adding one gives more room than the bytes need, and at least one word even for an
  // empty string: 56 bytes get 15 words, 55 get 14.
  explicit AlignedImage(const std::string& bytes)
      : words_(bytes.size() / 4 + 1), size_(bytes.size()) {
    std::memcpy(words_.data(), bytes.data(), bytes.size());
  }
  // The connector keeps pointers into this buffer, so the image is declared before the connector
  // in each test and destroyed after it.
  const char* data() const { return reinterpret_cast<const char*>(words_.data()); }
  size_t size() const { return size_; }

 private:
  std::vector<uint32_t> words_;
  size_t size_;
};

// n = 3 at resolution 1, written by hand: defaults 5, 6, 7; row 0 stores nothing, row 1
// stores 255 at column 2, row 2 stores 9 and 8 at columns 1 and 2.
std::string HandWrittenImage() {
  const unsigned char bytes[] = {
      0xAB, 0xCD, 1, 0, 3, 0, 3, 0,  // magic, resolution, rows, columns
      5,    0,    6, 0, 7, 0, 0, 0,  // defaults and the padding of odd n
      0,    0,    0, 0, 0, 0, 0, 0,  // row 0: C = V = 0, chunk bits
      4,    0,    4, 0, 1, 0, 0, 0, 0x04, 0, 0, 0, 0xFF, 0, 0, 0,  // row 1
      4,    0,    4, 0, 1, 0, 0, 0, 0x06, 0, 0, 0, 9,    0, 8, 0,  // row 2
  };
  // The length is passed because the image is full of zero bytes, at which a plain C string would
  // end.
  return std::string(reinterpret_cast<const char*>(bytes), sizeof(bytes));
}

TEST(ConnectorTest, ReadsTheHandWrittenOddSizedMatrix) {
  const AlignedImage image(HandWrittenImage());
  auto connector = Connector::Create(image.data(), image.size(), 4);
  ASSERT_NE(connector, nullptr);
  EXPECT_EQ(connector->GetResolution(), 1);
  EXPECT_EQ(connector->size(), 3);
  // Row 0 is all default; rows 1 and 2 differ from their defaults 6 and 7 only where a value is
  // stored.
  const int expected[3][3] = {{5, 5, 5}, {6, 6, 255}, {7, 9, 8}};
  for (uint16_t r = 0; r < 3; ++r) {
    // Nine pairs go through four slots, so some of them have to replace others.
    for (uint16_t l = 0; l < 3; ++l) {
      SCOPED_TRACE(::testing::Message() << r << "," << l);
      EXPECT_EQ(connector->LookupCost(r, l), expected[r][l]);
      EXPECT_EQ(connector->GetTransitionCost(r, l), expected[r][l]);
    }
  }
  // The writer lays the same matrix out byte for byte.
  auto written = lexora::tools::ja::WriteConnectorImage({{5, 5, 5}, {6, 6, 255}, {7, 9, 8}});
  ASSERT_TRUE(written.ok()) << written.status();
  EXPECT_EQ(*written, HandWrittenImage());
}

TEST(ConnectorTest, IdsOutsideTheMatrixAreRefusedNotRead) {
  const AlignedImage image(HandWrittenImage());
  auto connector = Connector::Create(image.data(), image.size(), 4);
  ASSERT_NE(connector, nullptr);
  // The ids run from 0 to 2, so 3 is the first one outside, tried once as row and once as column.
  EXPECT_EQ(connector->GetTransitionCost(3, 0), Connector::kInvalidCost);
  EXPECT_EQ(connector->GetTransitionCost(0, 3), Connector::kInvalidCost);
  EXPECT_EQ(connector->LookupCost(0xFFFF, 0xFFFF), Connector::kInvalidCost);
}

TEST(ConnectorTest, OneByteValuesAtAResolution) {
  // Resolution 10: stored bytes are tenths; 30000 * 10 is the byte 255.
  // 255 * 10 is no byte value: the byte 255 stands for 30000.
  auto written = lexora::tools::ja::WriteConnectorImage(
      {{0, 0, 40, 2550}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 10);
  EXPECT_FALSE(written.ok());
  written = lexora::tools::ja::WriteConnectorImage(
      {{0, 0, 40, 2541}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 10);
  // 2541 is not a multiple of the resolution and is refused; 2530 below is accepted and stored as
  // 253.
  EXPECT_FALSE(written.ok());
  written = lexora::tools::ja::WriteConnectorImage(
      {{0, 0, 40, 2530}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 10);
  ASSERT_TRUE(written.ok()) << written.status();
  std::string bytes = *written;
  // Row 0's values: bytes 4 and 253; make the second 255 by hand.
  const size_t row0_values = 8 + 2 * 4 + 4 + 4 + 4;
  // These two make sure the offset is right before a byte is changed by hand.
  ASSERT_EQ(static_cast<uint8_t>(bytes[row0_values]), 4);
  ASSERT_EQ(static_cast<uint8_t>(bytes[row0_values + 1]), 253);
  bytes[row0_values + 1] = static_cast<char>(255);
  const AlignedImage image(bytes);
  auto connector = Connector::Create(image.data(), image.size(), 8);
  ASSERT_NE(connector, nullptr);
  EXPECT_EQ(connector->LookupCost(0, 2), 40);
  // The patched byte 255 reads as 30000 and is then multiplied by the resolution 10.
  EXPECT_EQ(connector->LookupCost(0, 3), 300000);
  EXPECT_EQ(connector->LookupCost(0, 0), 0);
  EXPECT_EQ(connector->LookupCost(3, 3), 0);
}

TEST(ConnectorTest, WrittenMatricesReadBackThroughASmallCache) {
  std::mt19937 rng(7);
  // The sizes cross the format's boundaries: 9 needs a second chunk, 257 a second word of chunk
  // bits, and the odd ones a padding word after the default costs.
  for (int n : {1, 2, 9, 31, 257, 300}) {
    SCOPED_TRACE(n);
    std::vector<std::vector<int>> costs(n, std::vector<int>(n));
    for (auto& row : costs) {
      const int common = static_cast<int>(rng() % 3000);
      // About three cells in four share the row's common cost, which gives each larger row both
      // repeated and scattered values.
      for (int& c : row) c = rng() % 4 == 0 ? static_cast<int>(rng() % 20000) : common;
    }
    auto written = lexora::tools::ja::WriteConnectorImage(costs);
    ASSERT_TRUE(written.ok()) << written.status();
    const AlignedImage image(*written);
    // Two slots only: pairs keep evicting each other and must still cost what they cost.
    auto connector = Connector::Create(image.data(), image.size(), 2);
    ASSERT_NE(connector, nullptr);
    // The second pass starts with the entries that the first one left behind.
    for (int pass = 0; pass < 2; ++pass) {
      for (int r = 0; r < n; ++r) {
        for (int l = 0; l < n; ++l) {
          ASSERT_EQ(
              connector->GetTransitionCost(static_cast<uint16_t>(r), static_cast<uint16_t>(l)),
              costs[r][l])
              << r << "," << l;
        }
      }
    }
  }
}

TEST(ConnectorTest, ConcurrentCallersShareTheCache) {
  std::vector<std::vector<int>> costs(20, std::vector<int>(20));
  // Since l stays below 100, every pair has its own cost, and an answer that belongs to another
  // pair is seen as wrong.
  for (int r = 0; r < 20; ++r) {
    for (int l = 0; l < 20; ++l) costs[r][l] = r * 100 + l;
  }
  auto written = lexora::tools::ja::WriteConnectorImage(costs);
  ASSERT_TRUE(written.ok());
  const AlignedImage image(*written);
  auto connector = Connector::Create(image.data(), image.size(), 16);
  ASSERT_NE(connector, nullptr);
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        // Each thread cycles through 20 pairs, and t shifts the row so that no two threads ask for
        // the same pair. That makes 80 pairs competing for 16 slots.
        const int r = (i * 7 + t) % 20, l = (i * 3) % 20;
        // Each thread counts in its own element, so the counters need no lock; they are read only
        // after the joins.
        wrong[t] += connector->GetTransitionCost(static_cast<uint16_t>(r),
                                                 static_cast<uint16_t>(l)) != r * 100 + l;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_THAT(wrong, ::testing::Each(0));
}

TEST(ConnectorTest, BrokenImagesAreRejectedWithTheFailedCondition) {
  const std::string good = HandWrittenImage();
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  };
  std::string bad_magic = good;
  bad_magic[0] = 0;
  std::string not_square = good;
  not_square[6] = 4;
  std::string odd_compact = good;
  // Offset 24 is the low byte of row 1's compact size and offset 26 that of its values size, which
  // follows from the 16 bytes before row 0 and the 8 bytes of row 0.
  odd_compact[24] = 3;
  std::string odd_values = good;
  odd_values[26] = 2;
  std::string many_rows = good;
  // The default costs of 100 rows would end at 8 + 200 = 208 in an image of 56 bytes, so this
  // fails before any row is read.
  many_rows[4] = many_rows[6] = 100;
  const Case cases[] = {
      {"magic", bad_magic, "kConnectorMagicNumber == ptr[0]"},
      {"square", not_square, "The connector matrix should be square."},
      {"compact", odd_compact, "compact_bits_size % 4 == 0"},
      {"values", odd_values, "values_size % 4 == 0"},
      {"truncated", good.substr(0, good.size() - 1), "ends past the image"},
      {"rows past the end", many_rows, "past the image"},
      {"no header", good.substr(0, 6), "has no header"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AlignedImage image(c.bytes);
    // A capture for each case keeps the message of an earlier one from satisfying a later check.
    ScopedLogCapture log;
    EXPECT_EQ(Connector::Create(image.data(), image.size(), 4), nullptr);
    EXPECT_THAT(log.messages(), Contains(HasSubstr(c.message)));
  }
}

}  // namespace
}  // namespace i18n_kestrun
