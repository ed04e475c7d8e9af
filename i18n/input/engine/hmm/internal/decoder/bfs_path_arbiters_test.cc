/*
 * Checks the arbiters and pruners directly, without running a dictionary search. Tags are built
 * through GetNewTag from hand-made inputs, or written bit by bit for the saturation case, and then
 * given to the decision methods. An input's edge_id stands in for a confident lattice edge: the
 * predicates that look at it accept only id 1.
 */
#include "i18n/input/engine/hmm/internal/decoder/bfs_path_arbiters.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace z18a_vuvir::engine::hmm {
namespace {

// The last byte alone makes this an initial; kSyllable ends with a plain letter and so is not one.
const std::string kInitial = "zh\xFF";
const std::string kSyllable = "zhong";

BFSIteratorInput Input(const std::string& text, int32_t edge_id = 0) {
  BFSIteratorInput input;
  input.label = text;
  input.edge_id = edge_id;
  return input;
}

// Feeds the texts in turn; returns how many the arbiter let the path take.
int AcceptedRun(BFSPathArbiterInterface& arbiter, const std::vector<std::string>& texts) {
  uint32_t tag = 0;
  int accepted = 0;
  for (const std::string& text : texts) {
    const BFSIteratorInput input = Input(text);
    // The order matters: the arbiter judges the input against the tag of the path so far, and only
    // an accepted input changes the tag.
    if (!arbiter.ShouldAppendInput(tag, input)) break;
    tag = arbiter.GetNewTag(tag, input);
    ++accepted;
  }
  return accepted;
}

TEST(PinyinInitialPathArbiterTest, AllowsOneSwitchBetweenInitialsAndSyllables) {
  struct Case {
    std::vector<std::string> texts;
    int accepted;
  };
  // The last case passes through states 2, 4 and 4, and the closing syllable is then refused,
  // which leaves three accepted.
  const Case cases[] = {
      {{kInitial, kInitial, kSyllable, kSyllable}, 4},
      {{kSyllable, kSyllable, kInitial, kInitial}, 4},
      {{kInitial, kSyllable, kInitial}, 2},
      {{kSyllable, kInitial, kSyllable}, 2},
      {{kSyllable, kInitial, kInitial, kSyllable}, 3},
  };
  for (const Case& c : cases) {
    PinyinInitialPathArbiter arbiter(nullptr);
    EXPECT_EQ(AcceptedRun(arbiter, c.texts), c.accepted) << c.texts.size();
  }
}

TEST(PinyinInitialPathArbiterTest, KeepsTheInnerArbitersCountsBesideItsState) {
  auto inner = std::make_unique<NormalDecodingPathArbiter>(
      0.5f, [](const BFSIteratorInput& input) { return input.edge_id == 1; });
  PinyinInitialPathArbiter arbiter(std::move(inner));
  // The tag becomes 0x010101 here and 0x030102 after the next input: state 3, one confident token,
  // two tokens.
  uint32_t tag = arbiter.GetNewTag(0, Input(kInitial, 1));
  tag = arbiter.GetNewTag(tag, Input(kSyllable, 0));
  EXPECT_EQ(TagTokenCount(tag), 2u);
  EXPECT_EQ(TagConfidentCount(tag), 1u);
  EXPECT_EQ(TagPinyinState(tag), 3u);
  // 0.5 x 2 tokens is not below 1 confident token.
  EXPECT_FALSE(arbiter.ShouldTriggerPrefixMatch(2, tag));
  // One confident token out of one passes, as 0.5 is below 1.
  EXPECT_TRUE(arbiter.ShouldTriggerPrefixMatch(2, arbiter.GetNewTag(0, Input(kSyllable, 1))));
}

TEST(DecodingPathArbiterTest, PrefixMatchFollowsTheConfidentRatio) {
  const auto confident = [](const BFSIteratorInput& input) { return input.edge_id == 1; };
  NormalDecodingPathArbiter normal(0.5f, confident);
  int last_vertex = 6;
  // The callback captures last_vertex by reference, so raising it to 7 below moves the trigger
  // vertex from 4 to 5 without a new arbiter.
  LazyDecodingPathArbiter lazy(0.5f, 2, [&] { return last_vertex; }, confident);
  uint32_t two_of_three = 0;
  for (int32_t id : {1, 0, 1}) two_of_three = normal.GetNewTag(two_of_three, Input("a", id));
  uint32_t one_of_two = normal.GetNewTag(normal.GetNewTag(0, Input("a", 1)), Input("a", 0));
  EXPECT_TRUE(normal.ShouldTriggerPrefixMatch(1, two_of_three));
  EXPECT_FALSE(normal.ShouldTriggerPrefixMatch(1, one_of_two));
  EXPECT_TRUE(lazy.ShouldTriggerPrefixMatch(4, two_of_three));
  EXPECT_FALSE(lazy.ShouldTriggerPrefixMatch(5, two_of_three));
  EXPECT_FALSE(lazy.ShouldTriggerPrefixMatch(4, one_of_two));
  last_vertex = 7;
  EXPECT_TRUE(lazy.ShouldTriggerPrefixMatch(5, two_of_three));
}

TEST(DecodingPathArbiterTest, CountsSaturateWithoutTouchingThePinyinState) {
  NormalDecodingPathArbiter arbiter(0.5f, [](const BFSIteratorInput&) { return true; });
  // Both counts start at 255 with state 2; a carry out of either byte would change the tag.
  uint32_t tag = 0xFFFF | (2u << 16);
  tag = arbiter.GetNewTag(tag, Input("a"));
  EXPECT_EQ(tag, 0xFFFF | (2u << 16));
}

TEST(BFSPathPrunerTest, CutsStepsBelowTheBestToTheirEndByMoreThanTheBeam) {
  BFSPathPruner pruner(1.0f);
  EXPECT_FALSE(pruner.CanPrune(0, 1, -1.0f));
  EXPECT_FALSE(pruner.CanPrune(0, 2, -2.0f));
  EXPECT_FALSE(pruner.CanPrune(1, 2, -1.5f));  // -1 - 1.5 + 1 is not below -2
  EXPECT_TRUE(pruner.CanPrune(1, 2, -2.5f));   // -1 - 2.5 + 1 is below -2
  // Forgetting vertex 2 drops the -2 that the step was cut against, so the same step is now kept.
  pruner.ResetFrom(2);
  EXPECT_FALSE(pruner.CanPrune(1, 2, -2.5f));
  EXPECT_FALSE(pruner.CanPrune(0, 40000, -1.0f));
}

TEST(LatinPathBasedStatePrunerTest, CorrectionsAllowedGrowWithTheInputEdges) {
  struct Case {
    int input_edges;
    int corrections;
    bool pruned;
  };
  // The rows sit on both sides of each limit, and at 4 and 5 edges, where the allowance rises from
  // one to two.
  const Case cases[] = {
      {1, 0, false}, {1, 1, true},  {2, 1, false}, {4, 1, false},
      {4, 2, true},  {5, 2, false}, {5, 3, true},
  };
  const LatinPathBasedStatePruner pruner;
  for (const Case& c : cases) {
    EXPECT_EQ(pruner.ShouldPrune(c.input_edges, c.corrections), c.pruned)
        << c.input_edges << " edges, " << c.corrections << " corrections";
  }
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
