#include "util/marisa_image/bit_vector_image.h"

#include <marisa.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"

namespace lexora::marisa_image {
namespace {

// A trie image written by the library itself.
std::string MarisaImage(int num_keys) {
  marisa::Keyset keys;
  std::mt19937 rng(7);
  for (int i = 0; i < num_keys; ++i) {
    std::string key;
    const int length = 1 + static_cast<int>(rng() % 9);
    for (int j = 0; j < length; ++j) key.push_back(static_cast<char>('a' + rng() % 6));
    keys.push_back(key.c_str(), key.size());
  }
  marisa::Trie trie;
  trie.build(keys);
  std::ostringstream out;
  out << trie;
  return out.str();
}

std::vector<uint64_t> UnitsOf(const BitVectorImage& bits) {
  std::vector<uint64_t> units(bits.units.count);
  for (size_t k = 0; k < units.size(); ++k) units[k] = bits.Unit(k);
  return units;
}

// The first three vectors after the 16-byte header (tree with both select indexes,
// terminal flags with select-1, link flags with rank only), read and checked by ours and
// written again by ours byte for byte as the library wrote them.
TEST(BitVectorImageTest, ReadsAndRewritesTheVectorsOfALibraryImage) {
  for (int num_keys : {1, 40, 5000}) {
    SCOPED_TRACE(num_keys);
    const std::string image = MarisaImage(num_keys);
    ImageReader reader(std::string_view(image).substr(16));
    struct Want {
      const char* name;
      bool select0;
      bool select1;
    };
    for (const Want& want : {Want{"tree", true, true}, Want{"terminals", false, true},
                             Want{"links", false, false}}) {
      SCOPED_TRACE(want.name);
      const size_t start = reader.position();
      BitVectorImage bits;
      ASSERT_TRUE(ReadBitVectorImage(reader, want.name, &bits).ok());
      ASSERT_TRUE(CheckBitVectorImage(bits, true, want.select0, want.select1).ok());
      const std::vector<uint64_t> units = UnitsOf(bits);
      const std::string ours =
          WriteBitVectorImage(units.data(), bits.size, want.select0, want.select1);
      EXPECT_EQ(ours, image.substr(16 + start, reader.position() - start));

      // Rank and select in place against a count over the bits.
      const RankSelectView view(reinterpret_cast<const uint8_t*>(image.data()) + 16, bits);
      size_t ones = 0;
      for (size_t i = 0; i < bits.size; ++i) {
        ASSERT_EQ(view.Rank1(i), ones);
        if (bits.Get(i)) {
          if (want.select1) {
            ASSERT_EQ(view.Select1(ones), i);
          }
          ++ones;
        } else if (want.select0) {
          ASSERT_EQ(view.Select0(i - ones), i);
        }
      }
      EXPECT_EQ(view.Rank1(bits.size), bits.num_1s);
    }
  }
}

// Vectors of every density and of lengths around the block and word edges.
TEST(BitVectorImageTest, RankAndSelectMatchACountOnWrittenImages) {
  std::mt19937_64 rng(11);
  for (size_t size : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{511}, size_t{512},
                      size_t{513}, size_t{4096}, size_t{70001}}) {
    for (int density : {0, 1, 50, 99, 100}) {
      SCOPED_TRACE(::testing::Message() << size << " bits, " << density << "% ones");
      std::vector<uint64_t> units((size + 63) / 64, 0);
      std::vector<bool> bits(size);
      for (size_t i = 0; i < size; ++i) {
        bits[i] = static_cast<int>(rng() % 100) < density;
        if (bits[i]) units[i / 64] |= uint64_t{1} << (i % 64);
      }
      const std::string image = WriteBitVectorImage(units.data(), size, true, true);
      ImageReader reader(image);
      BitVectorImage read;
      ASSERT_TRUE(ReadBitVectorImage(reader, "bits", &read).ok());
      ASSERT_EQ(reader.remaining(), 0u);
      ASSERT_TRUE(CheckBitVectorImage(read, true, true, true).ok());
      const RankSelectView view(reinterpret_cast<const uint8_t*>(image.data()), read);
      size_t ones = 0;
      for (size_t i = 0; i < size; ++i) {
        ASSERT_EQ(view.Get(i), bits[i]);
        ASSERT_EQ(view.Rank1(i), ones);
        if (bits[i]) {
          ASSERT_EQ(view.Select1(ones++), i);
        } else {
          ASSERT_EQ(view.Select0(i - ones), i);
        }
      }
      EXPECT_EQ(view.num_1s(), ones);
    }
  }
}

// A changed rank entry, hint or count is found; so is a set bit past the end.
TEST(BitVectorImageTest, CheckFindsEveryChangedDerivedNumber) {
  std::vector<uint64_t> units(40);
  std::mt19937_64 rng(3);
  for (uint64_t& u : units) u = rng();
  units.back() &= 0xFFFF;
  const size_t size = 39 * 64 + 16;
  const std::string good = WriteBitVectorImage(units.data(), size, true, true);
  ImageReader good_reader(good);
  BitVectorImage layout;
  ASSERT_TRUE(ReadBitVectorImage(good_reader, "bits", &layout).ok());
  auto is_padding = [&](size_t at) {
    for (auto [array, width] : {std::pair{layout.ranks, 12}, std::pair{layout.select0s, 4},
                                std::pair{layout.select1s, 4}}) {
      const size_t end = array.offset + width * array.count;
      if (at >= end && at < end + (8 - end % 8) % 8) return true;
    }
    return false;
  };
  // Every byte after the words: the counts, the lengths, the entries, the hints.
  for (size_t at = 8 + 8 * units.size(); at < good.size(); ++at) {
    if (is_padding(at)) continue;
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    ImageReader reader(bad);
    BitVectorImage bits;
    absl::Status s = ReadBitVectorImage(reader, "bits", &bits);
    if (s.ok()) s = CheckBitVectorImage(bits, true, true, true);
    EXPECT_TRUE(!s.ok() || reader.remaining() != 0) << "byte " << at;
  }
  std::string past = good;
  past[8 + 8 * 39 + 3] = '\x01';  // bit 24 of the last word, beyond its 16
  ImageReader reader(past);
  BitVectorImage bits;
  ASSERT_TRUE(ReadBitVectorImage(reader, "bits", &bits).ok());
  EXPECT_FALSE(CheckBitVectorImage(bits, true, true, true).ok());
}

}  // namespace
}  // namespace lexora::marisa_image
