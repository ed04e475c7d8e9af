#include "i18n/input/engine/hmm/lib/lattice/lattice.h"

#include <cstdint>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/lib/lattice/best_path_recorder.h"

namespace z18a_vuvir::engine::lib::lattice {
namespace {

using hmm::ScoredEdge;
using TestLattice = Lattice<ScoredEdge, hmm::ScoredEdgeComparator, true>;

struct EdgeRow {
  int16_t start;
  int16_t end;
  float score;
};

void AddAll(TestLattice* lattice, const std::vector<EdgeRow>& rows) {
  for (const EdgeRow& row : rows) {
    ASSERT_TRUE(lattice->AddEdge(ScoredEdge{row.start, row.end, row.score}))
        << row.start << "->" << row.end;
  }
}

// (start, end, score) of every edge leaving `from`, as the iterator visits them.
std::vector<std::tuple<int, int, float>> OutEdges(const TestLattice& lattice, int16_t from,
                                                  int16_t last_end, bool reachable) {
  std::vector<std::tuple<int, int, float>> out;
  TestLattice::OutEdgeIterator it(&lattice, from, last_end, reachable);
  if (last_end < from + 1) return out;
  for (it.Next(); !it.Done(); it.Next()) {
    out.emplace_back(it.edge().start, it.edge().end, it.edge().score);
  }
  return out;
}

TEST(LatticeTest, RefusesInvalidEdgesAndChangesNothing) {
  TestLattice lattice;
  lattice.set_max_in_edge_num(4);
  for (const EdgeRow& row : std::vector<EdgeRow>{
           {2, 2, 0}, {3, 1, 0}, {-1, 2, 0}, {0, kMaxVertexIndex, 0}}) {
    EXPECT_FALSE(lattice.AddEdge(ScoredEdge{row.start, row.end, row.score}))
        << row.start << "->" << row.end;
  }
  EXPECT_EQ(lattice.vertex_count(), 0);
  EXPECT_EQ(lattice.last_vertex(), 0);
  EXPECT_EQ(lattice.in_edges(2), nullptr);
  EXPECT_FALSE(lattice.bitmaps().HasEdge(2, 2));
  // The largest vertex a lattice can hold.
  EXPECT_TRUE(lattice.AddEdge(ScoredEdge{0, kMaxVertexIndex - 1, 0}));
  EXPECT_EQ(lattice.last_vertex(), kMaxVertexIndex - 1);
  EXPECT_TRUE(lattice.bitmaps().IsReachable(0, kMaxVertexIndex - 1));
}

TEST(LatticeTest, BitmapsAnswerEdgeAndPathQuestions) {
  TestLattice lattice;
  lattice.set_max_in_edge_num(4);
  AddAll(&lattice, {{0, 1, -1}, {1, 3, -1}, {2, 3, -2}, {3, 5, -1}, {1, 3, -4}});
  EXPECT_EQ(lattice.vertex_count(), 6);
  EXPECT_EQ(lattice.in_edges(3)->size(), 3u);  // both 1->3 edges are stored
  const auto& bitmaps = lattice.bitmaps();
  EXPECT_EQ(bitmaps.min_start_vertex(3), 1);
  EXPECT_EQ(bitmaps.min_start_vertex(4), kMaxVertexIndex);
  EXPECT_TRUE(bitmaps.HasEdge(1, 3));
  EXPECT_FALSE(bitmaps.HasEdge(0, 3));
  EXPECT_FALSE(bitmaps.HasEdge(3, 1));
  struct Reach {
    int16_t s, e;
    bool reachable;
  };
  for (const Reach& r : std::vector<Reach>{{0, 5, true},
                                           {2, 5, true},
                                           {0, 2, false},
                                           {3, 3, true},
                                           {5, 5, true},
                                           {4, 4, true},  // a row exists for every vertex below 6
                                           {5, 0, false},
                                           {3, 1, false},
                                           {0, 9, false}}) {
    EXPECT_EQ(bitmaps.IsReachable(r.s, r.e), r.reachable) << r.s << "->" << r.e;
  }
}

// Rows of several words, one after another: a row that overlapped its neighbour or was
// read at the wrong place would answer for another vertex. Each answer is checked against
// the edges themselves.
TEST(LatticeTest, BitmapsPastSeveralWordsAgreeWithTheEdges) {
  constexpr int16_t kLast = 200;
  std::vector<EdgeRow> rows;
  for (int16_t e = 1; e <= kLast; ++e) {
    // Steps of 1, 3 and 64 from vertices that are multiples of 2, 5 and 7 apart, so that
    // some vertices are reached only across a word boundary and some not at all.
    for (const int16_t step : {int16_t{1}, int16_t{3}, int16_t{64}}) {
      const int s = e - step;
      if (s >= 0 && (s % (step == 1 ? 2 : step == 3 ? 5 : 7)) == 0) {
        rows.push_back({static_cast<int16_t>(s), e, 0});
      }
    }
  }
  TestLattice lattice;
  lattice.set_max_in_edge_num(4);
  AddAll(&lattice, rows);
  std::vector<std::vector<bool>> edge(kLast + 1, std::vector<bool>(kLast + 1, false));
  std::vector<std::vector<bool>> path = edge;
  for (const EdgeRow& row : rows) edge[row.start][row.end] = true;
  for (int e = 1; e <= kLast; ++e) {
    for (int s = 0; s < e; ++s) {
      for (int m = s; m < e && !path[s][e]; ++m) {
        path[s][e] = edge[m][e] && (m == s || path[s][m]);
      }
    }
  }
  const auto& bitmaps = lattice.bitmaps();
  int reached = 0;
  for (int16_t e = 1; e <= kLast; ++e) {
    for (int16_t s = 0; s < e; ++s) {
      ASSERT_EQ(bitmaps.HasEdge(s, e), edge[s][e]) << s << "->" << e;
      ASSERT_EQ(bitmaps.IsReachable(s, e), path[s][e]) << s << " ~> " << e;
      reached += path[s][e] ? 1 : 0;
    }
  }
  // Neither all nor none: the answers tell vertices apart.
  EXPECT_GT(reached, kLast);
  EXPECT_LT(reached, kLast * (kLast + 1) / 2);
}

TEST(LatticeTest, OutEdgeIteratorVisitsEdgesLeavingAVertex) {
  TestLattice lattice;
  lattice.set_max_in_edge_num(8);
  AddAll(&lattice,
         {{0, 1, -1}, {1, 2, -1}, {0, 2, -2}, {1, 3, -1}, {2, 3, -1}, {1, 4, -3}, {3, 5, -1}});
  using Out = std::vector<std::tuple<int, int, float>>;
  EXPECT_EQ(OutEdges(lattice, 1, 5, false), (Out{{1, 2, -1}, {1, 3, -1}, {1, 4, -3}}));
  // 4 leads nowhere: with reachability required its edge is skipped.
  EXPECT_EQ(OutEdges(lattice, 1, 5, true), (Out{{1, 2, -1}, {1, 3, -1}}));
  EXPECT_EQ(OutEdges(lattice, 0, 2, false), (Out{{0, 1, -1}, {0, 2, -2}}));
  EXPECT_EQ(OutEdges(lattice, 5, 5, false), Out{});
  EXPECT_EQ(OutEdges(lattice, 4, kMaxVertexIndex, false), Out{});
}

TEST(LatticeTest, ResetFromKeepsTheEarlierVertices) {
  TestLattice lattice;
  lattice.set_max_in_edge_num(4);
  AddAll(&lattice, {{0, 1, 0}, {1, 2, 0}, {2, 3, 0}, {3, 4, 0}, {4, 5, 0}});
  lattice.ResetFrom(3);
  EXPECT_EQ(lattice.vertex_count(), 3);
  EXPECT_NE(lattice.in_edges(2), nullptr);
  EXPECT_EQ(lattice.in_edges(3), nullptr);
  EXPECT_FALSE(lattice.bitmaps().IsReachable(0, 3));
  EXPECT_TRUE(lattice.bitmaps().IsReachable(0, 2));
  lattice.ResetFrom(7);  // past the end: no effect
  lattice.ResetFrom(-1);
  EXPECT_EQ(lattice.vertex_count(), 3);
  AddAll(&lattice, {{1, 3, 0}});
  EXPECT_TRUE(lattice.bitmaps().IsReachable(0, 3));
  EXPECT_FALSE(lattice.bitmaps().HasEdge(2, 3));
}

TEST(LatticeTest, CompactDropsDeadEndsButNeverTheLastVertex) {
  TestLattice lattice;
  lattice.set_max_in_edge_num(4);
  // 2 and 4 are dead ends; 5 is the last vertex.
  AddAll(&lattice, {{0, 1, 0}, {1, 2, 0}, {1, 3, 0}, {3, 4, 0}, {3, 5, 0}});
  lattice.Compact(0, kMaxVertexIndex);
  EXPECT_EQ(lattice.in_edges(2), nullptr);
  EXPECT_EQ(lattice.in_edges(4), nullptr);
  EXPECT_NE(lattice.in_edges(1), nullptr);
  EXPECT_NE(lattice.in_edges(3), nullptr);
  EXPECT_NE(lattice.in_edges(5), nullptr);
  EXPECT_FALSE(lattice.bitmaps().HasEdge(1, 2));
  EXPECT_EQ(lattice.bitmaps().min_start_vertex(4), kMaxVertexIndex);
  EXPECT_TRUE(lattice.bitmaps().IsReachable(0, 5));

  TestLattice ranged;
  ranged.set_max_in_edge_num(4);
  AddAll(&ranged, {{0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {1, 4, 0}});
  ranged.Compact(2, 3);  // only vertex 3 lies strictly inside and below the last
  EXPECT_NE(ranged.in_edges(2), nullptr);
  EXPECT_EQ(ranged.in_edges(3), nullptr);
}

TEST(LatticeTest, InEdgeAccessAndTopExtraction) {
  TestLattice lattice;
  lattice.set_max_in_edge_num(3);
  AddAll(&lattice, {{0, 2, -5}, {1, 2, -1}, {0, 1, 0}});
  EXPECT_EQ(lattice.mutable_in_edge_at(2, 2), nullptr);
  EXPECT_EQ(lattice.mutable_in_edge_at(3, 0), nullptr);
  EXPECT_EQ(lattice.mutable_in_edge_at(-1, 0), nullptr);
  lattice.ExtractTopInEdges(2, 1);
  ASSERT_NE(lattice.mutable_in_edge_at(2, 0), nullptr);
  EXPECT_EQ(lattice.mutable_in_edge_at(2, 0)->start, 1);
}

TEST(LatticeTest, ZeroCapacityKeepsNoEdgeButRecordsConnectivity) {
  TestLattice lattice;
  AddAll(&lattice, {{0, 1, 0}, {1, 2, 0}, {0, 2, 0}});
  EXPECT_EQ(lattice.in_edges(2)->size(), 0u);
  EXPECT_EQ(lattice.mutable_in_edge_at(2, 0), nullptr);
  EXPECT_TRUE(lattice.bitmaps().IsReachable(0, 2));
  EXPECT_TRUE(OutEdges(lattice, 0, 2, false).empty());
  // Forgotten, a vertex answers no list, even one that kept nothing; entered again, one.
  lattice.ResetFrom(2);
  EXPECT_EQ(lattice.in_edges(2), nullptr);
  ASSERT_NE(lattice.in_edges(1), nullptr);
  EXPECT_EQ(lattice.in_edges(1)->size(), 0u);
  AddAll(&lattice, {{1, 2, 0}});
  ASSERT_NE(lattice.in_edges(2), nullptr);
  EXPECT_EQ(lattice.in_edges(2)->size(), 0u);
  // Forgotten again, the list that kept nothing takes the bound of the next edge to enter.
  lattice.ResetFrom(2);
  lattice.set_max_in_edge_num(1);
  AddAll(&lattice, {{1, 2, 0}});
  ASSERT_NE(lattice.in_edges(2), nullptr);
  EXPECT_EQ(lattice.in_edges(2)->size(), 1u);
}

// The first vertices' lists lie in the lattice and the later ones in blocks of their own:
// a list a caller holds stays where it is, with its edges, however far the lattice grows
// and whichever block a vertex falls in.
TEST(LatticeTest, GrowingMovesNoListACallerHolds) {
  TestLattice lattice;
  lattice.set_max_in_edge_num(4);
  const std::vector<int16_t> ends = {1, 15, 16, 17, 31, 32, 100, 300};
  std::vector<const TestLattice::EdgeList*> lists;
  for (const int16_t end : ends) {
    AddAll(&lattice, {{0, end, static_cast<float>(-end)}});
    lists.push_back(lattice.in_edges(end));
    ASSERT_NE(lists.back(), nullptr) << end;
  }
  AddAll(&lattice, {{0, 600, 0}});
  for (size_t i = 0; i < ends.size(); ++i) {
    EXPECT_EQ(lattice.in_edges(ends[i]), lists[i]) << ends[i];
    ASSERT_EQ(lists[i]->size(), 1u) << ends[i];
    EXPECT_EQ((*lists[i])[0].score, static_cast<float>(-ends[i])) << ends[i];
  }
  for (const int16_t v : {int16_t{2}, int16_t{18}, int16_t{299}, int16_t{599}}) {
    EXPECT_EQ(lattice.in_edges(v), nullptr) << v;
  }
  EXPECT_EQ(lattice.vertex_count(), 601);
}

// With more edges offered than a vertex keeps, the best-scored stay.
TEST(LatticeTest, InEdgeListsKeepTheBestOffered) {
  TestLattice lattice;
  lattice.set_max_in_edge_num(2);
  for (int16_t s = 0; s < 10; ++s) {
    ASSERT_TRUE(lattice.AddEdge(ScoredEdge{s, 10, static_cast<float>(-((s * 7) % 10))}));
  }
  std::vector<float> kept;
  for (const ScoredEdge& e : *lattice.in_edges(10)) kept.push_back(e.score);
  EXPECT_THAT(kept, ::testing::UnorderedElementsAre(0.0f, -1.0f));
  for (int16_t s = 0; s < 10; ++s) EXPECT_TRUE(lattice.bitmaps().HasEdge(s, 10));
}

// An edge made in its list answers as one added: the same lists in the same order (a
// full list's heap included), the same refusals and the same bit rows.
TEST(LatticeTest, EmplacedEdgesAnswerAsAddedOnes) {
  const std::vector<EdgeRow> rows = {{0, 1, -1}, {1, 1, 0},   {0, 2, -2}, {1, 2, -1},
                                     {2, 3, -5}, {1, 3, -4},  {0, 3, -3}, {2, 3, -1},
                                     {3, 20, 0}, {-1, 20, 0}, {5, 40, -1}};
  TestLattice added;
  TestLattice emplaced;
  for (TestLattice* lattice : {&added, &emplaced}) lattice->set_max_in_edge_num(2);
  for (const EdgeRow& row : rows) {
    EXPECT_EQ(added.AddEdge(ScoredEdge{row.start, row.end, row.score}),
              emplaced.EmplaceEdge(row.start, row.end, ScoredEdge{row.start, row.end, row.score}))
        << row.start << "->" << row.end;
  }
  for (int16_t v = 0; v <= 41; ++v) {
    const auto* a = added.in_edges(v);
    const auto* e = emplaced.in_edges(v);
    ASSERT_EQ(a == nullptr, e == nullptr) << v;
    if (a == nullptr) continue;
    std::vector<std::tuple<int, int, float>> a_edges;
    std::vector<std::tuple<int, int, float>> e_edges;
    for (const ScoredEdge& x : *a) a_edges.emplace_back(x.start, x.end, x.score);
    for (const ScoredEdge& x : *e) e_edges.emplace_back(x.start, x.end, x.score);
    EXPECT_EQ(a_edges, e_edges) << v;
  }
  EXPECT_EQ(added.vertex_count(), emplaced.vertex_count());
  for (int16_t e = 0; e <= 41; ++e) {
    for (int16_t s = 0; s <= e; ++s) {
      EXPECT_EQ(added.bitmaps().IsReachable(s, e), emplaced.bitmaps().IsReachable(s, e));
    }
  }
}

// Everything a lattice answers about its vertices 0 .. last + 2.
std::vector<std::tuple<int, int, int, int>> Answers(const TestLattice& lattice, int16_t last) {
  std::vector<std::tuple<int, int, int, int>> out;
  const auto& bitmaps = lattice.bitmaps();
  for (int16_t e = 0; e <= last + 2; ++e) {
    const auto* edges = lattice.in_edges(e);
    out.emplace_back(e, bitmaps.min_start_vertex(e), edges == nullptr ? -1 : edges->size(), -1);
    for (int16_t s = 0; s <= e; ++s) {
      out.emplace_back(s, e, bitmaps.HasEdge(s, e), bitmaps.IsReachable(s, e));
    }
  }
  out.emplace_back(lattice.vertex_count(), bitmaps.row_count(), -1, -1);
  return out;
}

// Lists and bit rows outlive a reset for reuse: what they held before must not show.
TEST(LatticeTest, AResetLatticeRefilledAnswersAsANewOne) {
  // Past 64 vertices a row takes a second word; the vertex 70 compaction and the jump
  // to 130 leave rows that were never written.
  const std::vector<EdgeRow> first = {{0, 1, 0},   {1, 2, -1}, {0, 2, -3}, {2, 70, -1},
                                      {1, 70, -2}, {0, 70, -4}, {70, 71, 0}, {3, 130, 0}};
  const std::vector<EdgeRow> second = {{0, 2, -1}, {2, 66, 0}, {0, 66, -1}, {66, 67, -2},
                                       {1, 67, 0}, {0, 67, -5}};
  TestLattice reused;
  reused.set_max_in_edge_num(4);
  AddAll(&reused, first);
  reused.Compact(0, kMaxVertexIndex);
  for (const int16_t from : {int16_t{67}, int16_t{0}}) {
    reused.ResetFrom(from);
    reused.set_max_in_edge_num(2);
    AddAll(&reused, second);
    TestLattice fresh;
    fresh.set_max_in_edge_num(from == 0 ? 2 : 4);
    if (from != 0) {
      AddAll(&fresh, first);
      fresh.Compact(0, kMaxVertexIndex);
      fresh.ResetFrom(from);
      fresh.set_max_in_edge_num(2);
    }
    AddAll(&fresh, second);
    // Vertex 67 is offered three edges: a list taken again keeps two, the new bound.
    EXPECT_EQ(Answers(reused, 132), Answers(fresh, 132)) << "reset from " << from;
  }
}

}  // namespace
}  // namespace z18a_vuvir::engine::lib::lattice
