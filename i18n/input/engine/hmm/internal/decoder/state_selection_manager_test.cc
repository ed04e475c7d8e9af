/*
 * Exercises the state selection manager and the compatibility filter over small hand-built
 * lattices whose words, ranges and scores are known. The fixture's word table gives states their
 * text, the lattice stores the states, and the manager selects among them by range, by text or by
 * explicit paths. Tests fill the lattice first, then set an in-edge limit so that selected states
 * can be read back, then select and check the visible words and the selection's end. The filter
 * tests add a filter that judges other states against the text selected so far.
 */
#include "i18n/input/engine/hmm/internal/decoder/state_selection_manager.h"

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/decoder/state_compatible_filter.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using lib::lattice::Range;
using StatePath = StateSelectionManager::StatePath;

// Words by state id; id 0 has no word.
class WordTable : public StateInfoProviderInterface {
 public:
  // An unknown id leaves the output string untouched and returns false, which is how a state
  // without a word shows itself.
  bool GetWord(const DecodingState* state, std::string* word) const override {
    const auto found = words_.find(state->state_id);
    if (found == words_.end()) return false;
    *word = found->second;
    return true;
  }
  bool GetWordFingerprint(const DecodingState*, uint16_t*) const override { return false; }
  int GetPrimaryDataSource(const DecodingState*) const override { return -1; }
  int GetCandidateType(const DecodingState*) const override { return 2; }

  // Counting up before storing makes the first id 1, so 0 stays free for wordless states. Adding
  // the same word twice gives two ids, so states may share a text and stay distinct.
  uint64_t Add(const std::string& word) {
    words_[++last_id_] = word;
    return last_id_;
  }

 private:
  std::map<uint64_t, std::string> words_;
  uint64_t last_id_ = 0;
};

class StateSelectionTest : public ::testing::Test {
 protected:
  // Eight in-edges per vertex is more than a test here adds (three at most, at vertices 2 and 3),
  // so no state is lost to the lattice's own limit.
  StateSelectionTest() { lattice_.set_max_in_edge_num(8); }

  // Adds a state of the word over [start, end); a null word makes a state without one.
  void AddState(int16_t start, int16_t end, const char* word, float score = -1) {
    // The default score is the same for each state, so a choice between states in these tests
    // comes from their ranges and words rather than their scores.
    DecodingState state;
    state.state_id = word == nullptr ? 0 : words_.Add(word);
    state.state_decoder = &words_;
    state.start_vertex = start;
    state.end_vertex = end;
    state.ranking_score = score;
    // A fatal assertion in a helper returns from the helper only; the calling test runs on with
    // the state absent.
    ASSERT_TRUE(lattice_.AddEdge(StateLatticeEdge(state)));
  }
  // The stored state of the word ending at `end`.
  const DecodingState& StateOf(int16_t end, const std::string& word) const {
    std::string text;
    // Matches on the word as well as the end, since several states can end at one vertex. The
    // result refers to the lattice's own element, which lets tests compare addresses with what the
    // manager returns.
    for (const auto& state : *lattice_.in_edges(end)) {
      if (state.GetWord(&text) && text == word) return state;
    }
    ADD_FAILURE() << "no state " << word << " at " << end;
    // A reference has to be returned even after the failure is recorded, so the vertex asked for
    // must have at least one in-edge.
    return *lattice_.in_edges(end)->begin();
  }
  std::vector<std::string> SelectedWordsAt(int16_t vertex) const {
    std::vector<const DecodingState*> states;
    manager_.GetSelectedDecodingStates(vertex, &states);
    std::vector<std::string> words;
    for (const DecodingState* state : states) {
      std::string word;
      // The result is ignored on purpose of counting: a wordless state still adds an empty string,
      // so the list's size equals the number of selected states.
      state->GetWord(&word);
      words.push_back(word);
    }
    return words;
  }
  // "a" "b" "c" "d" one vertex each, with "ac" over [0, 2), "x" over [1, 2), "abc" and
  // "ab" over [0, 3) and "cd" over [2, 4).
  void BuildAbcd() {
    // Over [0, 2) this gives three readings: "ab" from two states, "ax" from two and "ac" from
    // one. "ab" over [0, 3) repeats a selected text on a longer range, which the filter test
    // needs.
    AddState(0, 1, "a");
    AddState(1, 2, "b");
    AddState(0, 2, "ac");
    AddState(1, 2, "x");
    AddState(2, 3, "c");
    AddState(0, 3, "abc");
    AddState(0, 3, "ab");
    AddState(3, 4, "d");
    AddState(2, 4, "cd");
  }

  WordTable words_;
  StateLattice lattice_;
  // Takes the lattice at construction, so it must be declared after it. The states point at the
  // word table, which is declared before both and so outlives them.
  StateSelectionManager manager_{lattice_};
};

