#include "i18n/input/engine/hmm/lib/lattice/best_path_recorder.h"

#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace z18a_vuvir::engine::hmm {
namespace {

TEST(LatticeBestPathFromStartRecorderTest, CopiesTheLastScoreAcrossGaps) {
  LatticeBestPathFromStartRecorder recorder;
  recorder.AddEdge(ScoredEdge{0, 3, -2});
  EXPECT_EQ(recorder.best_from_start(), (std::vector<float>{0, 0, 0, -2}));
  EXPECT_EQ(recorder.GetBestScoreFromStart(7), -10000000.0f);
  EXPECT_EQ(recorder.GetBestScoreFromStart(-1), -10000000.0f);

  recorder.AddEdge(ScoredEdge{1, 3, -1});   // better into 3
  recorder.AddEdge(ScoredEdge{2, 3, -5});   // worse: ignored
  recorder.AddEdge(ScoredEdge{0, 1, -1});   // ends before the last vertex: logged, ignored
  recorder.AddEdge(ScoredEdge{3, 3, -1});   // not an edge: logged, ignored
  recorder.AddEdge(ScoredEdge{-4, 3, 0});   // no such start: logged, ignored
  EXPECT_EQ(recorder.best_from_start(), (std::vector<float>{0, 0, 0, -1}));
  recorder.AddEdge(ScoredEdge{3, 4, -2});
  EXPECT_EQ(recorder.GetBestScoreFromStart(4), -3.0f);

  recorder.Expand(6);
  EXPECT_EQ(recorder.best_from_start(), (std::vector<float>{0, 0, 0, -1, -3, -3, -3}));
  recorder.Expand(0x7fff);  // past the largest vertex: refused
  EXPECT_EQ(recorder.best_from_start().size(), 7u);
  recorder.ResetFrom(4);
  EXPECT_EQ(recorder.best_from_start().size(), 4u);
  recorder.ResetFrom(0);  // vertex 0 stays
  EXPECT_EQ(recorder.best_from_start(), (std::vector<float>{0}));
}

TEST(LatticeBestPathToEndRecorderTest, BestScoresToTheLastVertex) {
  LatticeBestPathToEndRecorder recorder(4);
  recorder.AddEdge(ScoredEdge{0, 1, -1});
  recorder.AddEdge(ScoredEdge{1, 2, -2});
  recorder.AddEdge(ScoredEdge{0, 2, -5});
  EXPECT_EQ(recorder.GetBestScoreToEnd(0), -3.0f);
  EXPECT_EQ(recorder.GetBestScoreToEnd(1), -2.0f);
  EXPECT_EQ(recorder.GetBestScoreToEnd(2), 0.0f);
  EXPECT_EQ(recorder.GetBestScoreToEnd(3), -10000.0f);

  recorder.AddEdge(ScoredEdge{1, 2, -1});  // raises the edge from 1
  EXPECT_EQ(recorder.GetBestScoreToEnd(0), -2.0f);
  recorder.AddEdge(ScoredEdge{1, 2, -3});  // lower: nothing changes
  EXPECT_EQ(recorder.GetBestScoreToEnd(0), -2.0f);
  EXPECT_EQ(recorder.lattice().in_edges(2)->size(), 2u);  // never a second edge from 1

  recorder.AddEdge(ScoredEdge{0, 2, -1.5f});  // the edge from 0, found by its start
  EXPECT_EQ(recorder.GetBestScoreToEnd(0), -1.5f);
  recorder.AddEdge(ScoredEdge{0, 1, 0});  // before the last vertex: logged, ignored
  EXPECT_EQ(recorder.GetBestScoreToEnd(0), -1.5f);

  recorder.ResetFrom(2);
  EXPECT_EQ(recorder.GetBestScoreToEnd(0), -1.0f);
  EXPECT_EQ(recorder.GetBestScoreToEnd(1), 0.0f);
  recorder.AddEdge(ScoredEdge{0, 1, -0.5f});  // 1 is the last vertex again: raised
  EXPECT_EQ(recorder.GetBestScoreToEnd(0), -0.5f);
  EXPECT_EQ(recorder.lattice().in_edges(1)->size(), 1u);
}

// A full in-edge list rearranges itself; raising an edge must still raise the one from
// the start offered, and the kept edges stay the best.
TEST(LatticeBestPathToEndRecorderTest, RaisesTheRightEdgeOfAFullList) {
  LatticeBestPathToEndRecorder recorder(2);
  for (int16_t s = 0; s < 3; ++s) recorder.AddEdge(ScoredEdge{s, 3, 0});
  recorder.AddEdge(ScoredEdge{0, 1, -1});  // ignored: before the last vertex
  recorder.AddEdge(ScoredEdge{0, 3, -4});
  recorder.AddEdge(ScoredEdge{1, 3, -6});
  recorder.AddEdge(ScoredEdge{2, 3, -5});  // full: replaces nothing or the worst
  for (int16_t s = 0; s < 3; ++s) {
    // Each start is kept at most once.
    int from_s = 0;
    for (const ScoredEdge& e : *recorder.lattice().in_edges(3)) from_s += e.start == s;
    EXPECT_LE(from_s, 1) << s;
  }
  LatticeBestPathToEndRecorder fresh(2);
  fresh.AddEdge(ScoredEdge{0, 3, -4});
  fresh.AddEdge(ScoredEdge{1, 3, -6});
  fresh.AddEdge(ScoredEdge{2, 3, -5});  // evicts 1->3
  fresh.AddEdge(ScoredEdge{1, 3, -0.5f});  // 1 was evicted: comes back as a new edge
  fresh.AddEdge(ScoredEdge{2, 3, -1});     // raised in place
  std::vector<std::pair<int, float>> kept;
  for (const ScoredEdge& e : *fresh.lattice().in_edges(3)) kept.emplace_back(e.start, e.score);
  EXPECT_THAT(kept, ::testing::UnorderedElementsAre(std::pair<int, float>{1, -0.5f},
                                                    std::pair<int, float>{2, -1.0f}));
  EXPECT_EQ(fresh.GetBestScoreToEnd(1), -0.5f);
  EXPECT_EQ(fresh.GetBestScoreToEnd(2), -1.0f);
  EXPECT_EQ(fresh.GetBestScoreToEnd(0), -10000.0f);
}

// The recorder indexes the last vertex's edges as they are appended and reads them afresh
// when a full list rearranges itself: either way a raise must land on the edge it names.
TEST(LatticeBestPathToEndRecorderTest, ReusedAfterAResetScoresAsANewOne) {
  const std::vector<ScoredEdge> first = {{0, 1, -1}, {0, 2, -3}, {1, 2, -1}, {0, 3, -9},
                                         {1, 3, -2}, {2, 3, -4}, {1, 3, -1}, {2, 3, -0.5f}};
  // 2->3 -0.9 raises the edge just appended, 0->3 -2.5 the one before it; 1->3 and 1->4
  // arrive at full lists.
  const std::vector<ScoredEdge> second = {
      {0, 1, -2},    {1, 2, -2},  {0, 2, -1}, {0, 3, -3},   {2, 3, -1},
      {2, 3, -0.9f}, {0, 3, -2.5f}, {1, 3, -6}, {0, 3, -0.5f}, {2, 4, -1},
      {3, 4, -2},    {1, 4, -1.5f}, {3, 4, -0.25f}};
  auto best = [](const LatticeBestPathToEndRecorder& recorder) {
    std::vector<float> scores;
    for (int v = 0; v <= 5; ++v) scores.push_back(recorder.GetBestScoreToEnd(v));
    return scores;
  };
  LatticeBestPathToEndRecorder reused(2);
  for (const ScoredEdge& edge : first) reused.AddEdge(edge);
  EXPECT_EQ(best(reused), (std::vector<float>{-2, -1, -0.5f, 0, -10000, -10000}));
  reused.ResetFrom(1);
  for (const ScoredEdge& edge : second) reused.AddEdge(edge);
  LatticeBestPathToEndRecorder fresh(2);
  for (const ScoredEdge& edge : second) fresh.AddEdge(edge);
  EXPECT_EQ(best(reused), best(fresh));
  EXPECT_EQ(best(fresh), (std::vector<float>{-0.75f, -3, -1, -0.25f, 0, -10000}));
}

TEST(LatticeBestPathToEndRecorderTest, DefaultConstructedKeepsNothingUntilResized) {
  LatticeBestPathToEndRecorder recorder;
  recorder.AddEdge(ScoredEdge{0, 2, -1});
  EXPECT_EQ(recorder.GetBestScoreToEnd(0), -10000.0f);
  recorder.ResetMaxInEdgeNum(3);
  EXPECT_EQ(recorder.lattice().vertex_count(), 0);
  recorder.AddEdge(ScoredEdge{0, 2, -1});
  EXPECT_EQ(recorder.GetBestScoreToEnd(0), -1.0f);
  recorder.AddEdge(ScoredEdge{2, 2, 0});  // not an edge: logged, ignored
  recorder.AddEdge(ScoredEdge{-1, 4, 0});
  EXPECT_EQ(recorder.lattice().last_vertex(), 2);
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
