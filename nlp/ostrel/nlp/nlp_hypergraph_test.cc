/*
 * Builds small lattices and hand-made forests whose scores can be added up by hand, then checks
 * conversion, k-best lists, posteriors and pruning against them. Lattices go through Convert,
 * while Forest adds hyperedges directly to get binary rules and a node with no in-edges. Weights
 * of 1.0 make a hyperedge's score equal its feature value, so a derivation scores the sum of its
 * values. Rescore has to run again after Posterior, which overwrites total_score.
 */
#include "nlp/ostrel/nlp/nlp_hypergraph.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/ostrel/nlp/kbest_searcher.h"

namespace ostrel_nlp {
namespace {

using ::testing::ElementsAre;
using HNode = NLP_Hypergraph::Node;
using HEdge = NLP_Hypergraph::Edge;

constexpr uint64_t kF = 70000;

// The weights cover ids kF to kF + n - 1, so n has to exceed the largest f given to Add or E:
// Diamond uses 0 to 3, hence Ones(4).
FeatureVector Ones(int n) {
  FeatureVector w;
  for (int f = 0; f < n; ++f) w.PushBackSparse({kF + f, 1.0});
  return w;
}

class Lattice : public NLP_Graph {
 public:
  explicit Lattice(int nodes) {
    for (int i = 0; i < nodes; ++i) node.push_back(NewNode(NLP_Node()));
  }
  void Add(int from, int to, const std::string& label, double value, uint64_t f = 0) {
    NLP_Edge e;
    e.label = label;
    e.ff_values.PushBackSparse({kF + f, value});
    NewEdge(node[from], node[to], e);
  }
  std::vector<Node*> node;
};

// The diamond of the lattice tests, one source and one sink.
std::unique_ptr<Lattice> Diamond() {
  // Six paths: a c, b d or b with the empty label, each followed by e or f. They score 2.5 (b d
  // e), 2.25, 2.0, 1.5, 1.25 and 1.0, with no ties, so ranked lists can be compared position by
  // position.
  auto g = std::make_unique<Lattice>(5);
  g->Add(0, 1, "a", 1.0);
  g->Add(0, 2, "b", 2.0, 1);
  g->Add(1, 3, "c", 1.0);
  g->Add(2, 3, "d", 0.5, 2);
  g->Add(2, 3, "", 0.25);
  g->Add(3, 4, "e", 0.0);
  g->Add(3, 4, "f", -1.0, 3);
  g->Rescore(Ones(4));
  return g;
}

// A hand-built forest: yields with several nonterminals.
class Forest : public NLP_Hypergraph {
 public:
  HNode* N() { return NewNode(NLP_Node()); }
  // An X in rule_text becomes a slot and any other character a one-letter terminal: "XXw" is two
  // slots and the word w. Slots take the tail's yields in order. The slot count is not compared
  // with the tail size here, which the last death test relies on.
  HEdge* E(std::vector<HNode*> tail, HNode* head, const std::string& rule_text, double value,
           uint64_t f = 0) {
    NLP_Hyperedge h;
    Rule::Yield y;
    for (const char c : rule_text) {
      if (c == 'X') {
        y.emplace_back(Rule::kNonterminalSymbol, RulePB::NONTERMINAL);
      } else {
        y.emplace_back(std::string(1, c), RulePB::TERMINAL);
      }
    }
    h.rule = Rule(y);
    h.ff_values.PushBackSparse({kF + f, value});
    return NewEdge(tail, head, h);
  }
};

// Every derivation of `v`: (score, printed yield).
std::vector<std::pair<double, std::string>> Enumerate(const HNode* v) {
  // Brute force, independent of the k-best search: a node's derivations are those of its in-edges,
  // and an in-edge's are the cross product of its tail nodes' derivations. The recursion ends only
  // on an acyclic forest and its cost grows with the number of derivations.
  std::function<std::vector<std::pair<double, Rule::Yield>>(const HNode*)> all =
      [&](const HNode* n) {
        std::vector<std::pair<double, Rule::Yield>> out;
        // A leaf counts as one derivation with score 0 and an empty yield; an empty list would
        // wipe out each product it takes part in.
        if (n->in_edges().empty()) return std::vector<std::pair<double, Rule::Yield>>{{0, {}}};
        for (const HEdge* e : n->in_edges()) {
          std::vector<std::pair<double, std::vector<Rule::Yield>>> partial{{e->GetItem().score, {}}};
          // One entry per combination of tail derivations so far. With three derivations of p, the
          // tail (p, p) grows it from 1 to 3 to 9, because the two uses of p are chosen
          // independently.
          for (const HNode* t : e->Tail()) {
            std::vector<std::pair<double, std::vector<Rule::Yield>>> next;
            for (const auto& [s, ys] : partial) {
              for (const auto& [ts, ty] : all(t)) {
                auto grown = ys;
                grown.push_back(ty);
                next.emplace_back(s + ts, grown);
              }
            }
            partial = next;
          }
          for (const auto& [s, ys] : partial) out.emplace_back(s, e->GetItem().rule.Apply(ys));
        }
        return out;
      };
  std::vector<std::pair<double, std::string>> out;
  for (const auto& [s, y] : all(v)) out.emplace_back(s, y.AsString(" "));
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  return out;
}

const HNode* Root(const NLP_Hypergraph& g) {
  const HNode* root = nullptr;
  g.GetRootNode(&root);
  return root;
}

TEST(NLPHypergraphTest, ConvertSinglePath) {
  Lattice lattice(4);
  lattice.Add(0, 1, "a", 1.0);
  lattice.Add(1, 2, "b", 2.0);
  lattice.Add(2, 3, "c", 3.0);
  lattice.Rescore(Ones(1));
  NLP_Hypergraph g;
  g.Convert(lattice);
  EXPECT_EQ(g.Nodes().size(), 3u);
  ASSERT_EQ(g.Edges().size(), 3u);
  const HEdge* leaf = *g.Edges().begin();
  EXPECT_TRUE(leaf->Tail().empty());
  EXPECT_EQ(leaf->GetItem().rule.yield.AsString(" "), "a");
  EXPECT_EQ((*std::next(g.Edges().begin()))->GetItem().rule.yield.AsString(" "), "<X> b");
  std::vector<NLP_Hypergraph::Antecedent> best;
  // g is not rescored itself: the lattice was, before Convert, and that is enough for the root's
  // hyperedge to report 1 + 2 + 3 = 6.
  g.Traceback(&best);
  ASSERT_EQ(best.size(), 3u);
  EXPECT_EQ(best[0].yield.AsString(" "), "<X> c");
  EXPECT_EQ(best.back().yield.AsString(" "), "a b c");
  EXPECT_DOUBLE_EQ(best[0].score, 6.0);
  const auto [text, features] = NLP_Hypergraph::Join(best, " ");
  EXPECT_EQ(text, "a b c");
  EXPECT_DOUBLE_EQ(features.sparse()[0].second, 6.0);

  NLP_Hypergraph empty;
  // A forest without nodes has no root, yet NBest must return an empty list and Prune must leave
  // it alone.
  empty.Convert(Lattice(0));
  std::vector<NBestHyp> nbest;
  empty.NBest(3, false, &nbest);
  EXPECT_TRUE(nbest.empty());
  empty.Prune(1.0);
  EXPECT_TRUE(empty.Nodes().empty());
}

TEST(NLPHypergraphTest, ConvertedLatticeKeepsBestPathNBestAndPartition) {
  auto lattice = Diamond();
  NLP_Hypergraph g;
  g.Convert(*lattice);
  g.Rescore(Ones(4));
  std::vector<NBestHyp> from_lattice, from_forest;
  lattice->NBest(10, false, &from_lattice);
  g.NBest(10, false, &from_forest);
  ASSERT_EQ(from_forest.size(), 6u);
  ASSERT_EQ(from_lattice.size(), 6u);
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_DOUBLE_EQ(from_forest[i].score, from_lattice[i].score) << i;
    EXPECT_EQ(from_forest[i].text, from_lattice[i].text) << i;
    EXPECT_EQ(from_forest[i].features.sparse(), from_lattice[i].features.sparse()) << i;
  }
  std::vector<NLP_Hypergraph::Antecedent> best;
  g.Traceback(&best);
  EXPECT_EQ(best.back().yield.AsString(" "), "b d e");

