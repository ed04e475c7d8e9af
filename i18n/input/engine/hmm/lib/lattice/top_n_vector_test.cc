/*
 * Exercises a container that keeps the best N of its offers, mostly on ints with std::greater, so
 * a larger number ranks better. Tests offer elements through push or emplace, then read begin() to
 * end(), which leaves out the slot of the last element turned away. Slot order depends on heap
 * state, so contents are compared as sorted copies except where the order itself is tested.
 */
#include "i18n/input/engine/hmm/lib/lattice/top_n_vector.h"

#include <algorithm>
#include <functional>
#include <random>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace z18a_vuvir::engine {
namespace {

using IntTopN = TopNVector<int, std::greater<int>, true>;

// Sorts a copy, so the container's slot order and heap flag stay as they were.
std::vector<int> KeptBestFirst(const IntTopN& top) {
  std::vector<int> kept(top.begin(), top.end());
  std::sort(kept.begin(), kept.end(), std::greater<int>());
  return kept;
}

IntTopN Offer(size_t n, const std::vector<int>& offers) {
  IntTopN top(n);
  for (int x : offers) top.push(x);
  return top;
}

TEST(TopNVectorTest, KeepsTheBestN) {
  struct Case {
    size_t n;
    std::vector<int> offers;
    std::vector<int> kept;
  };
  // In the {1, 2, 5, 9, 6} row, 5 fills the extra slot and 1 is turned away; 9 then displaces 2
  // and 6 displaces 5, leaving 9 and 6. With n = 0 each offer lands in the extra slot and size()
  // stays 0.
  const Case cases[] = {
      {3, {5, 1, 4, 2, 9}, {9, 5, 4}},
      {2, {1, 2, 5, 9, 6}, {9, 6}},
      {2, {1, 2, 5, 4}, {5, 4}},
      {3, {7, 8}, {8, 7}},
      {1, {3, 9, 2}, {9}},
      {0, {3, 9, 2}, {}},
  };
  for (const Case& c : cases) {
    const IntTopN top = Offer(c.n, c.offers);
    EXPECT_EQ(KeptBestFirst(top), c.kept) << "n = " << c.n;
    EXPECT_EQ(top.size(), c.kept.size());
  }
}

// Made in place or pushed, the same elements lie in the same slots.
TEST(TopNVectorTest, EmplaceKeepsWhatPushKeeps) {
  const std::vector<int> offers = {5, 1, 4, 2, 9, 3, 8, 8, 0, 7};
  // Ten offers never fill a bound of 12, so emplace builds each in place; with 0 each goes through
  // Push, and with 1 and 3 the route changes once the container is full.
  for (size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{12}}) {
    IntTopN pushed(n);
    IntTopN emplaced(n);
    for (int x : offers) {
      pushed.push(x);
      emplaced.emplace(x);
      EXPECT_EQ(std::vector<int>(emplaced.begin(), emplaced.end()),
                std::vector<int>(pushed.begin(), pushed.end()))
          << "n = " << n << " after " << x;
    }
  }
}

// Room taken as elements come or up front, the same elements lie in the same slots, past
// the 64 elements an up-front room stops at and after a reset to another bound.
TEST(TopNVectorTest, RoomAsNeededKeepsWhatReservedRoomKeeps) {
  std::mt19937 random(7);
  std::vector<int> offers(200);
  for (int& x : offers) x = static_cast<int>(random() % 1000);
  for (size_t n : {size_t{0}, size_t{1}, size_t{3}, size_t{16}, size_t{100}}) {
    IntTopN reserved(n);
    IntTopN as_needed(n, IntTopN::RoomAsNeeded{});
    for (size_t i = 0; i < offers.size(); ++i) {
      // 200 offers have been made by now, two a round, so even n = 100 has outgrown the 64
      // reserved elements.
      if (i == offers.size() / 2) {
        reserved.reset(n + 2);
        as_needed.reset(n + 2);
      }
      for (IntTopN* top : {&reserved, &as_needed}) {
        top->push(offers[i]);
        top->emplace(offers[i] / 2);
      }
      ASSERT_EQ(std::vector<int>(as_needed.begin(), as_needed.end()),
                std::vector<int>(reserved.begin(), reserved.end()))
          << "n = " << n << " after offer " << i;
    }
  }
}

