/*
 * Checks the bounded cache for its rounding of the capacity, storing and replacing, eviction from
 * a full bucket, and its size limit under threads. Eviction is made predictable by a hash that
 * sends all keys to one bucket. The other tests use the default hash, so they assert nothing that
 * depends on where a key lands.
 */
#include "base/bounded_concurrent_cache.h"

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace lexora {
namespace {

// Puts every key into one bucket.
struct OneBucketHash {
  size_t operator()(int) const { return 0; }
};

TEST(BoundedConcurrentCacheTest, CapacityRoundsUpToWholeBuckets) {
  // (424 + 8) / 9 gives 48 buckets, and 48 * 9 is 432.
  EXPECT_EQ((BoundedConcurrentCache<int, int>(424).capacity()), 432u);
  EXPECT_EQ((BoundedConcurrentCache<int, int>(9).capacity()), 9u);
  EXPECT_EQ((BoundedConcurrentCache<int, int>(1).capacity()), 9u);
  BoundedConcurrentCache<int, int> none(0);
  EXPECT_EQ(none.capacity(), 0u);
  none.Insert(1, 2);
  EXPECT_FALSE(none.Lookup(1).has_value());
}

TEST(BoundedConcurrentCacheTest, LookupInsertAndReplace) {
  BoundedConcurrentCache<std::string, std::string> cache(20);
  EXPECT_FALSE(cache.Lookup("a").has_value());
  cache.Insert("a", "1");
  cache.Insert("b", "2");
  EXPECT_EQ(cache.Lookup("a"), "1");
  cache.Insert("a", "3");
  EXPECT_EQ(cache.Lookup("a"), "3");
  EXPECT_EQ(cache.Lookup("b"), "2");
}

TEST(BoundedConcurrentCacheTest, FullBucketEvictsItsLeastRecentlyUsedEntry) {
  BoundedConcurrentCache<int, int, OneBucketHash> cache(9);
  for (int i = 0; i < 9; ++i) cache.Insert(i, i * 10);
  // Touch every entry but 4, which becomes the least recently used.
  for (int i = 0; i < 9; ++i) {
    if (i != 4) {
      EXPECT_EQ(cache.Lookup(i), i * 10);
    }
  }
  // The insertions stamped keys 0 to 8 with 1 to 9, and the lookups moved all but 4 on to 10 to
  // 17. With the clock at 17, key 4 has age 17 - 5 = 12 against at most 7 for the others.
  cache.Insert(100, 1000);
  EXPECT_FALSE(cache.Lookup(4).has_value());
  EXPECT_EQ(cache.Lookup(100), 1000);
  for (int i = 0; i < 9; ++i) {
    if (i != 4) {
      EXPECT_TRUE(cache.Lookup(i).has_value()) << i;
    }
  }
}

TEST(BoundedConcurrentCacheTest, StaysBoundedUnderManyThreads) {
  BoundedConcurrentCache<int, std::string> cache(50);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&cache, t] {
      for (int i = 0; i < 2000; ++i) {
        // 7 and 300 share no factor, so 300 steps in a row visit each key once, and the threads
        // compete for the same keys.
        const int key = (i * 7 + t) % 300;
        auto value = cache.Lookup(key);
        if (value.has_value()) {
          EXPECT_EQ(*value, std::to_string(key));
        } else {
          cache.Insert(key, std::to_string(key));
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  int present = 0;
  for (int key = 0; key < 300; ++key) present += cache.Lookup(key).has_value();
  // A capacity of 50 rounds up to 6 buckets of 9, hence 54.
  EXPECT_LE(present, 54);
}

}  // namespace
}  // namespace lexora