  const double lattice_z = lattice->Posterior(false, 1.0);
  EXPECT_NEAR(g.Posterior(false, 1.0), lattice_z, 1e-12);
  // Puts the best inside scores back before the second pass. With viterbi the root value is the
  // best score, 2.5, and a hyperedge gets the score of the best derivation through it minus that,
  // hence 2.5 - 2.5 = 0 along `best`.
  g.Rescore(Ones(4));
  EXPECT_DOUBLE_EQ(g.Posterior(true, 1.0), 2.5);
  for (const NLP_Hypergraph::Antecedent& a : best) {
    EXPECT_DOUBLE_EQ(a.edge->GetItem().total_score, 0.0);
  }

  // Two paths with one text: with unique the k-best lists it once.
  Lattice twice(3);
  twice.Add(0, 1, "x", 1.0);
  twice.Add(0, 1, "x", 0.5);
  twice.Add(1, 2, "y", 0.0);
  twice.Rescore(Ones(1));
  NLP_Hypergraph t;
  t.Convert(twice);
  t.Rescore(Ones(1));
  t.NBest(5, true, &from_forest);
  ASSERT_EQ(from_forest.size(), 1u);
  EXPECT_EQ(from_forest[0].text, "x y");
  t.NBest(5, false, &from_forest);
  EXPECT_EQ(from_forest.size(), 2u);
}

TEST(NLPHypergraphTest, PruneKeepsBestDerivationAndDerivableEdges) {
  auto lattice = Diamond();
  NLP_Hypergraph g;
  g.Convert(*lattice);
  g.Rescore(Ones(4));
  // Density 1.0 leaves room for just the three hyperedges of b d e, so the node reached by a goes
  // too.
  g.Prune(1.0);
  g.Rescore(Ones(4));
  std::vector<NBestHyp> nbest;
  g.NBest(10, false, &nbest);
  ASSERT_EQ(nbest.size(), 1u);
  EXPECT_EQ(nbest[0].text, "b d e");
  EXPECT_EQ(g.Edges().size(), 3u);
  EXPECT_EQ(g.Nodes().size(), 3u);

  g.Convert(*lattice);
  g.Rescore(Ones(4));
  // The best derivation has 3 hyperedges, so density 2 allows 6. The best score through b, d and e
  // is 2.5, through the empty label 2.25, through a and c 2.0, and through f 1.5, the lowest.
  g.Prune(2.0);  // 6 of 7 by max-marginal: f goes
  g.Rescore(Ones(4));
  g.NBest(10, false, &nbest);
  EXPECT_EQ(nbest.size(), 3u);
  for (const HEdge* e : g.Edges()) {
    for (const HNode* t : e->Tail()) EXPECT_GT(t->Indegree(), 0);
  }
}

// A forest with binary rules, a shared node and a leaf node (no in-edges).
//   leaf (no in-edges); p <- "a" (1) | "b" (0.5) | X="c" from leaf (0.25)
//   q <- "d" (0) | "e" (-1)
//   root <- X X over (p, q) (0) | "Xz" over q (1.5) | "X X w" over (p, p) (-0.5)
std::unique_ptr<Forest> BinaryForest() {
  // p has three derivations and q two, so the root has 3 * 2 + 2 + 3 * 3 = 17. The top two tie at
  // 1.5: "d z" is 1.5 + 0 and "a a w" is -0.5 + 1 + 1.
  auto f = std::make_unique<Forest>();
  HNode* leaf = f->N();
  HNode* p = f->N();
  HNode* q = f->N();
  HNode* root = f->N();
  f->E({}, p, "a", 1.0);
  f->E({}, p, "b", 0.5, 1);
  f->E({leaf}, p, "Xc", 0.25, 2);
  f->E({}, q, "d", 0.0);
  f->E({}, q, "e", -1.0, 3);
  f->E({p, q}, root, "XX", 0.0);
  f->E({q}, root, "Xz", 1.5, 1);
  f->E({p, p}, root, "XXw", -0.5, 2);
  f->Rescore(Ones(4));
  return f;
}

TEST(KBestSearcherTest, MatchesEnumerationOfABinaryForest) {
  auto f = BinaryForest();
  const auto all = Enumerate(Root(*f));
  ASSERT_EQ(all.size(), 6u + 2u + 9u);
  std::vector<NBestHyp> nbest;
  f->NBest(100, false, &nbest);
  ASSERT_EQ(nbest.size(), all.size());
  std::vector<std::pair<double, std::string>> got;
  for (const NBestHyp& h : nbest) got.emplace_back(h.score, h.text);
  // Ranks are compared by score alone, since tied derivations may come in another order than
  // Enumerate's; sorting both lists by score and text then matches the contents. The values are
  // multiples of 0.25, so the sums are exact.
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_DOUBLE_EQ(got[i].first, all[i].first) << i;
  }
  std::sort(got.begin(), got.end());
  auto expected = all;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(got, expected);