TEST(TopNVectorTest, BackIsTheWorstKeptAndPopRemovesIt) {
  IntTopN top = Offer(3, {5, 1, 4, 2, 9});
  EXPECT_EQ(top.back(), 4);
  // The extra slot still holds 2; pop drops that first, then takes 4 off the heap.
  top.pop();
  EXPECT_EQ(KeptBestFirst(top), (std::vector<int>{9, 5}));
  EXPECT_EQ(top.back(), 5);
  top.pop();
  top.pop();
  EXPECT_TRUE(top.empty());
  top.pop();  // nothing left: no effect
  top.push(4);
  EXPECT_EQ(KeptBestFirst(top), (std::vector<int>{4}));
}

// A lattice tells a vertex that an edge entered from one that none did by this, also
// when its list keeps none.
TEST(TopNVectorTest, HoldsNothingUntilOfferedAndAgainOnceCleared) {
  struct Case {
    size_t n;
    std::vector<int> offers;
    bool empty;
    bool holds_nothing;
  };
  const Case cases[] = {
      {0, {}, true, true},      {0, {3}, true, false}, {0, {3, 4}, true, false},
      {2, {}, true, true},      {2, {3}, false, false}, {2, {3, 4, 5}, false, false},
  };
  for (const Case& c : cases) {
    IntTopN top = Offer(c.n, c.offers);
    EXPECT_EQ(top.empty(), c.empty) << c.n << " " << c.offers.size();
    EXPECT_EQ(top.holds_nothing(), c.holds_nothing) << c.n << " " << c.offers.size();
    top.clear();
    EXPECT_TRUE(top.holds_nothing());
    // Gives reset something to clear; otherwise the check after it would pass on an already empty
    // container.
    top.push(1);
    top.reset(c.n);
    EXPECT_TRUE(top.holds_nothing());
  }
  IntTopN popped = Offer(3, {1, 2});
  popped.pop();
  EXPECT_FALSE(popped.holds_nothing());
  popped.pop();
  EXPECT_TRUE(popped.holds_nothing());
}

TEST(TopNVectorTest, EqualToTheWorstIsTurnedAway) {
  using Pair = std::pair<int, int>;  // (score, order of offer)
  // Ignores the order of offer, so the two 3s rank equal and the second member shows which one
  // stayed.
  struct ByScore {
    bool operator()(const Pair& a, const Pair& b) const { return a.first > b.first; }
  };
  TopNVector<Pair, ByScore, false> top(2);
  top.push({5, 0});
  top.push({3, 1});
  top.push({3, 2});  // equal to the worst kept: dropped
  std::vector<Pair> kept(top.begin(), top.end());
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept, (std::vector<Pair>{{3, 1}, {5, 0}}));
}

TEST(TopNVectorTest, SortThenPushAndExtractTopNAgreeWithAFullSort) {
  std::mt19937 rng(75);
  for (int round = 0; round < 50; ++round) {
    const size_t n = 1 + rng() % 12;
    IntTopN top(n);
    std::vector<int> all;
    for (int i = 0; i < 40; ++i) {
      const int x = static_cast<int>(rng() % 100);
      all.push_back(x);
      top.push(x);
      // With 21 offers made and n at most 12, the extra slot is taken, so the next push goes
      // through the branch that rebuilds the heap.
      if (i == 20) top.sort(std::less<int>());  // a push after a sort must rebuild the heap
    }
    std::sort(all.begin(), all.end(), std::greater<int>());
    all.resize(std::min(n, all.size()));
    ASSERT_EQ(KeptBestFirst(top), all);

    const size_t k = rng() % (n + 1);
    top.extract_top_n(k);
    // For k = 0 or k >= size() extract_top_n changes nothing, so there is no front to check. With
    // 9, 6, 5 kept and k = 2, 9 and 6 come first, with 6 at index 0.
    if (k > 0 && k < top.size()) {
      std::vector<int> front(top.begin(), top.begin() + k);
      std::sort(front.begin(), front.end(), std::greater<int>());
      EXPECT_EQ(front, std::vector<int>(all.begin(), all.begin() + k));
      EXPECT_EQ(top[0], all[k - 1]);  // the worst of the k leads
    }
    ASSERT_EQ(KeptBestFirst(top), all);
  }
}

TEST(TopNVectorTest, SortOrdersIndexes) {
  IntTopN top = Offer(4, {3, 8, 1, 6, 5, 7});
  // The extra slot holds 3 here; sort covers the kept elements alone, so 3 stays out of the range.
  top.sort(std::greater<int>());
  EXPECT_EQ(std::vector<int>(top.begin(), top.end()), (std::vector<int>{8, 7, 6, 5}));
  EXPECT_FALSE(top.is_heap());
  top.shrink_elements();
  EXPECT_EQ(top.size(), 4u);
}

}  // namespace
}  // namespace z18a_vuvir::engine
