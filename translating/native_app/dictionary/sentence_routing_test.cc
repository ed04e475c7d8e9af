/*
 * Checks that block bounds run from zero to the total, longer blocks first.
 */
#include "translating/native_app/dictionary/sentence_routing.h"

#include "gtest/gtest.h"

namespace translating::native_app::mergeddict {
namespace {

TEST(PBMTBlockBoundsTest, FirstBlocksAreOneLonger) {
  // 10 is 4 * 2 + 2, so two blocks get 3.
  EXPECT_EQ(PBMTBlockBounds(10, 4), (std::vector<size_t>{0, 3, 6, 8, 10}));
  EXPECT_EQ(PBMTBlockBounds(4, 4), (std::vector<size_t>{0, 1, 2, 3, 4}));
  EXPECT_EQ(PBMTBlockBounds(5, 2), (std::vector<size_t>{0, 3, 5}));
}

}  // namespace
}  // namespace translating::native_app::mergeddict
