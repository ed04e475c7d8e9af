#include "i18n/input/engine/hmm/internal/storage/minimal_perfect_hash.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/input/engine/lib/memory_chunk_test_util.h"
#include "i18n/input/engine/lib/storage_persister.h"
#include "util/hash/murmur.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using ::z18a_vuvir::engine::testing::ChunkBytes;
using ::z18a_vuvir::engine::testing::ChunkOf;

std::unique_ptr<BitVector> MphBits(const std::vector<bool>& bits) {
  auto v = std::make_unique<BitVector>();
  for (bool b : bits) v->push_back(b);
  EXPECT_TRUE(v->build(false, false));
  return v;
}

// The test-side writer: seeds are tried until the keys' edges form a forest; each tree is
// then walked from a root so that every edge owns its far vertex, and g is set so that
// the lookup picks that vertex.
std::unique_ptr<MinimalPerfectHash> BuildMph(const std::vector<std::string>& keys,
                                             uint64_t* seed_out = nullptr) {
  const uint32_t n = static_cast<uint32_t>(keys.size()) + 1;
  for (uint64_t seed = 1; seed < 10000; ++seed) {
    std::vector<std::vector<std::pair<uint32_t, size_t>>> adjacent(2 * n);  // (vertex, key)
    std::vector<uint32_t> p(keys.size()), q(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
      const uint64_t h = Lexorx_util_hash::MurmurHash64WithSeed(keys[k].data(), keys[k].size(), seed);
      p[k] = static_cast<uint32_t>(h) % n;
      q[k] = n + static_cast<uint32_t>(h >> 32) % n;
      adjacent[p[k]].push_back({q[k], k});
      adjacent[q[k]].push_back({p[k], k});
    }
    std::vector<int> g(2 * n, -1);
    std::vector<bool> used(2 * n, false);
    bool forest = true;
    std::function<void(uint32_t, size_t)> walk = [&](uint32_t v, size_t via) {
      for (const auto& [w, k] : adjacent[v]) {
        if (k == via) continue;
        if (g[w] >= 0) {
          forest = false;
          return;
        }
        // Key k owns w: it must be picked, so g[p] ^ g[q] is 1 exactly when w is q.
        g[w] = g[v] ^ (w == q[k] ? 1 : 0);
        used[w] = true;
        walk(w, k);
        if (!forest) return;
      }
    };
    for (uint32_t v = 0; v < 2 * n && forest; ++v) {
      if (g[v] >= 0) continue;
      g[v] = 0;
      walk(v, SIZE_MAX);
    }
    if (!forest) continue;
    std::vector<bool> g_bits(2 * n), u_bits(2 * n);
    for (uint32_t v = 0; v < 2 * n; ++v) {
      g_bits[v] = g[v] == 1;
      u_bits[v] = used[v];
    }
    if (seed_out != nullptr) *seed_out = seed;
    return std::make_unique<MinimalPerfectHash>(seed, n, MphBits(g_bits), MphBits(u_bits));
  }
  return nullptr;
}

std::string MphImage(const MinimalPerfectHash& mph) {
  MemoryChunk image;
  MemoryChunkStoragePersister sink(&image);
  EXPECT_TRUE(mph.Persist(&sink));
  return ChunkBytes(image);
}

TEST(MinimalPerfectHashTest, KeysGetDenseDistinctIdsThroughAnImage) {
  const std::vector<std::string> keys = {"a", "ab", "abc", "b", "ba", "hanja", "x", "yz", "", "q"};
  const std::unique_ptr<MinimalPerfectHash> built = BuildMph(keys);
  ASSERT_NE(built, nullptr);
  const std::string image = MphImage(*built);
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
  const std::unique_ptr<MinimalPerfectHash> built = BuildMph({"a", "b", "c"});
  ASSERT_NE(built, nullptr);
  const std::string image = MphImage(*built);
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
