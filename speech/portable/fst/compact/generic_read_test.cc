// A program that links the codec library but names neither transducer type: it converts
// and reads them by their registered names only, as transliteration does.
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <fst/fstlib.h>

#include "base/testing/temp_dir.h"
#include "gtest/gtest.h"

namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using Weight = StdArc::Weight;

// Both names must match the registered ones letter for letter, or Convert returns null and the
// tests stop at their first assertion.
constexpr char kFloat16Type[] = "split_compactor_standard_flt16_weight_comp_tropical";
constexpr char kUnweightedType[] = "split_compactor_standard_unweight_comp_tropical";

// A small transliteration-like transducer over labels 1 ... 6: weights exact in half
// precision, a cycle, epsilon output, two finals and one unreachable state.
StdVectorFst Machine() {
  StdVectorFst f;
  for (int i = 0; i < 6; ++i) f.AddState();
  f.SetStart(0);
  f.AddArc(0, StdArc(1, 4, Weight(0.5f), 1));
  f.AddArc(0, StdArc(2, 5, Weight(1.5f), 2));
  f.AddArc(1, StdArc(3, 0, Weight(0.25f), 3));
  f.AddArc(1, StdArc(1, 6, Weight(2.0f), 0));
  f.AddArc(2, StdArc(3, 6, Weight(0.0f), 3));
  f.AddArc(3, StdArc(2, 4, Weight(1.0f), 1));
  f.AddArc(5, StdArc(1, 1, Weight(1.0f), 0));
  f.SetFinal(3, Weight(0.75f));
  f.SetFinal(2, Weight(0.0f));
  // No arc leads into state 4 or 5, so this final weight and the arc from 5 to 0 must be gone
  // after conversion.
  f.SetFinal(5, Weight(1.0f));
  return f;
}

// Breadth-first ids from the start state, arcs in order, computed here on its own.
std::vector<int> BreadthFirst(const StdVectorFst& f) {
  // An id of -1 marks a state not reached yet. Ids are given out when a state is queued, not when
  // it is taken out, so each state is queued once. For Machine the result is 0, 1, 2, 3, -1, -1.
  // The start state must exist, since it is used as an index.
  std::vector<int> id(f.NumStates(), -1);
  std::deque<int> queue = {f.Start()};
  int next = 0;
  id[f.Start()] = next++;
  while (!queue.empty()) {
    const int s = queue.front();
    queue.pop_front();
    for (fst::ArcIterator<StdVectorFst> a(f, s); !a.Done(); a.Next()) {
      if (id[a.Value().nextstate] < 0) {
        id[a.Value().nextstate] = next++;
        queue.push_back(a.Value().nextstate);
      }
    }
  }
  return id;
}

// The labels along a single-path machine, with the path's weight.
std::string Path(const StdVectorFst& f) {
  std::string path;
  float weight = 0;
  // Follows the last arc of each state and adds the final weight where no arc leaves. It ends only
  // on a machine without cycles, such as ShortestPath's result. The input 1 3 2 3 gives "1:4 3:0
  // 2:4 3:0 / 2.750000".
  for (int s = f.Start(); s != fst::kNoStateId;) {
    int next = fst::kNoStateId;
    for (fst::ArcIterator<StdVectorFst> a(f, s); !a.Done(); a.Next()) {
      path += std::to_string(a.Value().ilabel) + ":" + std::to_string(a.Value().olabel) + " ";
      weight += a.Value().weight.Value();
      next = a.Value().nextstate;
    }
    if (next == fst::kNoStateId) weight += f.Final(s).Value();
    s = next;
  }
  return path + "/ " + std::to_string(weight);
}

std::unique_ptr<fst::Fst<StdArc>> WriteAndRead(const StdVectorFst& original, const std::string& type,
                                               const std::string& path) {
  std::unique_ptr<fst::Fst<StdArc>> converted(fst::Convert(original, type));
  // ASSERT_NE cannot be used in a function that returns a value, so failure is passed on as null
  // and the callers assert on it.
  EXPECT_NE(converted, nullptr) << type;
  if (converted == nullptr) return nullptr;
  EXPECT_TRUE(converted->Write(path));
  return std::unique_ptr<fst::Fst<StdArc>>(fst::Fst<StdArc>::Read(path));
}

