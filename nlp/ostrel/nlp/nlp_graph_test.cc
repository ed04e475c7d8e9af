/*
 * Checks the lattice operations on small graphs whose results can be worked out by hand or by
 * brute force. Lattice builds a graph from node indices and gives each edge one sparse feature, so
 * that with all-one weights an edge's score is the value passed in. Diamond is the shared example,
 * and Enumerate lists its paths without using the n-best search, as an independent reference.
 * Tests call RescoreAllOnes before reading paths, and again after Posterior or Prune has replaced
 * total_score.
 */
#include "nlp/ostrel/nlp/nlp_graph.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace ostrel_nlp {
namespace {

using ::testing::ElementsAre;
using Edge = NLP_Graph::Edge;
using Node = NLP_Graph::Node;

// Feature ids of the test lattices: sparse, above the dense range.
constexpr uint64_t kF = 70000;

// Test lattice whose nodes are addressed by index through `node`. Edges may be added in any order,
// but total_score is not meaningful until RescoreAllOnes has run.
class Lattice : public NLP_Graph {
 public:
  explicit Lattice(int nodes) {
    for (int i = 0; i < nodes; ++i) node.push_back(NewNode(NLP_Node()));
  }
  // An edge with feature kF + f set to `value` (weight 1 each, so score = value).
  Edge* Add(int from, int to, const std::string& label, double value, uint64_t f = 0) {
    NLP_Edge e;
    e.label = label;
    e.ff_values.PushBackSparse({kF + f, value});
    return NewEdge(node[from], node[to], e);
  }
  // Weights cover kF to kF + features - 1. With the default 4, Add may use f from 0 to 3; a larger
  // f would have no weight here.
  void RescoreAllOnes(int features = 4) {
    FeatureVector w;
    for (int f = 0; f < features; ++f) w.PushBackSparse({kF + f, 1.0});
    Rescore(w);
  }
  std::vector<Node*> node;
};

// Every complete path by depth-first walk: (score, text), best first.
std::vector<std::pair<double, std::string>> Enumerate(const NLP_Graph& g) {
  std::vector<std::pair<double, std::string>> out;
  // Adds up the edge scores and ignores total_score, so the reference does not depend on the
  // accumulation in Rescore.
  std::function<void(const Node*, double, std::vector<std::string>)> walk =
      [&](const Node* n, double score, std::vector<std::string> labels) {
        // A node without out-edges ends a path. Empty labels are dropped as in the text of NBest,
        // so the two can be compared directly.
        if (n->out_edges().empty()) {
          std::string text;
          for (const std::string& l : labels) {
            if (l.empty()) continue;
            if (!text.empty()) text += ' ';
            text += l;
          }
          out.emplace_back(score, text);
          return;
        }
        for (const Edge* e : n->out_edges()) {
          std::vector<std::string> next = labels;
          next.push_back(e->payload().label);
          walk(e->head(), score + e->payload().score, next);
        }
      };
  for (const Node* n : g.nodes()) {
    if (n->in_edges().empty()) walk(n, 0, {});
  }
  // Stable, so paths of equal score stay in the order of the walk.
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  return out;
}

// A diamond with a parallel pair and an empty label:
//   0 -a(1)-> 1 -c(1)-> 3
//   0 -b(2)-> 2 -d(0.5)-> 3, 2 -""(0.25)-> 3
//   3 -e(0)-> 4, 3 -f(-1)-> 4
std::unique_ptr<Lattice> Diamond() {
  // The six paths score 2.5 (b d e), 2.25 (b e), 2 (a c e), 1.5 (b d f), 1.25 (b f) and 1 (a c f).
  // No two are equal, so their ranking does not depend on tie-breaking.
  auto g = std::make_unique<Lattice>(5);
  g->Add(0, 1, "a", 1.0);
  g->Add(0, 2, "b", 2.0, 1);
  g->Add(1, 3, "c", 1.0);
  g->Add(2, 3, "d", 0.5, 2);
  g->Add(2, 3, "", 0.25);
  g->Add(3, 4, "e", 0.0);
  g->Add(3, 4, "f", -1.0, 3);
  g->RescoreAllOnes();
  return g;
}

std::vector<std::string> Labels(const std::vector<const Edge*>& path) {
  std::vector<std::string> out;
  for (const Edge* e : path) out.push_back(e->payload().label);
  return out;
}

TEST(NLPGraphTest, RescoreAndTraceback) {
  auto g = Diamond();
  std::vector<const Edge*> path;
  g->Traceback(&path);
  // At node 3 the way over b and d totals 2 + 0.5 = 2.5 and beats a and c with 1 + 1 = 2; edge e
  // then adds 0.
  EXPECT_THAT(Labels(path), ElementsAre("b", "d", "e"));
  EXPECT_DOUBLE_EQ(path.back()->payload().total_score, 2.5);

  // An empty lattice must pass through every step without a failed check. The path vector still
  // holds the Diamond result, so this also shows that Traceback clears its output.
  Lattice empty(0);
  empty.RescoreAllOnes();
  empty.Traceback(&path);
  EXPECT_TRUE(path.empty());
  EXPECT_EQ(empty.Posterior(false, 1.0), 0.0);
  empty.Prune(1.0);
  EXPECT_TRUE(empty.nodes().empty());
}

TEST(NLPGraphTest, EqualParallelEdgesTakeTheEarlier) {
  Lattice g(2);
  g.Add(0, 1, "first", 1.0);
  g.Add(0, 1, "second", 1.0);
  g.RescoreAllOnes();
  std::vector<const Edge*> path;
  g.Traceback(&path);
  // Both edges total 1, and the strict comparison in Traceback keeps the one met first.
  EXPECT_THAT(Labels(path), ElementsAre("first"));
  std::vector<NBestHyp> nbest;
  // Asks for more paths than exist, which must end the search rather than fail. The tie is decided
  // by on_best_path, so the list starts with the path that Traceback returns.
  g.NBest(5, false, &nbest);
  ASSERT_EQ(nbest.size(), 2u);
  EXPECT_EQ(nbest[0].text, "first");
  EXPECT_EQ(nbest[1].text, "second");
}

// The posteriors of the edges crossing any cut of the topological order sum to 1.
void ExpectCutsSumToOne(const NLP_Graph& g) {
  // A path from the single source to the single sink crosses a cut exactly once, so the crossing
  // edges share out the whole probability. Needs a lattice of that shape whose total_score was
  // just set by Posterior with viterbi false.
  std::vector<const Node*> order;
  g.TopoSort(&order);
  std::map<const Node*, size_t> pos;
  for (size_t i = 0; i < order.size(); ++i) pos[order[i]] = i;
  // The last position is left out, since no edge leads beyond it. Writing cut + 1 also avoids
  // wrapping below zero for an empty order.
  for (size_t cut = 0; cut + 1 < order.size(); ++cut) {
    double sum = 0;
    for (const Edge* e : g.edges()) {
      if (pos[e->tail()] <= cut && pos[e->head()] > cut) sum += std::exp(e->payload().total_score);
    }
    EXPECT_NEAR(sum, 1.0, 1e-12) << "cut after position " << cut;
  }
}

TEST(NLPGraphTest, PosteriorsAndMaxMarginals) {
  auto g = Diamond();
  double z = 0;
  // The partition value by definition: the sum of exp(score) over all complete paths.
  for (const auto& [score, text] : Enumerate(*g)) z += std::exp(score);
  EXPECT_NEAR(g->Posterior(false, 1.0), std::log(z), 1e-12);
  ExpectCutsSumToOne(*g);

  g->RescoreAllOnes();
  // With `viterbi` the sum becomes a maximum, so the returned value is the best path's score.
  EXPECT_DOUBLE_EQ(g->Posterior(true, 1.0), 2.5);
  for (const Edge* e : g->edges()) {
    const std::string& l = e->payload().label;
    if (l == "b" || l == "d" || l == "e") {
      // A max-marginal is the best score through the edge minus the best score overall: 0 on the
      // best path, and 2 - 2.5 = -0.5 for edge c, for instance.
      EXPECT_DOUBLE_EQ(e->payload().total_score, 0.0) << l;
    } else {
      EXPECT_LT(e->payload().total_score, 0.0) << l;
    }
  }
  // Scale 0 makes every path equally likely: 4 of the 6 paths take edge b.
  g->Posterior(false, 0.0);
  // Edge b is followed by one of two edges into node 3 and one of two out of it, which makes the 4
  // paths.
  for (const Edge* e : g->edges()) {
    if (e->payload().label == "b") {
      EXPECT_NEAR(std::exp(e->payload().total_score), 4.0 / 6.0, 1e-12);
    }
  }
}

TEST(NLPGraphTest, NBestMatchesEnumeration) {
  auto g = Diamond();
  const auto all = Enumerate(*g);
  ASSERT_EQ(all.size(), 6u);
  std::vector<NBestHyp> nbest;
  // Asks for 10 of 6 paths, so the complete list is compared with the enumeration, order included.
  g->NBest(10, false, &nbest);
  ASSERT_EQ(nbest.size(), all.size());
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_DOUBLE_EQ(nbest[i].score, all[i].first) << i;
    EXPECT_EQ(nbest[i].text, all[i].second) << i;
    // Features sum to the score under all-one weights.
    double sum = 0;
    for (const auto& [id, v] : nbest[i].features.sparse()) sum += v;
    EXPECT_DOUBLE_EQ(sum, nbest[i].score);
  }
  // The vector still holds six results, so n = 0 has to clear it.
  g->NBest(0, false, &nbest);
  EXPECT_TRUE(nbest.empty());
  g->NBest(2, false, &nbest);
  ASSERT_EQ(nbest.size(), 2u);
  EXPECT_EQ(nbest[0].text, "b d e");
}

