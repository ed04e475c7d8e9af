/*
 * Checks the Viterbi decoder on small lattices, comparing its n-best paths with an exhaustive
 * search or with totals worked out by hand. A test initializes a decoder with options and a
 * FakeDelegate, adds states in ascending order of end vertex, calls FinishAddState and then reads
 * paths with GetBestPaths. BruteForce and the delegate share FakeDelegate::Score, so both sides
 * rank by the same function. Paths are compared by state pointer, which works because both sides
 * point into the same state objects.
 */
#include "i18n/input/engine/lib/viterbi/viterbi_decoder.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/log_capture.h"

namespace z18a_vuvir::engine::lib::viterbi {
namespace {

using ::lexora::testing::ScopedLogCapture;

// An edge of the lattice from vertex start to vertex end. The tests fill it by position, so the
// order of the fields matters, and fields left out keep their defaults: {0, 0, 1} has weight 0 and
// is not final.
struct FakeState {
  int id = 0;
  int start = 0;
  int end = 0;
  float weight = 0;
  bool final = false;
};

// Scores a state by its weight plus a pair term of the previous state and this one (and,
// for trigrams, of the one before): an n-gram model whose context is exactly the last
// order - 1 states.
class FakeDelegate : public ViterbiDecoderDelegate<FakeState> {
 public:
  explicit FakeDelegate(int order, bool history = false) : order_(order), history_(history) {}

  // A repeatable term that depends on the order of its arguments and stays within 1.92 of zero.
  // Pair(0, 1) is -(104729 % 97) / 50 = -66 / 50 = -1.32. A missing predecessor comes in as -1,
  // and the remainder then keeps the sign of the sum: Pair(-1, 0) is +1.24.
  static float Pair(int a, int b) { return -static_cast<float>((a * 7919 + b * 104729) % 97) / 50; }
  // Expects the newest state last and null where the path has no state that far back. The length
  // of the vector, not the number of real states, decides whether the third term is added, so
  // callers must pad to the full order.
  static float Score(const std::vector<const FakeState*>& states) {
    const FakeState* last = states.back();
    float score = last->weight;
    const int before = states.size() >= 2 && states[states.size() - 2] ? states[states.size() - 2]->id : -1;
    score += Pair(before, last->id);
    if (states.size() >= 3) {
      const int two_before = states[states.size() - 3] ? states[states.size() - 3]->id : -1;
      // The factor 3 and the offset keep this context apart from the bigram one: a missing state
      // gives -2, state 0 gives 1 and state 1 gives 4.
      score += Pair(two_before * 3 + 1, last->id) / 3;
    }
    return score;
  }

  float GetHmmScore(const NGram<FakeState>& ngram, uint64_t* new_history,
                    uint64_t* /*context*/) override {
    std::vector<const FakeState*> states;
    ngram.GetNStates(&states);
    // The last state alone identifies the history, which suffices because history is only switched
    // on with order 2. Adding 1 keeps state 0 apart from the 0 that SentenceStartHistory returns.
    if (new_history != nullptr) *new_history = static_cast<uint64_t>(states.back()->id) + 1;
    ++scored_;
    return pair_terms_ ? Score(states) : states.back()->weight;
  }
  // Wide enough not to cut anything here: the largest random lattice has six vertices and at most
  // 162 paths to its last one. A beam that did cut could lose paths that BruteForce lists.
  int GetBeamWidth(int /*vertex*/) override { return 1000; }
  // A negative forbidden_ turns the filter off; otherwise an n-gram is refused when its newest
  // state has that id.
  bool PrecheckNGram(const NGram<FakeState>& ngram) override {
    return forbidden_ < 0 || ngram.node->state->id != forbidden_;
  }
  uint64_t SentenceStartHistory() override { return 0; }
  bool IsHistorySupported() override { return history_; }
  int GetNgramOrder() override { return order_; }
  bool IsFinalState(const FakeState* state) override { return state->final; }

  // When false, a state scores just its weight, so a test can add up the expected totals by hand.
  bool pair_terms_ = true;
  int forbidden_ = -1;
  int scored_ = 0;

