#include "nlp/ostrel/mt/trans_hyp.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "nlp/ostrel/base/search_pool.h"

namespace ostrel_mt {
namespace {

TEST(TransHypTest, BlockHoldsValuesThenAlignedStates) {
  std::shared_ptr<TransHyp> hyp = TransHyp::Make(3, 2);
  const char* values = reinterpret_cast<const char*>(hyp->GetValues());
  EXPECT_EQ(values, reinterpret_cast<const char*>(hyp.get()) + sizeof(TransHyp));
  // 3 floats and 4 bytes of padding before the first state word.
  EXPECT_EQ(reinterpret_cast<const char*>(hyp->GetStates(3)), values + 16);
  EXPECT_EQ(TransHyp::BlockSize(3, 2), sizeof(TransHyp) + 16 + 16);
  EXPECT_EQ(TransHyp::BlockSize(2, 1), sizeof(TransHyp) + 8 + 8);
  EXPECT_EQ(TransHyp::BlockSize(0, 0), sizeof(TransHyp));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(hyp->GetStates(3)) % 8, 0u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(hyp->GetValues()[i], 0.0f);
  EXPECT_EQ(hyp->score, std::numeric_limits<float>::lowest());
  EXPECT_EQ(hyp->first_gap, 0);
  EXPECT_EQ(hyp->chart_edge, nullptr);
  EXPECT_EQ(hyp->prev, nullptr);
}

TEST(TransHypTest, StateKey) {
  const uint64_t zero = 0;
  const uint64_t words[3] = {7, 0, 42};
  EXPECT_EQ(StateKey(words, {}), 0u);
  // A run of one zero word still gives a key.
  EXPECT_NE(StateKey(&zero, {{0, 1}}), 0u);
  // The key chains the runs in order, each run hashed as a whole.
  EXPECT_NE(StateKey(words, {{0, 1}, {2, 1}}), StateKey(words, {{2, 1}, {0, 1}}));
  EXPECT_NE(StateKey(words, {{0, 2}}), StateKey(words, {{0, 1}, {1, 1}}));
  const uint64_t run[2] = {HashWords(words, 3), 0};
  EXPECT_EQ(StateKey(words, {{0, 3}}), HashWords(run, 2));
  // The word count enters the hash: a trailing zero word changes it.
  EXPECT_NE(HashWords(words, 1), HashWords(&words[0], 2));
  // Fixed in every process: a value worked out from the definition.
  // n = 1, w = 0: mix(0) = 0, h = (1 ^ 0) * M = M, then the final avalanche.
  uint64_t h = 0xC6A4A7935BD1E995ULL;
  h ^= h >> 47;
  h *= 0xC6A4A7935BD1E995ULL;
  h ^= h >> 47;
  EXPECT_EQ(HashWords(&zero, 1), h);
}

TEST(TransHypTest, LongChainIsReleasedWithoutDeepRecursion) {
  // Each step's point is held only by its successor, as after a search.
  std::shared_ptr<BackPtr> point;
  for (int i = 0; i < 200000; ++i) {
    auto next = std::make_shared<BackPtr>(std::vector<bool>(), i);
    std::shared_ptr<TransHyp> hyp = TransHyp::Make(1, 1);
    hyp->prev = std::move(point);
    next->hyps.push_back(std::move(hyp));
    point = std::move(next);
  }
  std::weak_ptr<BackPtr> watch = point;
  point.reset();
  EXPECT_TRUE(watch.expired());
}

// Pooled blocks are reused by size class, keep operator new's alignment, and may be made
// on one thread and freed on another, including after that thread has ended.
TEST(SearchPoolTest, BlocksAlignedReusedAndFreedAcrossThreads) {
  using ostrel_base::kLargestPooled;
  for (const size_t bytes : {size_t{0}, size_t{1}, size_t{16}, size_t{17}, kLargestPooled,
                             kLargestPooled + 1, size_t{4096}}) {
    char* block = static_cast<char*>(ostrel_base::PoolAllocate(bytes));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % alignof(std::max_align_t), 0u) << bytes;
    for (size_t i = 0; i < bytes; ++i) block[i] = static_cast<char>(i);
    ostrel_base::PoolFree(block, bytes);
  }
  void* first = ostrel_base::PoolAllocate(40);
  ostrel_base::PoolFree(first, 40);
  EXPECT_EQ(ostrel_base::PoolAllocate(48), first);  // the same 16-byte class
  ostrel_base::PoolFree(first, 48);

  std::vector<std::shared_ptr<TransHyp>> made;
  std::thread maker([&made] {
    for (int i = 0; i < 1000; ++i) {
      std::shared_ptr<TransHyp> hyp = TransHyp::Make(i % 5, i % 3);
      hyp->prev = MakeBackPtr(std::vector<bool>(i % 40, true), i);
      hyp->prev->hyps.push_back(TransHyp::Make(1, 1));
      made.push_back(std::move(hyp));
    }
  });
  maker.join();
  for (size_t i = 0; i < made.size(); ++i) {
    ASSERT_EQ(made[i]->prev->cardinality, static_cast<int>(i));
    EXPECT_EQ(made[i]->prev->coverage.size(), i % 40);
  }
  made.clear();
  std::thread taker([] {
    for (int i = 0; i < 1000; ++i) {
      std::shared_ptr<TransHyp> hyp = TransHyp::Make(2, 1);
      hyp->GetStates(2)[0] = static_cast<uint64_t>(i);
      EXPECT_EQ(hyp->GetValues()[1], 0.0f);
    }
  });
  taker.join();
}

}  // namespace
}  // namespace ostrel_mt
