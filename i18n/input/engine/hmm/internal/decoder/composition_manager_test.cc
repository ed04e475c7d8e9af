#include "i18n/input/engine/hmm/internal/decoder/composition_manager.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using lib::lattice::Range;

// One token per state, coded by the state's word id.
class FakeTokenBuilder : public SegmentTokenBuilderInterface<Token> {
 public:
  void GetTokensFromDecodingState(const DecodingState& state,
                                  std::vector<Token>* tokens) const override {
    Token token;
    token.range = {state.start_vertex, state.end_vertex};
    token.original_value.token_code = state.word_id;
    tokens->push_back(token);
  }
  Token TokenOfRange(const Range& range) const override {
    Token token;
    token.range = range;
    return token;
  }
};

class NoSelection : public StateSelectionInterface {
 public:
  bool IsStateSelected(const DecodingState&) const override { return false; }
};

class FakeViterbiDecoder : public StateViterbiDecoder {
 public:
  void AppendBestPaths(int vertex, std::vector<StatePath>* paths) const override {
    if (vertex == 2 && !path.states.empty()) paths->push_back(path);
  }
  StatePath path;
};

class RecordingDelegate : public CompositionManagerDelegate {
 public:
  void OnCompositionUpdated(const CompositionManager& manager) override {
    ++calls;
    last_size = manager.segments().size();
  }
  int calls = 0;
  size_t last_size = 0;
};

// Input over vertices 0 to 4; the states "a" (0, 1), "ab" (0, 2) and "b" (1, 2), "ab"
// kept before "b" at vertex 2.
class CompositionManagerTest : public testing::Test {
 protected:
  CompositionManagerTest()
      : builder_(no_selection_, tokens_),
        selection_(states_),
        manager_(&input_, &states_, &decoder_, &selection_, &builder_, &delegate_) {
    input_.set_max_in_edge_num(4);
    states_.set_max_in_edge_num(4);
    selection_.ResetMaxInEdgeNum(4);
    for (int v = 1; v <= 4; ++v) input_.AddEdge(InputEdge(0, 0, kTypedInput, "x", v - 1, v));
    AddState(0, 1, 11);
    AddState(0, 2, 13);
    AddState(1, 2, 12);
    a_ = StateAt(1, 11);
    b_ = StateAt(2, 12);
    ab_ = StateAt(2, 13);
  }

  void AddState(int start, int end, uint32_t word_id) {
    DecodingState state;
    state.start_vertex = static_cast<int16_t>(start);
    state.end_vertex = static_cast<int16_t>(end);
    state.word_id = word_id;
    states_.AddEdge(StateLatticeEdge(state));
  }
  const DecodingState* StateAt(int end, uint32_t word_id) const {
    const auto& edges = *states_.in_edges(static_cast<int16_t>(end));
    for (size_t i = 0; i < edges.size(); ++i) {
      if (edges[i].word_id == word_id) return &edges[i];
    }
    return nullptr;
  }
  // Word ids of the state segments, 0 for the unconvertible one, with its range.
  std::vector<std::string> Composition() const {
    std::vector<std::string> out;
    for (const Segment& s : manager_.segments()) {
      out.push_back(std::to_string(s.decoding_state == nullptr ? 0 : s.decoding_state->word_id) +
                    "@" + std::to_string(s.range[0]) + "-" + std::to_string(s.range[1]));
    }
    return out;
  }
  static TokenEdge EdgeOf(int start, int end, uint64_t code) {
    TokenValue value;
    value.token_code = code;
    return TokenEdge(value, value, true, 0, 0, 0, 0, static_cast<int16_t>(start),
                     static_cast<int16_t>(end));
  }

  NoSelection no_selection_;
  FakeTokenBuilder tokens_;
  SegmentBuilder builder_;
  InputLattice input_;
  StateLattice states_;
  FakeViterbiDecoder decoder_;
  StateSelectionManager selection_;
  RecordingDelegate delegate_;
  CompositionManager manager_;
  const DecodingState* a_ = nullptr;
  const DecodingState* b_ = nullptr;
  const DecodingState* ab_ = nullptr;
};

TEST_F(CompositionManagerTest, BestPathThenTheUnconvertibleTail) {
  decoder_.path.states = {a_, b_};
  EXPECT_TRUE(manager_.UpdateComposition());
  EXPECT_EQ(Composition(), (std::vector<std::string>{"11@0-1", "12@1-2", "0@2-4"}));
  EXPECT_FALSE(manager_.segments().back().is_convertible);
  EXPECT_EQ(manager_.GetRange().end, 4);
  EXPECT_EQ(delegate_.last_size, 3u);
}

TEST_F(CompositionManagerTest, WithoutBestPathsTheStateLatticeGivesThePath) {
  manager_.UpdateComposition();
  EXPECT_EQ(Composition(), (std::vector<std::string>{"13@0-2", "0@2-4"}));

  // A selected state is kept, and the lattice path goes on from its end.
  int next = 0;
  ASSERT_TRUE(selection_.Select(*a_, &next));
  manager_.UpdateComposition();
  EXPECT_EQ(Composition(), (std::vector<std::string>{"11@0-1", "12@1-2", "0@2-4"}));
}

TEST_F(CompositionManagerTest, NoInputGivesNoSegments) {
  InputLattice no_input;
  StateLattice no_states;
  CompositionManager manager(&no_input, &no_states, nullptr, &selection_, &builder_, nullptr);
  EXPECT_TRUE(manager.UpdateComposition());
  EXPECT_TRUE(manager.segments().empty());
  EXPECT_EQ(manager.GetRange().begin, 0);
  EXPECT_EQ(manager.GetRange().end, 0);
}