 private:
  int order_;
  bool history_;
};

// The vertices are numbered from 0 to vertices - 1, and paths start at 0.
struct Lattice {
  std::vector<FakeState> states;
  int vertices = 0;
};

// Every state runs from a lower vertex to a higher one, and its id equals its index in the list. A
// pair of vertices may get no state at all, so some vertices can be unreachable, which exercises
// the empty result too.
Lattice RandomLattice(std::mt19937* random, int vertices) {
  Lattice lattice;
  lattice.vertices = vertices;
  std::uniform_real_distribution<float> weight(-5, 0);
  int id = 0;
  for (int e = 1; e < vertices; ++e) {
    for (int s = 0; s < e; ++s) {
      const int count = static_cast<int>((*random)() % 3);  // 0 to 2 parallel edges
      for (int k = 0; k < count; ++k) lattice.states.push_back({id++, s, e, weight(*random)});
    }
  }
  return lattice;
}

// Every path from vertex 0 to `end`, scored as the decoder would, best first.
std::vector<Path<FakeState>> BruteForce(const Lattice& lattice, int order, int end) {
  std::vector<Path<FakeState>> paths;
  std::vector<const FakeState*> chain;
  // Depth-first search with chain as the shared stack: each push is undone after the recursive
  // call. It ends because every state leads to a higher vertex, and for the same reason a state
  // that passes `end` can be skipped, as no path comes back.
  std::function<void(int, float)> walk = [&](int vertex, float score) {
    if (vertex == end) {
      paths.push_back({score, 0, chain});
      return;
    }
    for (const FakeState& state : lattice.states) {
      if (state.start != vertex || state.end > end) continue;
      chain.push_back(&state);
      std::vector<const FakeState*> window(static_cast<size_t>(order), nullptr);
      for (int i = 0; i < order && i < static_cast<int>(chain.size()); ++i) {
        // Fills the window from its end backwards and leaves nulls in front, the layout Score
        // expects. With order 3 and a chain of only a, the window is {null, null, a}; with a, b,
        // c, d it is {b, c, d}.
        window[static_cast<size_t>(order - 1 - i)] = chain[chain.size() - 1 - static_cast<size_t>(i)];
      }
      walk(state.end, score + FakeDelegate::Score(window));
      chain.pop_back();
    }
  };
  walk(0, 0);
  std::sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return a.score > b.score; });
  return paths;
}

// Adds states by ascending end vertex, because using a vertex as a start closes it to further
// states. With from = 2 and four vertices, only states ending at 2 or 3 are added; what ends
// earlier must already be in the decoder. The lower bound of 1 holds because no state ends at
// vertex 0.
void Decode(ViterbiDecoder<FakeState>* decoder, const Lattice& lattice, int from = 0) {
  decoder->ResetFrom(from);
  for (int e = std::max(from, 1); e < lattice.vertices; ++e) {
    for (const FakeState& state : lattice.states) {
      if (state.end == e) decoder->AddState(state.start, state.end, &state);
    }
  }
  decoder->FinishAddState(lattice.vertices - 1);
}

// Covers bigrams with and without history and trigrams, each with 60 lattices of two to six
// vertices and with n from 1 to 3. The modes share one generator, so each gets lattices of its
// own, and the fixed seed makes the sequence repeatable.
TEST(ViterbiDecoderTest, NBestPathsAreThoseBruteForceFinds) {
  std::mt19937 random(17);
  struct Mode {
    int order;
    bool history;
  };
  for (const Mode mode : {Mode{2, false}, Mode{2, true}, Mode{3, false}}) {
    for (int trial = 0; trial < 60; ++trial) {
      const Lattice lattice = RandomLattice(&random, 2 + trial % 5);
      for (int nbest = 1; nbest <= 3; ++nbest) {
        FakeDelegate delegate(mode.order, mode.history);
        ViterbiDecoder<FakeState> decoder;
        decoder.Initialize({nbest, 0, 0, false}, &delegate);
        Decode(&decoder, lattice);
        for (int end = 1; end < lattice.vertices; ++end) {
          const std::vector<Path<FakeState>> expected = BruteForce(lattice, mode.order, end);
          std::vector<Path<FakeState>> paths;
          decoder.GetBestPaths(end, &paths);
          // A vertex can have fewer paths than requested, or none; for an unreachable one n is 0
          // and HasBestPathEndAt must be false.
          const size_t n = std::min<size_t>(static_cast<size_t>(nbest), expected.size());
          ASSERT_EQ(paths.size(), n) << "order " << mode.order << " trial " << trial;
          EXPECT_EQ(decoder.HasBestPathEndAt(end), n > 0);
          for (size_t i = 0; i < n; ++i) {
            EXPECT_NEAR(paths[i].score, expected[i].score, 1e-4) << trial << " " << end << " " << i;
            EXPECT_EQ(paths[i].states, expected[i].states) << trial << " " << end << " " << i;
            EXPECT_EQ(paths[i].source, 0);
          }
        }
        // Decoding again from a middle vertex gives the same answer.
        const int middle = lattice.vertices / 2;
        // States ending before the middle are not added again, so the count below relies on
        // ResetFrom keeping the earlier vertices. With six vertices the middle is 3, and vertices
        // 1 and 2 must survive.
        Decode(&decoder, lattice, middle);
        std::vector<Path<FakeState>> again;
        decoder.GetBestPaths(lattice.vertices - 1, &again);
        EXPECT_EQ(again.size(), std::min<size_t>(static_cast<size_t>(nbest),
                                                 BruteForce(lattice, mode.order,
                                                            lattice.vertices - 1).size()));
      }
    }
  }
}