TEST_F(StateSelectionTest, SelectRangeTextKeepsOnlyTheStatesThatSpellTheText) {
  BuildAbcd();
  manager_.ResetMaxInEdgeNum(4);
  int next = -1;
  // "x" and "ac" lie inside the range too, but "a" + "x" spells "ax" and "ac" differs at its
  // second letter, so only "a" and "b" remain.
  ASSERT_TRUE(manager_.SelectRangeText({0, 2}, "ab", &next));
  EXPECT_EQ(next, 1);
  EXPECT_EQ(SelectedWordsAt(1), std::vector<std::string>{"a"});
  EXPECT_EQ(SelectedWordsAt(2), std::vector<std::string>{"b"});
  EXPECT_EQ(manager_.GetSelectedRange().end, 2);
  EXPECT_TRUE(manager_.IsStateSelected(StateOf(2, "b")));
  EXPECT_FALSE(manager_.IsStateSelected(StateOf(2, "x")));

  StatePath path;
  ASSERT_TRUE(manager_.GetSelectedStatePath({0, 2}, &path));
  ASSERT_EQ(path.states.size(), 2u);
  // Addresses are compared, not words: the path must hold the lattice's own states, in input
  // order.
  EXPECT_EQ(path.states[0], &StateOf(1, "a"));
  EXPECT_EQ(path.states[1], &StateOf(2, "b"));

  // A text no path spells drops the selection after the range's start.
  EXPECT_FALSE(manager_.SelectRangeText({0, 2}, "zz", &next));
  // The range starts at 0, so the end falls back to 0. This refusal changes the selection, unlike
  // the malformed requests tested further down.
  EXPECT_EQ(manager_.GetSelectedRange().end, 0);
}

TEST_F(StateSelectionTest, ALaterStartStaysVisibleWhenOneStateIsKept) {
  BuildAbcd();
  // Both paths end at vertex 2, one through "a" and "b" and the other in the single state "ac", so
  // "b" and "ac" compete for the same visible places.
  std::vector<StatePath> paths(2);
  paths[0].states = {&StateOf(1, "a"), &StateOf(2, "b")};
  paths[1].states = {&StateOf(2, "ac")};

  // Stored but invisible before a limit is set.
  ASSERT_TRUE(manager_.Select(paths, nullptr));
  EXPECT_TRUE(SelectedWordsAt(2).empty());

  manager_.ResetMaxInEdgeNum(1);
  int next = -1;
  ASSERT_TRUE(manager_.Select(paths, &next));
  EXPECT_EQ(next, 1);  // the smaller end of the paths' first states
  // With room for one state, "b" (start 1) is kept over "ac" (start 0), although both score -1.
  EXPECT_EQ(SelectedWordsAt(2), std::vector<std::string>{"b"});
  EXPECT_EQ(StateSelectionManager::GetStatePathVectorRange(paths).end, 2);
}

TEST_F(StateSelectionTest, SelectRangeAndUnselect) {
  BuildAbcd();
  manager_.ResetMaxInEdgeNum(8);
  int next = -1;
  ASSERT_TRUE(manager_.SelectRange({0, 2}, &next));
  EXPECT_EQ(next, 1);
  EXPECT_EQ(SelectedWordsAt(2).size(), 3u);  // "b", "ac" and "x"
  // "cd" starts at 2, exactly where the selection ends, so it extends the selection to 4; as the
  // only first state it also sets next to 4.
  ASSERT_TRUE(manager_.Select(StateOf(4, "cd"), &next));
  EXPECT_EQ(next, 4);
  EXPECT_EQ(manager_.GetSelectedRange().end, 4);

  EXPECT_FALSE(manager_.UnselectRange({0, 2}, &next));  // not the selection's end
  ASSERT_TRUE(manager_.UnselectRange({2, 4}, &next));
  // Two states leave vertex 2: "c" ending at 3 and "cd" ending at 4. The nearer end is reported.
  EXPECT_EQ(next, 3);
  EXPECT_EQ(manager_.GetSelectedRange().end, 2);
  manager_.ResetFrom(1);
  // Resetting from 1 also drops the state that ends at 1, so the end becomes 0 rather than 1.
  EXPECT_EQ(manager_.GetSelectedRange().end, 0);
  EXPECT_EQ(RangeLoggingString({2, 7}), "[2, 7]");
}

TEST_F(StateSelectionTest, BadRequestsKeepTheSelection) {
  BuildAbcd();
  manager_.ResetMaxInEdgeNum(4);
  ASSERT_TRUE(manager_.Select(StateOf(1, "a"), nullptr));

  int next = -1;
  std::vector<StatePath> no_paths;
  std::vector<StatePath> empty_path(1);
  std::vector<StatePath> unjoined(1);
  // The selection ends at 1 after "a" while "cd" starts at 2, so the path leaves a gap.
  unjoined[0].states = {&StateOf(4, "cd")};
  EXPECT_FALSE(manager_.Select(no_paths, &next));
  EXPECT_FALSE(manager_.Select(empty_path, &next));
  EXPECT_FALSE(manager_.Select(unjoined, &next));         // starts off the selection
  EXPECT_FALSE(manager_.Select(StateOf(4, "cd"), &next));
  EXPECT_FALSE(manager_.SelectRange({2, 3}, &next));      // start not reached from 0
  // The last vertex of this lattice is 4, so 9 names no input position.
  EXPECT_FALSE(manager_.SelectRange({0, 9}, &next));      // beyond the input
  EXPECT_FALSE(manager_.SelectRange({-1, 2}, &next));
  EXPECT_FALSE(manager_.SelectRange({1, 1}, &next));      // empty
  EXPECT_FALSE(manager_.SelectRangeText({1, 1}, "", &next));
  // next began as -1, so a refused request must not put a vertex in it; the check below shows that
  // "a" is still selected.
  EXPECT_EQ(next, -1);
  EXPECT_EQ(SelectedWordsAt(1), std::vector<std::string>{"a"});
}