TEST(NLPGraphTest, UniqueSkipsRepeatedTexts) {
  // Four paths with two texts: "x" at 1 and 0.5, "x y" at 0 and -0.5. With `unique` the better
  // path of each text must remain.
  Lattice g(3);
  g.Add(0, 1, "x", 1.0);
  g.Add(0, 1, "x", 0.5);
  g.Add(1, 2, "", 0.0);
  g.Add(1, 2, "y", -1.0);
  g.RescoreAllOnes();
  std::vector<NBestHyp> nbest;
  g.NBest(10, true, &nbest);
  ASSERT_EQ(nbest.size(), 2u);
  EXPECT_EQ(nbest[0].text, "x");
  EXPECT_DOUBLE_EQ(nbest[0].score, 1.0);
  EXPECT_EQ(nbest[1].text, "x y");
  EXPECT_DOUBLE_EQ(nbest[1].score, 0.0);
  g.NBest(10, false, &nbest);
  EXPECT_EQ(nbest.size(), 4u);
}

// 600 x 600 paths: the first expansion outgrows the agenda bound and is trimmed, yet the
// best n still come out, in order.
TEST(NLPGraphTest, TrimmedAgendaKeepsTheBestPaths) {
  Lattice g(3);
  std::vector<double> first, second;
  for (int i = 0; i < 600; ++i) {
    // 37 and 53 share no factor with 600, so each list takes 600 different values in shuffled
    // order and insertion order gives no hint of the ranking.
    first.push_back(-0.001 * ((i * 37) % 600));
    second.push_back(-0.0013 * ((i * 53) % 600));
    g.Add(0, 1, "a" + std::to_string(i), first.back());
    g.Add(1, 2, "b" + std::to_string(i), second.back(), 1);
  }
  g.RescoreAllOnes();
  std::vector<double> sums;
  for (const double x : first) {
    for (const double y : second) sums.push_back(x + y);
  }
  // All 360000 sums are sorted as the reference. In the search, the first expansion leaves 599 +
  // 600 = 1199 items, above the bound of about 461 for h = 100.
  std::sort(sums.begin(), sums.end(), std::greater<double>());
  std::vector<NBestHyp> nbest;
  g.NBest(10, false, &nbest);
  ASSERT_EQ(nbest.size(), 10u);
  for (size_t i = 0; i < nbest.size(); ++i) EXPECT_DOUBLE_EQ(nbest[i].score, sums[i]) << i;
}