// Three states at 0->1 scored -1, -4 and -7.
std::vector<FakeState> ThreeStarts() { return {{0, 0, 1, -1}, {1, 0, 1, -4}, {2, 0, 1, -7}}; }

TEST(ViterbiDecoderTest, DynamicPruning) {
  for (const bool keep : {false, true}) {
    FakeDelegate delegate(2);
    delegate.pair_terms_ = false;
    ViterbiDecoder<FakeState> decoder;
    decoder.Initialize({3, 0, 5, keep}, &delegate);
    const std::vector<FakeState> states = ThreeStarts();
    for (const FakeState& s : states) decoder.AddState(0, 1, &s);
    decoder.FinishAddState(1);
    std::vector<Path<FakeState>> paths;
    decoder.GetBestPaths(1, &paths);
    std::vector<float> scores;
    for (const auto& path : paths) scores.push_back(path.score);
    // The third option, 5, limits the distance from the best score: -4 lies 3 below -1 and stays,
    // while -7 lies 6 below and goes. With the fourth option set, all three come back.
    EXPECT_EQ(scores, keep ? std::vector<float>({-1, -4, -7}) : std::vector<float>({-1, -4}));
  }
}

TEST(ViterbiDecoderTest, BigramCandidatesFormOneGroupTrigramOnePerContext) {
  // a, b at 0->1; c, d at 1->2; x at 2->3.
  const std::vector<FakeState> states = {
      {0, 0, 1, -1}, {1, 0, 1, -2}, {2, 1, 2, -1}, {3, 1, 2, -2}, {4, 2, 3, -1}};
  for (const int order : {2, 3}) {
    FakeDelegate delegate(order);
    delegate.pair_terms_ = false;
    ViterbiDecoder<FakeState> decoder;
    decoder.Initialize({2, 0, 0, false}, &delegate);
    Lattice lattice{states, 4};
    Decode(&decoder, lattice);
    // Two states end at vertex 2 and each can follow a or b, which makes four nodes for either
    // order.
    EXPECT_EQ(decoder.impl()->node_table(2)->top_nodes().size(), 4u) << order;
    // With bigrams all candidates ending in x share one context, so only the best two remain. With
    // trigrams (c, x) and (d, x) are separate contexts that keep two each.
    EXPECT_EQ(decoder.impl()->node_table(3)->top_nodes().size(), order == 2 ? 2u : 4u) << order;
    std::vector<Path<FakeState>> paths;
    decoder.GetBestPaths(3, &paths);
    ASSERT_EQ(paths.size(), 2u);
    EXPECT_FLOAT_EQ(paths[0].score, -3);
    // Two paths tie at -4, b c x and a d x, so only the score is checked and not the states.
    EXPECT_FLOAT_EQ(paths[1].score, -4);
  }
}