  std::vector<std::vector<NLP_Hypergraph::Antecedent>> trees;
  // "a a w" has the same score, so the expected tree also pins how the tie is broken.
  f->Unfold(1, false, &trees);
  ASSERT_EQ(trees.size(), 1u);
  // "d z" (1.5) uses q's best in-edge, then the root's: post-order.
  ASSERT_EQ(trees[0].size(), 2u);
  EXPECT_EQ(trees[0][0].yield.AsString(" "), "d");
  EXPECT_EQ(trees[0][1].yield.AsString(" "), "d z");
}

TEST(KBestSearcherTest, RanksAreComputedOnceAndLeavesHaveOneDerivation) {
  auto f = BinaryForest();
  std::vector<NLP_Hypergraph::Antecedent> best;
  f->Traceback(&best);
  KBestSearcher searcher(*f, best, false);
  const HNode* root = Root(*f);
  // Rank 3 is asked for before rank 2 and then again: the order of requests must not matter, and
  // the repeated one must return the same pointer rather than a new derivation.
  const Derivation* third = searcher.LazyKthBest(root, 3, 3);
  ASSERT_NE(third, nullptr);
  const Derivation* second = searcher.LazyKthBest(root, 2, 3);
  EXPECT_EQ(searcher.LazyKthBest(root, 3, 3), third);
  EXPECT_GE(second->score, third->score);
  const HNode* leaf = *f->Nodes().begin();
  const Derivation* empty = searcher.LazyKthBest(leaf, 1, 3);
  // The derivation of a leaf has a null edge, so code walking derivations must test it before use.
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->edge, nullptr);
  EXPECT_TRUE(empty->yield.empty());
  EXPECT_EQ(searcher.LazyKthBest(leaf, 2, 3), nullptr);
  EXPECT_EQ(searcher.LazyKthBest(root, 1000, 3), nullptr);
}