TEST(NLPGraphTest, SinglePath) {
  Lattice g(4);
  g.Add(0, 1, "a", 0.5);
  g.Add(1, 2, "b", 0.25, 1);
  g.Add(2, 3, "c", -2.0, 2);
  g.RescoreAllOnes();
  std::vector<NBestHyp> nbest;
  g.NBest(3, false, &nbest);
  ASSERT_EQ(nbest.size(), 1u);
  EXPECT_EQ(nbest[0].text, "a b c");
  // 0.5 + 0.25 - 2 = -1.25. With one path, the log partition value below is the same number.
  EXPECT_DOUBLE_EQ(nbest[0].score, -1.25);
  EXPECT_EQ(nbest[0].features.sparse().size(), 3u);
  EXPECT_DOUBLE_EQ(g.Posterior(false, 1.0), -1.25);
  ExpectCutsSumToOne(g);
  // Three edges for a best path of three give a ratio of 1, so density 1 returns before deleting
  // anything.
  g.Prune(1.0);
  EXPECT_EQ(g.edges().size(), 3u);
  EXPECT_EQ(g.nodes().size(), 4u);
}

TEST(NLPGraphTest, PruneKeepsTheBestPathAndConnectedEdges) {
  // Density 0.5 is raised to 1, so both values keep 3 edges. Node 1 loses a and c and is removed,
  // which leaves 4 of 5 nodes.
  for (const double density : {0.5, 1.0}) {
    auto g = Diamond();
    g->Prune(density);
    // Only the best path's three edges survive: every other one ranks below them.
    std::vector<std::string> left;
    for (const Edge* e : g->edges()) left.push_back(e->payload().label);
    EXPECT_THAT(left, ElementsAre("b", "d", "e")) << density;
    EXPECT_EQ(g->nodes().size(), 4u) << density;
  }
  auto g = Diamond();
  // The ratio is 7 / 3, about 2.33, so 5 asks for no cut.
  g->Prune(5.0);  // already sparser than asked
  EXPECT_EQ(g->edges().size(), 7u);
  g = Diamond();
  // 2 * 3 = 6 edges stay; f has the lowest max-marginal, -1, and is dropped.
  g->Prune(2.0);  // keeps 6 of 7 by max-marginal, all still connected
  EXPECT_EQ(g->edges().size(), 6u);
  // Prune left max-marginals in total_score, so path scores have to be rebuilt before Traceback.
  g->RescoreAllOnes();
  std::vector<const Edge*> path;
  g->Traceback(&path);
  EXPECT_THAT(Labels(path), ElementsAre("b", "d", "e"));
}