TEST(SplitCompactGenericReadTest, ReadsLikeTheOriginal) {
  lexora::testing::TempDir dir;
  const StdVectorFst original = Machine();
  const std::vector<int> id = BreadthFirst(original);
  for (const std::string type : {kFloat16Type, kUnweightedType}) {
    SCOPED_TRACE(type);
    const bool weighted = type == kFloat16Type;
    std::unique_ptr<fst::Fst<StdArc>> read = WriteAndRead(original, type, dir.Path(type));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->Type(), type);
    // Passing false asks only for property bits already stored, without computing any.
    EXPECT_TRUE(read->Properties(fst::kExpanded, false));
    StdVectorFst copy(*read);
    EXPECT_EQ(copy.NumStates(), 4);  // states 4 and 5 are not reachable
    EXPECT_EQ(copy.Start(), 0);
    for (int u = 0; u < original.NumStates(); ++u) {
      if (id[u] < 0) continue;
      const Weight want = original.Final(u);
      // The unweighted type keeps which states are final but not their weights: a final weight
      // becomes One, and Zero, which marks a state as not final, stays Zero.
      EXPECT_EQ(copy.Final(id[u]), weighted || want == Weight::Zero() ? want : Weight::One());
      ASSERT_EQ(copy.NumArcs(id[u]), original.NumArcs(u));
      fst::ArcIterator<StdVectorFst> a(original, u);
      fst::ArcIterator<StdVectorFst> b(copy, id[u]);
      // Both iterators advance on the first one's Done, which is valid because the arc counts were
      // asserted equal above. Arc order must survive conversion as well.
      for (; !a.Done(); a.Next(), b.Next()) {
        EXPECT_EQ(b.Value().ilabel, a.Value().ilabel);
        EXPECT_EQ(b.Value().olabel, a.Value().olabel);
        EXPECT_EQ(b.Value().weight, weighted ? a.Value().weight : Weight::One());
        // The target of a reached state is itself reached, so this id is never -1.
        EXPECT_EQ(b.Value().nextstate, id[a.Value().nextstate]);
      }
    }
  }
}

TEST(SplitCompactGenericReadTest, ComposesAndSearchesLikeTheOriginal) {
  lexora::testing::TempDir dir;
  StdVectorFst original = Machine();
  std::unique_ptr<fst::Fst<StdArc>> read = WriteAndRead(original, kFloat16Type, dir.Path("m"));
  ASSERT_NE(read, nullptr);
  // Input "1 3 2 3" as a linear acceptor.
  StdVectorFst input;
  input.AddState();
  input.SetStart(0);
  for (int label : {1, 3, 2, 3}) {
    // AddState returns consecutive numbers, so s - 1 is the state added just before and the arcs
    // form a chain.
    const int s = input.AddState();
    input.AddArc(s - 1, StdArc(label, label, Weight::One(), s));
  }
  input.SetFinal(input.NumStates() - 1, Weight::One());
  StdVectorFst sorted_original = original;
  // Composition needs matching labels sorted on one side; Machine's state 1 lists label 3 before
  // label 1.
  fst::ArcSort(&sorted_original, fst::ILabelCompare<StdArc>());
  StdVectorFst sorted_read(*read);
  fst::ArcSort(&sorted_read, fst::ILabelCompare<StdArc>());
  StdVectorFst want, got;
  fst::Compose(input, sorted_original, &want);
  fst::Compose(input, sorted_read, &got);
  StdVectorFst want_best, got_best;
  fst::ShortestPath(want, &want_best);
  fst::ShortestPath(got, &got_best);
  // Makes sure a path was found before start states are used as indexes below.
  ASSERT_GT(want_best.NumStates(), 0);
  EXPECT_EQ(Path(got_best), Path(want_best));
  std::vector<Weight> want_distance, got_distance;
  // With true the distances run from each state to the final states, so the start state's entry is
  // the weight of the best path.
  fst::ShortestDistance(want, &want_distance, true);
  fst::ShortestDistance(got, &got_distance, true);
  EXPECT_EQ(want_distance[want.Start()], got_distance[got.Start()]);
  // The path 0, 1, 3, 1, 3 takes the cycle once and adds up to 2.75. Each term is exact in binary,
  // so plain equality is enough.
  EXPECT_EQ(want_distance[want.Start()], Weight(0.5f + 0.25f + 1.0f + 0.25f + 0.75f));
  // Composition directly over the read transducer too (its matcher is OpenFst's own).
  StdVectorFst direct;
  // No sorting is needed here although the read arcs are unsorted: the input has at most one arc
  // per state, so its output side counts as sorted.
  fst::Compose(input, *read, &direct);
  std::vector<Weight> direct_distance;
  fst::ShortestDistance(direct, &direct_distance, true);
  EXPECT_EQ(direct_distance[direct.Start()], want_distance[want.Start()]);
}

}  // namespace