TEST(KBestSearcherTest, TiesPreferTheBestDerivationAndUniqueYields) {
  Forest f;
  HNode* root = f.N();
  f.E({}, root, "s", 1.0);
  f.E({}, root, "t", 1.0, 1);
  f.E({}, root, "s", 0.5, 2);
  f.Rescore(Ones(3));
  // The searcher's best derivation says the second edge: it wins the tie.
  std::vector<NLP_Hypergraph::Antecedent> best{{*std::next(f.Edges().begin()), {}, 1.0}};
  // s and t tie at 1.0 and s was added first, so t at rank 1 can only come from `best`. The s at
  // 0.5 repeats a yield already listed and is dropped, leaving no rank 3.
  KBestSearcher searcher(f, best, true);
  EXPECT_EQ(searcher.LazyKthBest(root, 1, 3)->yield.AsString(" "), "t");
  EXPECT_EQ(searcher.LazyKthBest(root, 2, 3)->yield.AsString(" "), "s");
  EXPECT_EQ(searcher.LazyKthBest(root, 3, 3), nullptr);

  // Signatures: same edge and first two ranks, same value; a third rank does not enter.
  Derivation a(*f.Edges().begin(), {1, 2, 3}, 0, false);
  Derivation b(*f.Edges().begin(), {1, 2, 4}, 0, false);
  Derivation c(*f.Edges().begin(), {2, 1, 3}, 0, false);
  EXPECT_EQ(a.sig(), b.sig());
  EXPECT_NE(a.sig(), c.sig());
}

TEST(NLPHypergraphTest, HyperedgesRoundTripThroughMessages) {
  auto f = BinaryForest();
  for (const HEdge* e : f->Edges()) {
    ostrel_base::EdgePB pb;
    f->SerializeEdge(e->GetItem(), &pb);
    NLP_Hyperedge back;
    f->DeserializeEdge(pb, &back);
    EXPECT_EQ(back.rule.yield.AsString(" "), e->GetItem().rule.yield.AsString(" "));
    EXPECT_EQ(back.rule.Arity(), e->GetItem().rule.Arity());
    EXPECT_EQ(back.score, e->GetItem().score);
    EXPECT_EQ(back.total_score, e->GetItem().total_score);
    EXPECT_EQ(back.ff_values.sparse(), e->GetItem().ff_values.sparse());
  }
  NLP_Hyperedge none;
  f->DeserializeEdge(ostrel_base::EdgePB(), &none);
  EXPECT_TRUE(none.rule.yield.empty());
  EXPECT_EQ(none.score, 0.0);
}

TEST(NLPHypergraphDeathTest, Checks) {
  // Each statement runs in a child process whose error output must match the pattern, so rewording
  // a check's message breaks these tests even when the check still fires.
  EXPECT_DEATH(BinaryForest()->Posterior(false, -0.5), "0.0 <= scale");
  EXPECT_DEATH(
      {
        Lattice two_sinks(3);
        two_sinks.Add(0, 1, "a", 1.0);
        two_sinks.Add(0, 2, "b", 1.0);
        NLP_Hypergraph g;
        g.Convert(two_sinks);
        std::vector<NLP_Hypergraph::Antecedent> best;
        g.Traceback(&best);
      },
      "hypergraph has multiple root nodes");
  EXPECT_DEATH(
      {
        Forest f;
        HNode* a = f.N();
        HNode* root = f.N();
        f.E({a}, root, "z", 1.0);  // arity 0 with one tail node
        f.E({}, a, "a", 1.0);
        f.Rescore(Ones(1));
        std::vector<NLP_Hypergraph::Antecedent> best;
        f.Traceback(&best);
      },
      "argmin->Tail\\(\\).size\\(\\) == argmin->GetItem\\(\\).rule.Arity\\(\\)");
}

}  // namespace
}  // namespace ostrel_nlp