TEST(NLPGraphTest, JoinFeaturesAndMessages) {
  Lattice g(4);
  const Edge* a = g.Add(0, 1, "a", 1.0);
  const Edge* mid = g.Add(1, 2, "", 2.0);
  const Edge* b = g.Add(2, 3, "b", 3.0, 1);
  const auto [text, features] = NLP_Graph::Join({a, mid, b}, " ");
  // Join keeps the separator around the empty label, hence two spaces; NBest below skips the label
  // and gives "a b".
  EXPECT_EQ(text, "a  b");
  ASSERT_EQ(features.sparse().size(), 2u);
  // a and the middle edge share feature kF, so their values add up to 1 + 2 = 3.
  EXPECT_DOUBLE_EQ(features.sparse()[0].second, 3.0);
  EXPECT_THAT(g.CollectFeatures(), ElementsAre(kF, kF + 1));

  g.RescoreAllOnes();
  ostrel_base::GraphPB pb;
  g.Serialize(&pb);
  NLP_Graph copy;
  // No Rescore on the copy: NBest relies on the total_score values carried by the message, where
  // the best path has 1 + 2 + 3 = 6.
  copy.Deserialize(pb);
  ostrel_base::GraphPB again;
  copy.Serialize(&again);
  EXPECT_EQ(pb.SerializeAsString(), again.SerializeAsString());
  std::vector<NBestHyp> nbest;
  copy.NBest(1, false, &nbest);
  ASSERT_EQ(nbest.size(), 1u);
  EXPECT_EQ(nbest[0].text, "a b");
  EXPECT_DOUBLE_EQ(nbest[0].score, 6.0);
}

TEST(NLPGraphDeathTest, Checks) {
  // 65537 dense values reach index 65536, the first one past the dense range.
  EXPECT_DEATH(
      {
        Lattice g(2);
        NLP_Edge e;
        e.ff_values.dense().assign(65537, 1.0);
        g.NewEdge(g.node[0], g.node[1], e);
        g.CollectFeatures();
      },
      "i <= std::numeric_limits<uint16_t>::max\\(\\)");
  // Sparse id 7 lies in the range reserved for dense positions.
  EXPECT_DEATH(
      {
        Lattice g(2);
        NLP_Edge e;
        e.ff_values.PushBackSparse({7, 1.0});
        g.NewEdge(g.node[0], g.node[1], e);
        g.CollectFeatures();
      },
      "std::numeric_limits<uint16_t>::max\\(\\) < fp");
  EXPECT_DEATH(Diamond()->Posterior(false, -1.0), "0.0 <= scale");
}

}  // namespace
}  // namespace ostrel_nlp
