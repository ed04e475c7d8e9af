#include "i18n/input/engine/hmm/internal/storage/minimal_perfect_hash.h"

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/storage/testing/darts_clone_image_writer.h"
#include "i18n/input/engine/lib/memory_chunk_test_util.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::z18a_vuvir::engine::testing::BuildMinimalPerfectHash;
using ::z18a_vuvir::engine::testing::ChunkOf;
using ::z18a_vuvir::engine::testing::MinimalPerfectHashImage;

std::unique_ptr<BitVector> MphBits(const std::vector<bool>& bits) {
  auto v = std::make_unique<BitVector>();
  for (bool b : bits) v->push_back(b);
  EXPECT_TRUE(v->build(false, false));
  return v;
}

TEST(MinimalPerfectHashTest, KeysGetDenseDistinctIdsThroughAnImage) {
  const std::vector<std::string> keys = {"a", "ab", "abc", "b", "ba", "hanja", "x", "yz", "", "q"};
  const std::unique_ptr<MinimalPerfectHash> built = BuildMinimalPerfectHash(keys);
  ASSERT_NE(built, nullptr);
  const std::string image = MinimalPerfectHashImage(*built);
  EXPECT_EQ(image.size(), built->GetSerializedSizeInBytes());
  MinimalPerfectHash mph;
  ASSERT_EQ(mph.Load(ChunkOf(image)), image.size());
  EXPECT_EQ(mph.Size(), keys.size());
  std::set<uint32_t> ids;
  for (const std::string& key : keys) {
    const uint32_t id = mph.GetMinimalPerfectHash(key.data(), key.size());
    EXPECT_LT(id, keys.size()) << key;
    ids.insert(id);
  }
  EXPECT_EQ(ids.size(), keys.size());
}

// The lookup follows the seeded 64-bit Murmur hash: with seed 0, "a" hashes to
// 0x071717d2d36b6b11 and "abc" to 0x9cc9c33498a95efb (the vectors of the hash tests).
TEST(MinimalPerfectHashTest, PicksTheVertexTheMurmurHashNames) {
  const uint32_t n = 7;
  const uint32_t a_p = 0xd36b6b11u % n, a_q = n + 0x071717d2u % n;
  const uint32_t c_p = 0x98a95efbu % n, c_q = n + 0x9cc9c334u % n;
  for (const bool flip : {false, true}) {
    std::vector<bool> g(2 * n, false), u(2 * n, true);
    g[a_p] = flip;  // with g[p] != g[q] the q end is taken
    auto mph = std::make_unique<MinimalPerfectHash>(0, n, MphBits(g), MphBits(u));
    ASSERT_TRUE(mph->loaded());
    const uint32_t a_vertex = flip != g[a_q] ? a_q : a_p;
    EXPECT_EQ(mph->GetMinimalPerfectHash("a", 1), a_vertex);  // every vertex used: id = vertex
    const uint32_t c_vertex = g[c_p] != g[c_q] ? c_q : c_p;
    EXPECT_EQ(mph->GetMinimalPerfectHash("abc", 3), c_vertex);
  }
}

TEST(MinimalPerfectHashTest, RefusesImagesThatCannotBeLookedUp) {
  const std::unique_ptr<MinimalPerfectHash> built = BuildMinimalPerfectHash({"a", "b", "c"});
  ASSERT_NE(built, nullptr);
  const std::string image = MinimalPerfectHashImage(*built);
  MinimalPerfectHash mph;
  for (size_t cut : {size_t{0}, size_t{15}, size_t{16}, size_t{30}, image.size() - 8}) {
    EXPECT_EQ(mph.Load(ChunkOf(image.substr(0, cut))), 0u) << cut;
  }
  // A bucket count of 0 with keys present: no division by zero, a failed load.
  std::string zero = image;
  zero.replace(8, 4, std::string(4, '\0'));
  EXPECT_EQ(mph.Load(ChunkOf(zero)), 0u);
  // A bucket count the bit vectors are too short for.
  std::string wide = image;
  wide[8] = static_cast<char>(wide[8] + 1);
  EXPECT_EQ(mph.Load(ChunkOf(wide)), 0u);
  EXPECT_FALSE(mph.loaded());
  EXPECT_EQ(mph.GetMinimalPerfectHash("a", 1), 0u);
  EXPECT_EQ(mph.GetSerializedSizeInBytes(), 0u);
  MinimalPerfectHash short_parts(1, 4, MphBits(std::vector<bool>(7)), MphBits(std::vector<bool>(8)));
  EXPECT_FALSE(short_parts.loaded());
  // An empty set with n = 0 is sound: every lookup gives 0.
  MinimalPerfectHash empty(1, 0, MphBits({}), MphBits({}));
  EXPECT_TRUE(empty.loaded());
  EXPECT_EQ(empty.GetMinimalPerfectHash("a", 1), 0u);
  EXPECT_EQ(mph.Load(ChunkOf(image)), image.size());
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