TEST(ViterbiDecoderTest, ClosedTablesFinalStatesAndResets) {
  FakeDelegate delegate(2);
  delegate.pair_terms_ = false;
  ViterbiDecoder<FakeState> decoder;
  decoder.Initialize({3, 0.5f, 0, false}, &delegate);
  const FakeState a{0, 0, 1, -1};
  const FakeState late{1, 0, 1, 0};
  const FakeState x{2, 1, 2, -2};
  const FakeState end{3, 1, 2, -1, /*final=*/true};
  const FakeState after_end{4, 2, 3, -1};
  decoder.AddState(0, 1, &a);
  decoder.AddState(1, 2, &x);     // closes vertex 1
  // This state has weight 0 against -1 for `a`, so if it were accepted it would show up as the
  // best path at vertex 1.
  decoder.AddState(0, 1, &late);  // ignored
  decoder.AddState(1, 2, &end);
  decoder.AddState(2, 3, &after_end);
  {
    ScopedLogCapture log;
    // A state must start at vertex 0 or later and end after its start. Each call that breaks this
    // logs one message, and the path counts checked below show no trace of it.
    decoder.AddState(3, 3, &a);
    decoder.AddState(-1, 2, &a);
    EXPECT_EQ(log.messages(), std::vector<std::string>({"Invalid vertex range: 3, 3",
                                                        "Invalid vertex range: -1, 2"}));
  }
  decoder.FinishAddState(3);
  std::vector<Path<FakeState>> paths;
  decoder.GetBestPaths(1, &paths);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].states, std::vector<const FakeState*>{&a});
  // The state itself scores -1; the difference comes from the second option, 0.5, which the other
  // tests leave at 0.
  EXPECT_FLOAT_EQ(paths[0].score, -0.5f);
  // The final state ends a path at 2 and is never extended.
  decoder.GetBestPaths(2, &paths);
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0].states, std::vector<const FakeState*>({&a, &end}));
  EXPECT_EQ(paths[1].states, std::vector<const FakeState*>({&a, &x}));
  decoder.GetBestPaths(3, &paths);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].states, std::vector<const FakeState*>({&a, &x, &after_end}));
  // Neither the start vertex nor one past the last has paths, and asking for them must also empty
  // the vector, which still holds the path from the call before.
  decoder.GetBestPaths(0, &paths);
  EXPECT_TRUE(paths.empty());
  decoder.GetBestPaths(4, &paths);
  EXPECT_TRUE(paths.empty());

  decoder.ResetFrom(0);
  for (int v = 0; v <= 3; ++v) EXPECT_FALSE(decoder.HasBestPathEndAt(v));
  // The reset reopened vertex 1, so the state that was ignored above is now taken, and `a` no
  // longer competes with it.
  decoder.AddState(0, 1, &late);
  decoder.FinishAddState(1);
  decoder.GetBestPaths(1, &paths);
  ASSERT_EQ(paths.size(), 1u);
  EXPECT_EQ(paths[0].states, std::vector<const FakeState*>{&late});
}

TEST(ViterbiDecoderTest, PrecheckAndReuseOfScores) {
  FakeDelegate delegate(2);
  delegate.pair_terms_ = false;
  delegate.forbidden_ = 1;
  ViterbiDecoder<FakeState> decoder;
  decoder.Initialize({3, 0, 0, false}, &delegate);
  const std::vector<FakeState> states = {{0, 0, 1, -1}, {1, 0, 1, -2}, {2, 0, 1, -3},
                                         {3, 1, 2, -1}};
  Decode(&decoder, Lattice{states, 3});
  std::vector<Path<FakeState>> paths;
  decoder.GetBestPaths(2, &paths);
  ASSERT_EQ(paths.size(), 2u);  // the forbidden state never entered vertex 1
  // The remaining totals are -1 - 1 and -3 - 1. Had state 1 been let in, its path would score -3
  // and come between them.
  EXPECT_FLOAT_EQ(paths[0].score, -2);
  EXPECT_FLOAT_EQ(paths[1].score, -4);
}

TEST(ViterbiDecoderTest, NoSearchWithoutNBest) {
  FakeDelegate delegate(2);
  ViterbiDecoder<FakeState> decoder;
  decoder.Initialize({0, 0, 0, false}, &delegate);
  const FakeState a{0, 0, 1, -1};
  decoder.AddState(0, 1, &a);
  decoder.FinishAddState(1);
  // Starts with one element so that the check for emptiness proves GetBestPaths clears its output
  // even when there is no search.
  std::vector<Path<FakeState>> paths(1);
  decoder.GetBestPaths(1, &paths);
  EXPECT_TRUE(paths.empty());
  EXPECT_FALSE(decoder.HasBestPathEndAt(1));
  EXPECT_EQ(decoder.impl(), nullptr);
}

TEST(NGramTest, StatesAndNodesNewestLast) {
  const FakeState a{0, 0, 1}, b{1, 1, 2};
  Node<FakeState> start;
  Node<FakeState> first{&a, &start};
  Node<FakeState> second{&b, &first};
  NGram<FakeState> ngram{3, &second, 0};
  std::vector<const FakeState*> states;
  // The return value counts real states only, while the vector has one slot for each position of
  // the order, with null for the start node.
  EXPECT_EQ(ngram.GetNStates(&states), 2);
  EXPECT_EQ(states, std::vector<const FakeState*>({nullptr, &a, &b}));
  std::vector<const Node<FakeState>*> nodes;
  // The count asked for limits the walk: of the chain, only the newest node is returned.
  EXPECT_EQ(ngram.GetNNodes(1, &nodes), 1);
  EXPECT_EQ(nodes, std::vector<const Node<FakeState>*>{&second});
}

}  // namespace
}  // namespace z18a_vuvir::engine::lib::viterbi
