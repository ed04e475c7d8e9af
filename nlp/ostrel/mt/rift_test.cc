#include "nlp/ostrel/mt/rift.h"

#include <random>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ostrel_mt {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(RiftTest, SizesAndStrides) {
  // Two words in zone 1, the end in zone 2.
  const std::vector<int> rift = {0, 1, 1, 2};
  const std::vector<int> wall = {2, 1, 0, 0};
  Rift r;
  r.jump_width = 5;
  r.Reset(rift, wall);
  EXPECT_THAT(r.size, ElementsAre(0, 2, 1));
  EXPECT_THAT(r.stride, ElementsAre(0, 1, 0, 0));
  EXPECT_EQ(r.jump_width, -1);
  EXPECT_EQ(r.rift[-1], 0);
  EXPECT_EQ(r.rift[2], 2);
  EXPECT_EQ(r.wall[-1], 2);

  // Zones 1 (three words), 2 (one word), 3 (the end).
  const std::vector<int> longer = {0, 1, 1, 1, 2, 3};
  r.Reset(longer, std::vector<int>(6, 7));
  EXPECT_THAT(r.size, ElementsAre(0, 3, 1, 1));
  EXPECT_THAT(r.stride, ElementsAre(0, 2, 1, 0, 0, 0));
}

TEST(RiftTest, RemainingWordsPerZone) {
  const std::vector<int> rift = {0, 1, 1, 1, 2, 3};
  const std::vector<int> wall(6, 7);
  Rift r;
  r.Reset(rift, wall);
  const Coverage none(4);
  r.Set(none, 0, -1);
  EXPECT_EQ(r.remaining, r.size);
  const Coverage some = {true, false, true, true};
  r.Set(some, 1, 3);
  EXPECT_THAT(r.remaining, ElementsAre(0, 1, 0, 1));
  EXPECT_EQ(r.coverage, &some);
  EXPECT_EQ(r.first_gap, 1);
  EXPECT_EQ(r.last_covered, 3);
}

TEST(RiftTest, RemainingWordsOfZonesAcrossMachineWords) {
  // 150 words in zones of 1, 63, 2, 70 and 14 words, so that zones begin and end on both
  // sides of the 64-word boundaries; the end has the last zone.
  std::vector<int> rift = {0};
  int zone = 0;
  for (const int words : {1, 63, 2, 70, 14}) {
    ++zone;
    rift.insert(rift.end(), static_cast<size_t>(words), zone);
  }
  rift.push_back(zone + 1);
  const std::vector<int> wall(rift.size(), 200);
  Rift r;
  r.Reset(rift, wall);
  const int n = static_cast<int>(rift.size()) - 2;
  std::mt19937 random(3);
  for (const int percent : {0, 10, 50, 90, 100}) {
    std::vector<bool> bits(static_cast<size_t>(n));
    for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<int>(random() % 100) < percent;
    const Coverage coverage(bits);
    r.Set(coverage, 0, -1);
    std::vector<int> want = r.size;
    for (int k = 0; k < n; ++k) {
      if (bits[static_cast<size_t>(k)]) --want[static_cast<size_t>(r.rift[k])];
    }
    EXPECT_EQ(r.remaining, want) << percent << "% covered";
  }
}

TEST(RiftTest, ValidJumps) {
  const std::vector<int> rift = {0, 1, 1, 2};
  std::vector<int> wall = {2, 1, 0, 0};
  Rift r;
  r.Reset(rift, wall);
  struct Case {
    int from, to;
    bool valid;
  };
  const Case cases[] = {
      {0, 1, true},   // zone 0 to zone 1, skipping one word: 1 <= wall[0] + 1 = 2
      {2, 0, true},   // backward inside zone 1
      {1, 2, true},   // zone 1 to the end's zone 2, one step: 1 <= wall[1] + 1
      {0, 2, false},  // the end is two zones above the start
      {-1, -1, true}, {0, 0, true}, {1, 1, true}, {2, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to);
    EXPECT_EQ(r.IsValidJump(c.from, c.to), c.valid);
  }
  // With wall[0] = 0 the forward step of one word still passes; two zones up never do.
  wall[1] = 0;
  EXPECT_FALSE(r.IsValidJump(0, 2));
  EXPECT_TRUE(r.IsValidJump(0, 1));
  wall[1] = 100;
  EXPECT_FALSE(r.IsValidJump(0, 2));

  // A wall stops a forward jump inside one zone.
  const std::vector<int> one_zone = {0, 1, 1, 1, 1, 2};
  const std::vector<int> walls = {9, 0, 0, 0, 0, 0};
  r.Reset(one_zone, walls);
  EXPECT_TRUE(r.IsValidJump(1, 2));
  EXPECT_FALSE(r.IsValidJump(1, 3));
  EXPECT_TRUE(r.IsValidJump(3, 1));
}

TEST(RiftDeathTest, BrokenVectorsStop) {
  Rift r;
  const std::vector<int> interrupted = {0, 1, 2, 1, 3};
  EXPECT_DEATH(r.Reset(interrupted, std::vector<int>(5, 0)),
               "zones.insert\\(rift\\[i\\]\\).second with the exception of zone 0, zones must be "
               "uninterrupted");
  // The sentence start's position belongs to the run of its zone too.
  const std::vector<int> interrupted_at_start = {1, 2, 1, 3};
  EXPECT_DEATH(r.Reset(interrupted_at_start, std::vector<int>(4, 0)), "uninterrupted");
  EXPECT_DEATH(r.Reset({0, 1}, {0}), "rift.size\\(\\) == wall.size\\(\\)");
  EXPECT_DEATH(r.Reset({0}, {0}), "2 <= rift.size\\(\\)");
}

}  // namespace
}  // namespace ostrel_mt