TEST_F(CompositionManagerTest, ACandidateAlreadyShownLeavesTheComposition) {
  decoder_.path.states = {a_, b_};
  manager_.UpdateComposition();
  const int calls = delegate_.calls;

  Candidate viterbi;
  StatePath path;
  path.states = {a_, b_};
  viterbi.AddViterbiStatePath(path, 0, false);
  for (const Candidate& shown : {Candidate(b_), viterbi}) {
    EXPECT_TRUE(manager_.IsCompositionCompatible(shown));
    EXPECT_TRUE(manager_.UpdateCompositionWithCandidate(shown));
    EXPECT_EQ(delegate_.calls, calls);
  }
  EXPECT_EQ(Composition().size(), 3u);

  // "ab" from vertex 0 replaces both words.
  EXPECT_FALSE(manager_.IsCompositionCompatible(Candidate(ab_)));
  manager_.UpdateCompositionWithCandidate(Candidate(ab_));
  EXPECT_EQ(Composition(), (std::vector<std::string>{"13@0-2", "0@2-4"}));
  EXPECT_GT(delegate_.calls, calls);

  // "a" alone: the lattice path goes on after it.
  manager_.UpdateCompositionWithCandidate(Candidate(a_));
  EXPECT_EQ(Composition(), (std::vector<std::string>{"11@0-1", "12@1-2", "0@2-4"}));
}

TEST_F(CompositionManagerTest, TheCompositionTokensScoreFirst) {
  CompositionFirstTokenScoreProvider provider;
  CompositionManager manager(&input_, &states_, &decoder_, &selection_, &builder_, &provider);
  decoder_.path.states = {a_, b_};
  manager.UpdateComposition();
  const struct {
    int start, end;
    uint64_t code;
    float score;
  } kCases[] = {
      {1, 2, 12, 1000.0f},  // "b"
      {1, 2, 13, 0.0f},     // another value over the span
      {0, 2, 12, 0.0f},     // another span to the same end
      {2, 3, 0, 0.0f},      // no composition token ends at 3
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(provider.GetStrategyScore(EdgeOf(c.start, c.end, c.code)), c.score)
        << c.start << "-" << c.end << " " << c.code;
  }

  // One state's composition tells nobody: the scores still follow the one before.
  manager.UpdateCompositionWithState(*ab_);
  ASSERT_EQ(manager.segments().size(), 1u);
  EXPECT_EQ(manager.segments()[0].decoding_state, ab_);
  EXPECT_EQ(provider.GetStrategyScore(EdgeOf(1, 2, 12)), 1000.0f);
  EXPECT_EQ(provider.GetStrategyScore(EdgeOf(0, 2, 13)), 0.0f);
}

// A state lattice of its own, for the shapes the fixture's small one cannot have.
class PathLattice {
 public:
  explicit PathLattice(int in_edges) : builder_(no_selection_, tokens_), selection_(states_) {
    states_.set_max_in_edge_num(static_cast<uint32_t>(in_edges));
    selection_.ResetMaxInEdgeNum(in_edges);
  }
  void AddState(int start, int end, uint32_t word_id, float score = 0) {
    DecodingState state;
    state.start_vertex = static_cast<int16_t>(start);
    state.end_vertex = static_cast<int16_t>(end);
    state.word_id = word_id;
    state.ranking_score = score;
    ASSERT_TRUE(states_.AddEdge(StateLatticeEdge(state)));
  }
  void AddInput(int vertices) {
    input_.set_max_in_edge_num(1);
    for (int v = 1; v <= vertices; ++v) input_.AddEdge(InputEdge(0, 0, kTypedInput, "x", v - 1, v));
  }
  CompositionManager Manager() {
    return CompositionManager(&input_, &states_, &decoder_, &selection_, &builder_, nullptr);
  }
  StateLattice& states() { return states_; }
  StateSelectionManager& selection() { return selection_; }

 private:
  NoSelection no_selection_;
  FakeTokenBuilder tokens_;
  SegmentBuilder builder_;
  InputLattice input_;
  StateLattice states_;
  FakeViterbiDecoder decoder_;
  StateSelectionManager selection_;
};

TEST(CompositionPathTest, DeadEndsAreGivenUpOnce) {
  // After the selected state (0, 1): vertex 2 keeps only states from 0 (its state from 1
  // was pruned, yet 1 still reaches 2), and every later vertex v keeps (v - 1, v) and
  // (v - 2, v). No kept path leads from 1 to the end; there are Fibonacci-many ways to
  // try, which only a memo of the vertices already given up makes few.
  constexpr int kLast = 90;
  PathLattice lattice(2);
  lattice.AddState(0, 1, 1);
  lattice.AddState(1, 2, 2, -10);
  lattice.AddState(0, 2, 3, 0);
  lattice.AddState(0, 2, 4, 0);
  lattice.AddState(2, 3, 5);
  for (int v = 4; v <= kLast; ++v) {
    lattice.AddState(v - 1, v, 100 + v);
    lattice.AddState(v - 2, v, 200 + v);
  }
  lattice.AddInput(kLast);
  ASSERT_TRUE(lattice.selection().Select((*lattice.states().in_edges(1))[0], nullptr));
  CompositionManager manager = lattice.Manager();
  manager.UpdateComposition();
  ASSERT_FALSE(manager.segments().empty());
  EXPECT_EQ(manager.segments()[0].decoding_state->word_id, 1u);
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
