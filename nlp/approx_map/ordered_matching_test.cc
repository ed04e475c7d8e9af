/*
 * Exercises the prime helpers and parameter draws of UniversalHash, then OrderedMatching from Init
 * through SolveMatching to the order it hands out. Solved matchings are drained by
 * ExpectValidOrder, which recomputes each key's positions and compares them with the cells already
 * taken, so the checks do not depend on which hashes the solver settled on. The random sources
 * have constant seeds, so a run repeats the same keys and draws. Calls expected to fail are
 * checked by return value and by captured log text.
 */
#include "nlp/approx_map/ordered_matching.h"

#include <random>
#include <set>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"

namespace nlp {
namespace {

using Hash = UniversalHash<unsigned long long>;
using ::testing::Contains;

// The odd composites are squares of primes, up to 7921 = 89 * 89, so a trial division that stopped
// short of the square root would fail here. 1 counts as prime, hence the answer 1 for
// GetNextPrime(0).
TEST(PrimeTest, IsPrimeNextAndPrevious) {
  struct Case {
    uint64_t x;
    bool prime;
  };
  for (const Case& c : {Case{0, false}, Case{1, true}, Case{2, true}, Case{3, true},
                        Case{5, true}, Case{9, false}, Case{25, false}, Case{49, false},
                        Case{121, false}, Case{137, true}, Case{7919, true},
                        Case{7921, false}, Case{Hash::kLargePrime, true},
                        Case{Hash::kLargePrime + 2, false}}) {
    EXPECT_EQ(Hash::IsPrime(c.x), c.prime) << c.x;
  }
  EXPECT_EQ(Hash::GetNextPrime(0), 1u);
  EXPECT_EQ(Hash::GetNextPrime(1), 1u);
  EXPECT_EQ(Hash::GetNextPrime(3), 3u);
  EXPECT_EQ(Hash::GetNextPrime(4), 5u);
  EXPECT_EQ(Hash::GetNextPrime(14), 17u);
  EXPECT_EQ(Hash::GetNextPrime(135), 137u);
  EXPECT_EQ(Hash::GetPreviousPrime(10), 7u);
  EXPECT_EQ(Hash::GetPreviousPrime(11), 11u);
  EXPECT_EQ(Hash::GetPreviousPrime(2), 1u);
}

TEST(PrimeTest, PickRandomParameters) {
  std::mt19937 rnd(5);
  Hash one;
  one.set_range(1);
  ASSERT_TRUE(one.PickRandomParameters(&rnd));
  // Modulo a range of 1 the only residue is 0, so a is not forced odd here as it is for 137 below.
  EXPECT_EQ(one.a(), 0u);
  EXPECT_EQ(one.b(), 0u);

  // A 64-bit draw is the first 32-bit output in the high half.
  std::mt19937 a(42), b(42);
  // Declarators are evaluated left to right, so high gets the first output. Both calls within one
  // | expression would have no fixed order.
  const uint64_t high = b(), low = b();
  EXPECT_EQ(Draw64(&a), high << 32 | low);

  std::mt19937 c(42), d(42);
  Hash h;
  h.set_range(137);
  ASSERT_TRUE(h.PickRandomParameters(&c));
  const uint64_t draw_a = Draw64(&d), draw_b = Draw64(&d);
  // d replays the draws of c: the first gives a, the second b. draw_a % 136 is at most 135, so
  // setting the low bit yields an odd a from 1 to 135.
  EXPECT_EQ(h.a(), (draw_a % 136) | 1);
  EXPECT_EQ(h.b(), draw_b % 137);
}

TEST(OrderedMatchingTest, InitChecksHashCount) {
  std::vector<uint64_t> keys = {1, 2, 3};
  Hash hashes[3];
  std::mt19937 rnd(1);
  OrderedMatching m;
  lexora::testing::ScopedLogCapture log;
  EXPECT_FALSE(m.Init(&keys, 3, hashes, 2, &rnd));
  EXPECT_THAT(log.messages(),
              Contains("Number of hash functions must equal lhs_degree unless using a single "
                       "three-way hash function."));
  EXPECT_TRUE(m.Init(&keys, 3, hashes, 1, &rnd));
  EXPECT_TRUE(m.Init(&keys, 3, hashes, 3, &rnd));
  uint32_t k;
  uint8_t j;
  // Init alone leaves no order to pop, so the call fails and logs.
  EXPECT_FALSE(m.GetNextNodeAndHashFunc(&k, &j));
  EXPECT_THAT(log.messages(), Contains("Haven't found a matching yet."));
}

// Checks the matching's promise: in the order handed out, reversed (the peeling order), no
// key touches a position matched by an earlier key, and each key owns a distinct position.
void ExpectValidOrder(OrderedMatching* m, const std::vector<uint64_t>& keys, int degree) {
  std::vector<std::pair<uint32_t, uint8_t>> handed;
  uint32_t k;
  uint8_t j;
  while (m->GetNextNodeAndHashFunc(&k, &j)) handed.emplace_back(k, j);
  // Popping consumes the order, so this check works once per solved matching.
  ASSERT_EQ(handed.size(), keys.size());
  std::set<uint32_t> seen_keys;
  std::set<uint32_t> taken;
  for (auto it = handed.rbegin(); it != handed.rend(); ++it) {
    uint32_t pos[3];
    ASSERT_TRUE(m->HashApproxKeyToRHSNodes(keys[it->first], pos));
    // The key's own position is tested too, before it is inserted: a key at cells 12, 40 and 90
    // that owns 40 needs all three free, then takes 40.
    for (int i = 0; i < degree; ++i) {
      ASSERT_LT(pos[i], m->rhs_size());
      EXPECT_EQ(taken.count(pos[i]), 0u) << "key " << it->first << " touches a taken cell";
    }
    EXPECT_TRUE(seen_keys.insert(it->first).second);
    taken.insert(pos[it->second]);
  }
}

TEST(OrderedMatchingTest, SolvesWithThreeHashes) {
  std::vector<uint64_t> keys;
  std::mt19937_64 gen(3);
  for (int i = 0; i < 10; ++i) keys.push_back(gen());
  Hash hashes[3];
  std::mt19937 rnd(7);
  OrderedMatching m;
  ASSERT_TRUE(m.Init(&keys, 3, hashes, 3, &rnd));
  // Slack 100 for three hash functions: the first array has GetNextPrime(135) positions.
  ASSERT_TRUE(m.Reset(137));
  ASSERT_TRUE(m.SolveMatching(1.23f, 2.0f, 1));
  EXPECT_GE(m.rhs_size(), 137u);
  ExpectValidOrder(&m, keys, 3);

  std::vector<uint64_t> many;
  for (int i = 0; i < 5000; ++i) many.push_back(gen());
  // A second Init on the same object must replace the keys and order of the solve before.
  ASSERT_TRUE(m.Init(&many, 3, hashes, 3, &rnd));
  ASSERT_TRUE(m.SolveMatching(1.23f, 1.6f, 2));
  ExpectValidOrder(&m, many, 3);
}

TEST(OrderedMatchingTest, SolvesWithOneThreeWayHash) {
  std::vector<uint64_t> keys;
  std::mt19937_64 gen(11);
  for (int i = 0; i < 2000; ++i) keys.push_back(gen());
  Hash hash;
  std::mt19937 rnd(13);
  OrderedMatching m;
  ASSERT_TRUE(m.Init(&keys, 3, &hash, 1, &rnd));
  ASSERT_TRUE(m.SolveMatching(1.1f, 1.5f, 1));
  // The range keeps s0 + 65535 inside the array.
  EXPECT_EQ(hash.p(), Hash::GetPreviousPrime(m.rhs_size() - 65535));
  ExpectValidOrder(&m, keys, 3);
}

TEST(OrderedMatchingTest, EmptyKeysFail) {
  std::vector<uint64_t> keys;
  Hash hashes[3];
  std::mt19937 rnd(1);
  OrderedMatching m;
  // Init accepts an empty key list; the failure comes from solving and resetting.
  ASSERT_TRUE(m.Init(&keys, 3, hashes, 3, &rnd));
  lexora::testing::ScopedLogCapture log;
  EXPECT_FALSE(m.SolveMatching(1.2f, 2.0f, 1));
  EXPECT_THAT(log.messages(), Contains("LHS is empty."));
  EXPECT_FALSE(m.Reset(100));
  EXPECT_THAT(log.messages(), Contains("LHS size is 0"));
}

}  // namespace
}  // namespace nlp