TEST_F(StateSelectionTest, StatesOffStateBoundariesAreRefused) {
  // [0, 3) has no state path through vertex 2.
  AddState(0, 1, "a");
  // No state starts at 2: "bc" jumps from 1 to 3, so selecting "ab" would leave the last input
  // step without a state.
  AddState(1, 3, "bc");
  AddState(0, 2, "ab");
  manager_.ResetMaxInEdgeNum(4);
  ASSERT_TRUE(manager_.Select(StateOf(1, "a"), nullptr));
  EXPECT_FALSE(manager_.SelectRange({0, 2}, nullptr));  // vertex 2 does not reach the end
  // The refused range overlaps the selected "a", yet the end stays at 1 instead of falling back to
  // the range's start.
  EXPECT_EQ(manager_.GetSelectedRange().end, 1);
}

class StateCompatibleFilterTest : public StateSelectionTest {
 protected:
  void SelectAb() {
    BuildAbcd();
    manager_.ResetMaxInEdgeNum(4);
    ASSERT_TRUE(manager_.SelectRangeText({0, 2}, "ab", nullptr));
  }
  // Built before anything is selected, so its answers have to follow the manager's current
  // selection at each call.
  StateCompatibleFilter filter_{&manager_};
};

TEST_F(StateCompatibleFilterTest, StatesOverTheSelectionMustContinueItsText) {
  SelectAb();
  const DecodingState& abc = StateOf(3, "abc");
  const DecodingState& ab_past = StateOf(3, "ab");
  // "abc" covers the selected [0, 2) and begins with its text "ab", so it is compatible and "c" is
  // what it adds. Exact matching refuses it because it runs past the selection.
  EXPECT_TRUE(filter_.IsStateCompatible(abc));
  EXPECT_FALSE(filter_.IsStateCompatible(abc, /*exact=*/true));
  EXPECT_EQ(filter_.GetStateCompatibleString(abc), "c");
  // "ab" over [0, 3) matches the selected text but has no letters left for the step from 2 to 3.
  EXPECT_FALSE(filter_.IsStateCompatible(ab_past));
  EXPECT_TRUE(filter_.IsStateCompatible(StateOf(2, "b")));  // the selection's own state

  // Starting at the selection's end needs no text; after it, never compatible.
  EXPECT_TRUE(filter_.IsStateCompatible(StateOf(4, "cd")));
  EXPECT_EQ(filter_.GetStateCompatibleString(StateOf(4, "cd")), "cd");
  EXPECT_FALSE(filter_.IsStateCompatible(StateOf(4, "d")));

  // Overlapping states that do not continue the text.
  EXPECT_FALSE(filter_.IsStateCompatible(StateOf(2, "ac")));
  EXPECT_EQ(filter_.GetStateCompatibleString(StateOf(2, "ac")), "");
  EXPECT_EQ(filter_.GetSelectedCompatibleStringInRange({0, 2}), "ab");
  EXPECT_EQ(filter_.GetSelectedCompatibleStringInRange({2, 2}), "");

  // With the overlap ignored, "ac" passes despite differing from "ab", and the whole word is
  // returned instead of a remainder.
  filter_.SetIgnoreOverlappedRangeString(true);
  EXPECT_TRUE(filter_.IsStateCompatible(StateOf(2, "ac")));
  EXPECT_EQ(filter_.GetStateCompatibleString(StateOf(2, "ac")), "ac");
}

TEST_F(StateCompatibleFilterTest, ASelectionWithoutWordsMakesOverlapsIncompatible) {
  AddState(0, 2, nullptr);
  AddState(0, 3, "abc");
  AddState(2, 3, "c");
  manager_.ResetMaxInEdgeNum(4);
  // A lookup by word cannot find this state, so it is taken directly as the only in-edge of vertex
  // 2.
  ASSERT_TRUE(manager_.Select(*lattice_.in_edges(2)->begin(), nullptr));
  EXPECT_EQ(filter_.GetSelectedCompatibleStringInRange({0, 2}), "");
  // There is no selected text for "abc" to continue, so the overlap is refused, while "c" starts
  // at the selection's end and needs no comparison.
  EXPECT_FALSE(filter_.IsStateCompatible(StateOf(3, "abc")));
  EXPECT_TRUE(filter_.IsStateCompatible(StateOf(3, "c")));

  // A filter without a manager refuses even the state just accepted, and gives an empty string.
  StateCompatibleFilter without_manager(nullptr);
  EXPECT_FALSE(without_manager.IsStateCompatible(StateOf(3, "c")));
  EXPECT_EQ(without_manager.GetStateCompatibleString(StateOf(3, "c")), "");
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
