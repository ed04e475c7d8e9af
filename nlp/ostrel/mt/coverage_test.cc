/*
 * Checks Coverage against plain std::vector<bool> as the reference. One sample generator feeds the
 * three tests, which compare ordering and equality over pairs of samples, the scans from every
 * start position, and the range counts. Each expected value is worked out bit by bit, so a mistake
 * in masks or word boundaries shows as a mismatch.
 */
#include "nlp/ostrel/mt/coverage.h"

#include <algorithm>
#include <random>
#include <vector>

#include "gtest/gtest.h"

namespace ostrel_mt {
namespace {

// Sizes around the inline words and the word boundaries, bits dense and sparse.
std::vector<std::vector<bool>> Samples() {
  // The fixed seed gives the same samples on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::vector<std::vector<bool>> samples = {{}, {false}, {true}};
  // 128 is the last size that fits the two inline words, and 129 the first that needs a third.
  for (const int size : {1, 2, 63, 64, 65, 127, 128, 129, 200}) {
    for (const int percent : {0, 3, 50, 97, 100}) {
      for (int copy = 0; copy < 3; ++copy) {
        std::vector<bool> bits(static_cast<size_t>(size));
        for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<int>(random() % 100) < percent;
        samples.push_back(bits);
        // A neighbour differing in one late bit, the hardest case for a word comparison.
        std::vector<bool> near = bits;
        near.back() = !near.back();
        samples.push_back(near);
      }
    }
  }
  return samples;
}

TEST(CoverageTest, OrdersAndComparesAsBools) {
  const std::vector<std::vector<bool>> samples = Samples();
  for (const std::vector<bool>& a : samples) {
    const Coverage ca(a);
    ASSERT_EQ(ca.ToBits(), a);
    // Pairs of different sizes are included, which exercises the prefix rule of the ordering.
    for (const std::vector<bool>& b : samples) {
      const Coverage cb(b);
      ASSERT_EQ(ca < cb, a < b) << ca.size() << " " << cb.size();
      ASSERT_EQ(ca == cb, a == b) << ca.size() << " " << cb.size();
    }
  }
}

TEST(CoverageTest, SetClearAndScans) {
  for (const std::vector<bool>& bits : Samples()) {
    Coverage c(static_cast<int>(bits.size()));
    for (int i = 0; i < c.size(); ++i) {
      if (bits[static_cast<size_t>(i)]) c.Set(i);
    }
    ASSERT_EQ(c, Coverage(bits));
    // A start equal to size() is valid and must return size().
    for (int from = 0; from <= c.size(); ++from) {
      int covered = from;
      while (covered < c.size() && !bits[static_cast<size_t>(covered)]) ++covered;
      int uncovered = from;
      while (uncovered < c.size() && bits[static_cast<size_t>(uncovered)]) ++uncovered;
      ASSERT_EQ(c.NextCovered(from), covered) << from;
      ASSERT_EQ(c.NextUncovered(from), uncovered) << from;
    }
    for (int i = 0; i < c.size(); ++i) c.Clear(i);
    // Clearing must leave no stray bit behind, since equality compares whole machine words.
    ASSERT_EQ(c, Coverage(static_cast<int>(bits.size())));
  }
}

TEST(CoverageTest, CountsTheCoveredWordsOfARange) {
  for (const std::vector<bool>& bits : Samples()) {
    const Coverage c(bits);
    // Ranges reaching before the first word and past the last are cut to the coverage.
    for (int from = -2; from <= c.size() + 1; ++from) {
      // Starting at `from` includes the empty range, whose count is zero.
      for (int to = from; to <= c.size() + 2; ++to) {
        int want = 0;
        for (int i = std::max(from, 0); i < std::min(to, c.size()); ++i) {
          want += bits[static_cast<size_t>(i)] ? 1 : 0;
        }
        ASSERT_EQ(c.CountCovered(from, to), want) << c.size() << " [" << from << ", " << to << ")";
      }
    }
  }
}

}  // namespace
}  // namespace ostrel_mt
