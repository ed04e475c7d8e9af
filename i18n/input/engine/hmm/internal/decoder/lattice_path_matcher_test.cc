/*
 * Checks the depth-first path enumeration on small hand-built lattices. One pair of test doubles
 * writes every start, match and end into a single string, so one comparison covers both the paths
 * and their order. The last test runs the real range arbiter with the real path saver. Expected
 * stubs read vertex/index, where the index counts the in-edges of that vertex in the order the
 * test adds them.
 */
#include "i18n/input/engine/hmm/internal/decoder/lattice_path_matcher.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "i18n/input/engine/hmm/internal/decoder/token_string_provider.h"

namespace z18a_vuvir::engine::hmm {
namespace {

using Matcher = LatticePathMatcher<InputLattice, bool>;

// Every edge is accepted; a path matches when it reaches vertex 0. Records the calls.
class RecordingArbiter : public LatticeTraverseArbiter<InputEdge, bool> {
 public:
  bool Match(bool*) override { return !starts_.empty() && starts_.back() == 0; }
  bool Push(const InputEdge& edge) override {
    starts_.push_back(edge.start);
    return true;
  }
  // Has no empty check: the matcher pops only after it has taken a stub off its path, and each
  // stub stands for one accepted push.
  void Pop() override { starts_.pop_back(); }
  void Reset() override { starts_.clear(); }

 private:
  std::vector<int> starts_;
};

class RecordingDelegate : public Matcher::Delegate {
 public:
  void OnEnumerateStart() override { calls += "start "; }
  void OnEnumerateEnd() override { calls += "end"; }
  bool OnPathMatched(const bool&, const std::vector<EdgeStub>& path) override {
    calls += "path";
    for (const EdgeStub& stub : path) {
      calls += ":" + std::to_string(stub.vertex) + "/" + std::to_string(stub.edge_index);
    }
    calls += " ";
    // Going on after every match lets the test see all paths, not just the first.
    return true;
  }
  std::string calls;
};

std::unique_ptr<InputLattice> LatticeOf(const std::vector<std::pair<int16_t, int16_t>>& edges) {
  auto lattice = std::make_unique<InputLattice>();
  lattice->set_max_in_edge_num(8);
  for (const auto& [start, end] : edges) {
    lattice->AddEdge(InputEdge(0, 0, kTypedInput, "x", start, end));
  }
  return lattice;
}

TEST(LatticePathMatcherTest, VisitsPathsDepthFirstInListOrder) {
  // In-edges of 3: 1->3, 0->3; of 1: 0->1.
  auto lattice = LatticeOf({{0, 1}, {1, 3}, {0, 3}});
  RecordingArbiter arbiter;
  RecordingDelegate delegate;
  Matcher matcher(lattice.get(), &delegate, &arbiter);
  matcher.Enumerate(3);
  // 3/0 (1->3) does not match yet, its child 1/0 (0->1) reaches vertex 0; both are then popped
  // before 3/1 (0->3) is tried and matches alone.
  EXPECT_EQ(delegate.calls, "start path:3/0:1/0 path:3/1 end");
}

TEST(LatticePathMatcherTest, VerticesOutsideOrWithoutInEdges) {
  auto lattice = LatticeOf({{1, 2}});
  RecordingArbiter arbiter;
  RecordingDelegate delegate;
  Matcher matcher(lattice.get(), &delegate, &arbiter);
  matcher.Enumerate(3);
  matcher.Enumerate(-1);
  // Out-of-range vertices return before the start call, while vertex 1, which exists but has no
  // in-edges, still gets a start and an end.
  EXPECT_EQ(delegate.calls, "");
  matcher.Enumerate(1);
  EXPECT_EQ(delegate.calls, "start end");
}

TEST(PathRangeArbiterTest, SavesTheFirstPathThatCoversTheRange) {
  struct Case {
    std::vector<std::pair<int16_t, int16_t>> edges;
    std::vector<EdgeStub> path;
  };
  const Case cases[] = {
      // In-edges of 5: 3->5, then 2->5.
      {{{2, 3}, {3, 5}, {2, 5}}, {{5, 0}, {3, 0}}},
      // 1->3 starts before the range: nothing leaves it.
      {{{1, 3}, {3, 5}}, {}},
      // 3->4 ends inside the range, not at its end.
      {{{2, 3}, {3, 4}}, {}},
      {{{0, 2}, {2, 5}}, {{5, 0}}},
  };
  for (const Case& c : cases) {
    auto lattice = LatticeOf(c.edges);
    PathRangeArbiter<InputEdge> arbiter({2, 5});
    // A new saver for each case, so an empty path means that nothing matched.
    FirstMatchedPathSaver<InputLattice> saver;
    LatticePathMatcher<InputLattice, bool>(lattice.get(), &saver, &arbiter).Enumerate(5);
    EXPECT_EQ(saver.path(), c.path) << c.edges.size();
  }
}

}  // namespace
}  // namespace z18a_vuvir::engine::hmm
