/*
 * Runs the sort transition system on tiny sentences, by hand-picked actions and by the gold
 * oracle, and checks the order that results. A parser state built with NewTransitionState is ready
 * for actions at once, and the SortState reference taken from it shows the effect of each later
 * action.
 */
#include "nlp/pelk/components/reordering/sort_transitions.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/pelk/components/common/mobile/reordering_for_sentence.pb.h"

namespace nlp_pelk::mobile {
namespace {

Sentence MakeSentence(const std::vector<std::string>& words) {
  Sentence sentence;
  for (const std::string& word : words) sentence.add_token()->set_word(word);
  return sentence;
}


using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
constexpr int SH = SortTransitionSystem::SHIFT;
constexpr int SW = SortTransitionSystem::SWAP;
constexpr int AP = SortTransitionSystem::APPEND;

// Reads the position of each token, the inverse of predicted_order. It serves for gold and
// predicted values alike, since both live in this field.
std::vector<int> TokenPositions(const Sentence& sentence) {
  const auto& positions =
      sentence.GetExtension(ReorderingForSentence::reordering_for_sentence).token_position();
  return std::vector<int>(positions.begin(), positions.end());
}

TEST(SortTransitionSystemTest, IsRegisteredAsSort) {
  EXPECT_NE(ParserTransitionSystem::Create("sort"), nullptr);
}

// Swaps the first two of three tokens and follows the stack, input and links up to the stored
// result "b a c".
TEST(SortTransitionSystemTest, WorkedExample) {
  SortTransitionSystem system;
  Sentence sentence = MakeSentence({"a", "b", "c"});
  ParserState state(&sentence, system.NewTransitionState(false));
  const SortState& ss = SortTransitionSystem::sort_state(state);
  EXPECT_EQ(ss.Next(), 0);
  // The first two shifts are forced: the stack holds fewer than two tokens.
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(system.IsDeterministicState(state));
    ASSERT_EQ(system.GetDefaultAction(state), SH);
    system.PerformAction(SH, &state);
  }
  EXPECT_EQ(state.Stack(0), 1);
  EXPECT_EQ(state.Stack(1), 0);
  EXPECT_EQ(ss.Next(), 2);
  // Two tokens on the stack open a real choice: SWAP and APPEND are allowed beside SHIFT, though
  // the default remains SHIFT while input is left.
  EXPECT_FALSE(system.IsDeterministicState(state));
  EXPECT_EQ(system.GetDefaultAction(state), SH);
  ASSERT_TRUE(system.IsAllowedAction(SW, state));
  // Token 0 leaves from below the top and goes in front of token 2 in the input; token 1 stays on
  // the stack.
  system.PerformAction(SW, &state);
  EXPECT_EQ(state.StackSize(), 1);
  EXPECT_EQ(ss.Input(0), 0);
  EXPECT_EQ(ss.Input(1), 2);
  system.PerformAction(SH, &state);  // stack [1, 0]
  EXPECT_FALSE(system.IsAllowedAction(SW, state));  // 0 < 1: no swapping back
  system.PerformAction(SH, &state);  // stack [1, 0, 2], input empty
  EXPECT_EQ(system.GetDefaultAction(state), AP);
  EXPECT_EQ(state.Next(), 3);  // the parser's input moved once per token
  system.PerformAction(AP, &state);
  EXPECT_EQ(ss.Predecessor(2), 0);
  EXPECT_EQ(ss.Rightmost(0), 2);
  // Token 1 is linked to 0, the head of the appended span, but takes over that span's rightmost
  // token, 2.
  system.PerformAction(AP, &state);
  EXPECT_EQ(ss.Predecessor(0), 1);
  EXPECT_EQ(ss.Rightmost(1), 2);
  EXPECT_TRUE(system.IsFinalState(state));
  EXPECT_EQ(system.GetDefaultAction(state), SortTransitionSystem::NO_ACTION);
  // The mark stays after the token has been shifted again.
  EXPECT_TRUE(ss.Swapped(0));
  EXPECT_FALSE(ss.Swapped(1));
  EXPECT_FALSE(ss.Swapped(2));
  std::vector<int> order;
  ss.GetOrdering(&order);
  EXPECT_THAT(order, ElementsAre(1, 0, 2));
  state.AddParseToDocument(&sentence, false);
  // This permutation is its own inverse, so positions and order read the same here; the gold test
  // below has cases that tell them apart.
  EXPECT_THAT(TokenPositions(sentence), ElementsAre(1, 0, 2));
  const auto& reordering = sentence.GetExtension(ReorderingForSentence::reordering_for_sentence);
  EXPECT_THAT(reordering.predicted_reordered_text(), ElementsAre("b a c"));
  EXPECT_THAT(reordering.predicted_order(), ElementsAre(1, 0, 2));
}

TEST(SortTransitionSystemTest, EmptyAndOneTokenSentences) {
  SortTransitionSystem system;
  Sentence empty;
  ParserState none(&empty, system.NewTransitionState(false));
  const SortState& ss = SortTransitionSystem::sort_state(none);
  EXPECT_TRUE(system.IsFinalState(none));
  EXPECT_EQ(ss.Next(), SortState::kNullToken);
  EXPECT_EQ(ss.Input(0), SortState::kNullToken);
  EXPECT_EQ(ss.Input(-1), SortState::kNullToken);
  EXPECT_EQ(const_cast<SortState&>(ss).ShiftInput(), SortState::kNullToken);
  // Filled beforehand to show that GetOrdering clears its output even when there are no tokens.
  std::vector<int> order = {7};
  ss.GetOrdering(&order);
  EXPECT_TRUE(order.empty());

  Sentence one = MakeSentence({"x"});
  ParserState single(&one, system.NewTransitionState(false));
  EXPECT_TRUE(system.IsDeterministicState(single));
  // One shift is enough: a single span on the stack with empty input is final, with no APPEND.
  system.PerformAction(system.GetDefaultAction(single), &single);
  EXPECT_TRUE(system.IsFinalState(single));
  SortTransitionSystem::sort_state(single).GetOrdering(&order);
  EXPECT_THAT(order, ElementsAre(0));
}

TEST(SortTransitionSystemTest, ActionNames) {
  SortTransitionSystem system;
  Sentence empty;
  ParserState state(&empty, system.NewTransitionState(false));
  EXPECT_EQ(system.ActionAsString(SH, state), "SH");
  EXPECT_EQ(system.ActionAsString(SW, state), "SW");
  EXPECT_EQ(system.ActionAsString(AP, state), "AP");
  // 3 is NO_ACTION; the other two lie outside the enum and share its name.
  for (int other : {3, -1, 7}) EXPECT_EQ(system.ActionAsString(other, state), "NO");
  system.PerformAction(7, &state);  // changes nothing
  EXPECT_TRUE(system.IsFinalState(state));
}

// The gold oracle leads every state to the gold order it was given.
TEST(SortTransitionSystemTest, GoldOracleReachesTheGoldOrder) {
  SortTransitionSystem system;
  // Each entry gives positions by token, not an order: {2, 0, 3, 1} stands for "x z w y". The last
  // two cases are inverses of each other, so confusing an order with its inverse would fail on
  // them, while the first three are their own inverses.
  const std::vector<std::vector<int>> kGold = {
      {0, 1, 2, 3}, {3, 2, 1, 0}, {1, 0, 2, 3}, {2, 0, 3, 1}, {1, 3, 0, 2}};
  for (const std::vector<int>& positions : kGold) {
    SCOPED_TRACE(::testing::PrintToString(positions));
    Sentence sentence = MakeSentence({"w", "x", "y", "z"});
    auto* gold = sentence.MutableExtension(ReorderingForSentence::reordering_for_sentence);
    for (int p : positions) gold->add_token_position(p);
    // The gold positions must be on the sentence by now, because Init copies them into the sort
    // state. Passing true makes it read them.
    ParserState state(&sentence, system.NewTransitionState(true));
    for (int steps = 0; !system.IsFinalState(state); ++steps) {
      // Ample for four tokens: at most 6 pairs can be swapped, each adding one more shift, so 10
      // shifts, 6 swaps and 3 appends make 19 steps. Reaching 40 means the oracle is cycling.
      ASSERT_LT(steps, 40);
      const int action = system.GetNextGoldAction(state);
      ASSERT_TRUE(system.IsAllowedAction(action, state)) << action;
      system.PerformAction(action, &state);
    }
    // A fresh sentence without gold positions, so the values compared can only come from the
    // prediction.
    Sentence result = MakeSentence({"w", "x", "y", "z"});
    state.AddParseToDocument(&result, false);
    EXPECT_THAT(TokenPositions(result), ElementsAreArray(positions));
  }
}

}  // namespace
}  // namespace nlp_pelk::mobile
