/*
 * Builds small transducers, packs them into split compact machines and checks that only state ids,
 * states out of reach of the start and, in the unweighted type, weights differ from the input. The
 * compactor fills a map from input id to new id, and the comparisons translate destinations
 * through it. Other tests cover decoding order with several live iterators, properties, a machine
 * without a start and a safe copy walked on a second thread. The stream tests write machines out,
 * load them through the generic reader and expect null for bytes that are cut short, altered or
 * inconsistent.
 */
#include "speech/portable/fst/compact/split_compactor.h"

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fst/vector-fst.h>

#include "base/testing/log_capture.h"
#include "gtest/gtest.h"

namespace {

using ::fst::StdArc;
using ::fst::StdVectorFst;
using Weight = StdArc::Weight;
using Float16Fst = ::nlp_fst::Float16SplitCompactFst_StdArc;
using UnweightedFst = ::nlp_fst::UnweightedSplitCompactFst_StdArc;

// States 0 ... 6, start 0: a self-loop, an arc back to the start, two arcs of one state to
// the same undiscovered state, a state only reachable late, and state 6 unreachable.
// Weights are exact in half precision.
StdVectorFst Mixed() {
  StdVectorFst f;
  for (int i = 0; i < 7; ++i) f.AddState();
  f.SetStart(0);
  f.AddArc(0, StdArc(1, 10, Weight(0.5f), 2));
  f.AddArc(0, StdArc(2, 11, Weight(1.0f), 2));  // same undiscovered state: not a tree arc
  f.AddArc(0, StdArc(3, 12, Weight(0.0f), 1));
  f.AddArc(1, StdArc(4, 13, Weight(2.25f), 1));  // self-loop
  f.AddArc(1, StdArc(5, 14, Weight(0.0f), 3));
  f.AddArc(2, StdArc(6, 15, Weight(3.0f), 0));  // back to the start
  f.AddArc(2, StdArc(0, 0, Weight(0.125f), 4));
  f.AddArc(3, StdArc(7, 16, Weight(0.0f), 5));
  f.AddArc(4, StdArc(8, 17, Weight(1.5f), 3));
  // No arc leads into state 6, so this arc and the state's final weight are dropped with it: 9 of
  // the 10 arcs survive.
  f.AddArc(6, StdArc(9, 18, Weight(1.0f), 0));  // unreachable
  // 0.0 is One in the tropical semiring, so state 5 is final at no cost; it must not be mistaken
  // for a non-final state.
  f.SetFinal(5, Weight(0.0f));
  f.SetFinal(4, Weight(0.75f));
  f.SetFinal(6, Weight(1.0f));
  // Zero means not final, so state 3 must still come out non-final although a final weight was set
  // on it.
  f.SetFinal(3, Weight::Zero());
  return f;
}

// An unweighted acceptor, input-label sorted.
StdVectorFst Acceptor() {
  StdVectorFst f;
  for (int i = 0; i < 40; ++i) f.AddState();
  // A start other than 0 forces renumbering, since the compact machine starts at 0.
  f.SetStart(3);
  for (int s = 0; s < 40; ++s) {
    // The k = 1 arcs step by 7, which shares no factor with 40, so every state is reachable and
    // none is dropped. State 0 has three arcs to the same state, 7, of which at most one can be a
    // tree arc.
    for (int k = 1; k <= 3; ++k) f.AddArc(s, StdArc(k, k, Weight::One(), (s * k + 7) % 40));
    if (s % 5 == 0) f.SetFinal(s, Weight::One());
  }
  return f;
}

// Compares `compact` with `original` under `map` (input id -> new id, -1 when dropped).
template <class F>
void ExpectSameMachine(const StdVectorFst& original, const F& compact, const std::vector<int>& map,
                       bool weighted) {
  // The map can be shorter than the input because it ends at the largest visited state, so ids
  // past its end count as dropped, just like -1 entries.
  int reachable = 0;
  for (int u = 0; u < original.NumStates(); ++u) {
    if (u < static_cast<int>(map.size()) && map[u] >= 0) ++reachable;
  }
  // The ASSERT macros only leave this helper, not the calling test, and they need its void return
  // type.
  ASSERT_EQ(fst::CountStates(compact), reachable);
  ASSERT_EQ(compact.Start(), original.Start() == fst::kNoStateId ? fst::kNoStateId : 0);
  for (int u = 0; u < original.NumStates(); ++u) {
    if (u >= static_cast<int>(map.size()) || map[u] < 0) continue;
    SCOPED_TRACE("state " + std::to_string(u));
    const int s = map[u];
    const Weight final_weight = original.Final(u);
    // The condition groups as (weighted or Zero) ? original : One. Without weights, a final weight
    // of 0.75 is expected as One, while Zero stays Zero so that non-final states are still told
    // apart.
    EXPECT_EQ(compact.Final(s),
              weighted || final_weight == Weight::Zero() ? final_weight : Weight::One());
    ASSERT_EQ(compact.NumArcs(s), original.NumArcs(u));
    fst::ArcIterator<StdVectorFst> want(original, u);
    fst::ArcIterator<F> got(compact, s);
    // Only the original's iterator is tested for the end; the equal arc counts asserted above keep
    // the other one in range.
    for (; !want.Done(); want.Next(), got.Next()) {
      const StdArc& a = want.Value();
      const StdArc& b = got.Value();
      EXPECT_EQ(b.ilabel, a.ilabel);
      EXPECT_EQ(b.olabel, a.olabel);
      EXPECT_EQ(b.weight, weighted ? a.weight : Weight::One());
      // Safe to index: a destination of a visited state is itself visited, so it has an entry in
      // the map.
      EXPECT_EQ(b.nextstate, map[a.nextstate]);
    }
  }
}

TEST(SplitCompactorTest, BreadthFirstNumbering) {
  std::vector<int> map;
  const StdVectorFst mixed = Mixed();
  const speech::Float16SplitCompactor<StdArc> compactor(mixed, nullptr, &map);
  // 0 first; 0's arcs discover 2 then 1; 2 discovers 4; 1 discovers 3; 3 discovers 5.
  // State 6 is never visited, so the map ends with the largest visited state.
  EXPECT_EQ(map, (std::vector<int>{0, 2, 1, 4, 3, 5}));
  EXPECT_EQ(compactor.NumStates(), 6);
  EXPECT_EQ(compactor.NumArcs(), 9u);
  // The map came from a separate compactor over the same input, so reusing it here relies on the
  // numbering depending on nothing but that input.
  const Float16Fst compact(mixed);
  ExpectSameMachine(mixed, compact, map, true);
  const UnweightedFst unweighted(mixed);
  ExpectSameMachine(mixed, unweighted, map, false);
  EXPECT_EQ(compact.Type(), "split_compactor_standard_flt16_weight_comp_tropical");
  EXPECT_EQ(unweighted.Type(), "split_compactor_standard_unweight_comp_tropical");
}

// Arcs are decoded in batches and states located from the last one; every way of asking
// must give the original: states in order, in reverse and shuffled (ExpectSameMachine),
// arcs in reverse by Seek, and fields left out by flags. States have 0 to 40 arcs, so
// batches start and end inside states; labels with many zeros push the columns into
// profiles.
TEST(SplitCompactorTest, BatchesAndPassesGiveTheOriginal) {
  StdVectorFst original;
  constexpr int kStates = 300;
  for (int s = 0; s < kStates; ++s) original.AddState();
  original.SetStart(0);
  // A fixed seed lets a failure be repeated. The expectations are read from the original machine,
  // not from particular random values.
  std::mt19937 rng(11);
  for (int s = 0; s < kStates; ++s) {
    // These arcs form a ring through all states, so each one is reachable and the map has kStates
    // entries without a -1. The inverse built below depends on that.
    original.AddArc(s, StdArc(1, 2, Weight(0.5f), (s + 1) % kStates));
    const int extra = static_cast<int>(rng() % 41);
    for (int k = 0; k < extra; ++k) {
      const int ilabel = rng() % 3 == 0 ? 0 : static_cast<int>(rng() % 5000);
      const int olabel = rng() % 2 == 0 ? 0 : static_cast<int>(rng() % 70);
      // Multiples of 0.25 up to 2 are exact in half precision, so weights can be compared for
      // equality.
      original.AddArc(s, StdArc(ilabel, olabel, Weight(0.25f * (rng() % 9)),
                                static_cast<int>(rng() % kStates)));
    }
    if (s % 7 == 0) original.SetFinal(s, Weight(0.25f * (s % 5)));
  }
  std::vector<int> map;
  const speech::Float16SplitCompactor<StdArc> compactor(original, nullptr, &map);
  const Float16Fst compact(original);
  ExpectSameMachine(original, compact, map, true);
  // A state id outside the machine has no arcs (its offsets are clamped, not subtracted).
  for (int outside : {-1, kStates, kStates + 5}) {
    EXPECT_EQ(speech::Float16SplitCompactor<StdArc>::State(&compactor, outside).NumArcs(), 0u);
  }

  std::vector<int> order(map.size());  // new id -> input id
  // Inverts the map; a dropped state's -1 would index out of bounds here. With map {0, 2, 1},
  // order becomes {0, 2, 1}: new state 1 is input state 2.
  for (size_t u = 0; u < map.size(); ++u) order[map[u]] = static_cast<int>(u);
  // Forward, backward, then in strides of three, so a state is looked up from a position before
  // it, after it, or a few states away. State 299 is asked for twice in a row where the first two
  // passes meet.
  std::vector<int> passes;
  for (int s = 0; s < kStates; ++s) passes.push_back(s);
  for (int s = kStates - 1; s >= 0; --s) passes.push_back(s);
  for (int s = 0; s < kStates; s += 3) passes.push_back(s);
  for (int s : passes) {
    SCOPED_TRACE("new state " + std::to_string(s));
    std::vector<StdArc> want;
    for (fst::ArcIterator<StdVectorFst> a(original, order[s]); !a.Done(); a.Next()) {
      want.push_back(a.Value());
      // Destinations are translated once here, so later comparisons are entirely in new ids.
      want.back().nextstate = map[want.back().nextstate];
    }
    EXPECT_EQ(compact.Final(s), original.Final(order[s]));
    fst::ArcIterator<Float16Fst> got(compact, s);
    ASSERT_EQ(compact.NumArcs(s), want.size());
    // The test happens before the decrement, so the unsigned index stops cleanly at 0: three arcs
    // are visited as 2, 1, 0, and an empty state not at all.
    for (size_t i = want.size(); i-- > 0;) {
      got.Seek(i);
      const StdArc& b = got.Value();
      ASSERT_EQ(b.ilabel, want[i].ilabel) << i;
      ASSERT_EQ(b.olabel, want[i].olabel) << i;
      ASSERT_EQ(b.weight, want[i].weight) << i;
      ASSERT_EQ(b.nextstate, want[i].nextstate) << i;
    }
    // The mask covers all value flags and only the output label is requested. The checks below pin
    // what the other fields hold: -1 for the input label, NaN for the weight, and a destination
    // that is still correct though not requested.
    got.SetFlags(fst::kArcOLabelValue, fst::kArcValueFlags);
    for (got.Reset(); !got.Done(); got.Next()) {
      const StdArc& b = got.Value();
      ASSERT_EQ(b.ilabel, -1);
      ASSERT_EQ(b.olabel, want[got.Position()].olabel);
      // NaN compares unequal even to itself, so an equality check could not be used here.
      ASSERT_TRUE(std::isnan(b.weight.Value()));
      ASSERT_EQ(b.nextstate, want[got.Position()].nextstate);
    }
  }
  // Iterators alive at once share the compactor's decoded arcs: reading them in turns
  // must refill those for each, in pass order and against it.
  auto arcs_of = [&](int s) {
    std::vector<StdArc> arcs;
    for (fst::ArcIterator<StdVectorFst> a(original, order[s]); !a.Done(); a.Next()) {
      arcs.push_back(a.Value());
      arcs.back().nextstate = map[arcs.back().nextstate];
    }
    return arcs;
  };
  for (int s = 0; s + 1 < kStates; s += 5) {
    // Both orders of each neighbouring pair are tried, such as (0, 1) and then (1, 0), so the
    // second iterator lies once after and once before the first.
    for (const auto& [first, second] : {std::pair{s, s + 1}, std::pair{s + 1, s}}) {
      SCOPED_TRACE("states " + std::to_string(first) + " and " + std::to_string(second));
      const std::vector<StdArc> want_a = arcs_of(first), want_b = arcs_of(second);
      fst::ArcIterator<Float16Fst> a(compact, first), b(compact, second);
      // A reference one iterator handed out holds while the other one decodes.
      if (!want_a.empty() && !want_b.empty()) {
        const StdArc& held = a.Value();
        // Jumping to the far end of the other state makes it decode different arcs while the
        // reference is still held.
        b.Seek(want_b.size() - 1);
        ASSERT_EQ(b.Value().ilabel, want_b.back().ilabel);
        ASSERT_EQ(held.ilabel, want_a[0].ilabel);
        ASSERT_EQ(held.olabel, want_a[0].olabel);
        ASSERT_EQ(held.weight, want_a[0].weight);
        ASSERT_EQ(held.nextstate, want_a[0].nextstate);
        b.Reset();
      }
      // Rounds run to the longer state's count and the shorter one sits out the rest: with 2 and 4
      // arcs, rounds 2 and 3 read only the longer.
      for (size_t i = 0; i < std::max(want_a.size(), want_b.size()); ++i) {
        for (const auto& [it, want] : {std::pair{&a, &want_a}, std::pair{&b, &want_b}}) {
          if (i >= want->size()) continue;
          it->Seek(i);
          const StdArc& got = it->Value();
          ASSERT_EQ(got.ilabel, (*want)[i].ilabel) << i;
          ASSERT_EQ(got.olabel, (*want)[i].olabel) << i;
          ASSERT_EQ(got.weight, (*want)[i].weight) << i;
          ASSERT_EQ(got.nextstate, (*want)[i].nextstate) << i;
        }
      }
    }
  }
}

TEST(SplitCompactorTest, PropertiesKeepSortednessButNotTopSortedness) {
  StdVectorFst chain;
  for (int i = 0; i < 3; ++i) chain.AddState();
  chain.SetStart(0);
  chain.AddArc(0, StdArc(1, 1, Weight::One(), 1));
  chain.AddArc(1, StdArc(2, 2, Weight::One(), 2));
  chain.SetFinal(2, Weight::One());
  // Passing true computes the properties here; the false in the checks below only reads what the
  // compact machine already claims.
  ASSERT_TRUE(chain.Properties(fst::kTopSorted | fst::kILabelSorted, true));
  const Float16Fst compact(chain);
  EXPECT_TRUE(compact.Properties(fst::kILabelSorted | fst::kAcceptor | fst::kExpanded, false));
  // This chain keeps its numbering, but the property cannot be carried over in general. Take arcs
  // 0 -> 2, 0 -> 1 and 1 -> 2, in that order: state 2 is discovered first and becomes 1, state 1
  // becomes 2, and the last arc then runs backwards from 2 to 1.
  EXPECT_FALSE(compact.Properties(fst::kTopSorted, false));
  EXPECT_FALSE(compact.Properties(fst::kString, false));
}

TEST(SplitCompactorTest, NoStartStateGivesAnEmptyMachine) {
  StdVectorFst empty;
  empty.AddState();
  empty.SetFinal(0, Weight::One());
  // The stale entry shows that the compactor replaces the caller's contents: with no start nothing
  // is visited, and the map must end up empty.
  std::vector<int> map = {7};
  const Float16Fst compact(empty);
  EXPECT_EQ(compact.NumStates(), 0);
  EXPECT_EQ(compact.Start(), fst::kNoStateId);
  std::ostringstream out;
  ASSERT_TRUE(compact.Write(out, fst::FstWriteOptions("empty")));
  std::istringstream in(out.str());
  std::unique_ptr<fst::Fst<StdArc>> read(fst::Fst<StdArc>::Read(in, fst::FstReadOptions("empty")));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Start(), fst::kNoStateId);
  const speech::Float16SplitCompactor<StdArc> compactor(empty, nullptr, &map);
  EXPECT_TRUE(map.empty());
}

template <class F>
std::string Serialized(const F& f, bool align) {
  std::ostringstream out;
  fst::FstWriteOptions opts("test");
  opts.align = align;
  // EXPECT rather than ASSERT, because ASSERT macros cannot be used in a function that returns a
  // value.
  EXPECT_TRUE(f.Write(out, opts));
  return out.str();
}

TEST(SplitCompactorTest, StreamsReadBackByTypeName) {
  for (const StdVectorFst& original : {Mixed(), Acceptor()}) {
    std::vector<int> map;
    speech::Float16SplitCompactor<StdArc> mapped(original, nullptr, &map);
    const Float16Fst f16(original);
    const UnweightedFst plain(original);
    for (bool align : {false, true}) {
      SCOPED_TRACE(align);
      for (int variant = 0; variant < 2; ++variant) {
        // Variant 0 is the weighted type and variant 1 the unweighted one; the same number picks
        // the expected type name and the weight comparison below.
        const std::string bytes = variant == 0 ? Serialized(f16, align) : Serialized(plain, align);
        std::istringstream header_in(bytes);
        fst::FstHeader hdr;
        ASSERT_TRUE(hdr.Read(header_in, "test"));
        // The header version tells the layouts apart: 1 for aligned streams, 2 for unaligned ones.
        EXPECT_EQ(hdr.Version(), align ? 1 : 2);
        EXPECT_EQ(hdr.ArcType(), "standard");
        EXPECT_EQ(hdr.NumStates(), f16.NumStates());
        EXPECT_EQ(hdr.NumArcs(), static_cast<int64_t>(mapped.NumArcs()));
        // A fresh stream is needed because the generic reader parses the header itself to find the
        // type, and the one above is already past it.
        std::istringstream in(bytes);
        std::unique_ptr<fst::Fst<StdArc>> read(fst::Fst<StdArc>::Read(in, fst::FstReadOptions("test")));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->Type(), variant == 0 ? f16.Type() : plain.Type());
        ExpectSameMachine(original, *read, map, variant == 0);
      }
    }
  }
}

TEST(SplitCompactorTest, ThreadSafeCopiesRunSideBySide) {
  const Float16Fst compact(Acceptor());
  // Iterators share decoded arcs inside a compactor, so a second thread works on a copy made with
  // safe set instead of on the same object.
  std::unique_ptr<Float16Fst> copy(compact.Copy(/*safe=*/true));
  // Each thread adds to its own sum, which is read only after the joins. A round adds 40 * (1 + 2
  // + 3) * 7 = 1680 for labels, 8 for final states, and the destinations, so a sum of zero would
  // mean nothing was walked.
  auto walk = [](const fst::Fst<StdArc>* f, int64_t* sum) {
    for (int round = 0; round < 200; ++round) {
      for (fst::StateIterator<fst::Fst<StdArc>> s(*f); !s.Done(); s.Next()) {
        for (fst::ArcIterator<fst::Fst<StdArc>> a(*f, s.Value()); !a.Done(); a.Next()) {
          *sum += a.Value().ilabel * 7 + a.Value().nextstate;
        }
        *sum += f->Final(s.Value()) == Weight::One();
      }
    }
  };
  int64_t first = 0;
  int64_t second = 0;
  std::thread t1(walk, &compact, &first);
  std::thread t2(walk, copy.get(), &second);
  t1.join();
  t2.join();
  EXPECT_EQ(first, second);
  EXPECT_GT(first, 0);
}

TEST(SplitCompactorTest, TruncatedOrCorruptStreamsAreRefused) {
  const std::string good = Serialized(Float16Fst(Mixed()), false);
  lexora::testing::ScopedLogCapture quiet;
  // Every proper prefix must be refused, from no bytes at all to a single missing byte at the end.
  for (size_t size = 0; size < good.size(); ++size) {
    std::istringstream in(good.substr(0, size));
    std::unique_ptr<fst::Fst<StdArc>> read(fst::Fst<StdArc>::Read(in, fst::FstReadOptions("t")));
    EXPECT_EQ(read, nullptr) << size;
  }
  // The compactor's magic and version follow the header.
  std::istringstream header_in(good);
  fst::FstHeader hdr;
  ASSERT_TRUE(hdr.Read(header_in, "t"));
  const size_t start = static_cast<size_t>(header_in.tellg());
  // The magic takes 8 bytes, so start + 8 is the version byte; flipping the bit turns version 1
  // into 65.
  for (size_t at : {start, start + 8}) {
    std::string bad = good;
    bad[at] ^= 0x40;
    std::istringstream in(bad);
    std::unique_ptr<fst::Fst<StdArc>> read(fst::Fst<StdArc>::Read(in, fst::FstReadOptions("t")));
    EXPECT_EQ(read, nullptr) << at;
  }
}

// Streams assembled part by part, so that the parts can disagree. Two states: the tree
// arc 0 -> 1, then 500 arcs of state 1 alternating between the two states. The columns
// carry bits per element, so that a short column shows against the arc count (the format
// stores no lengths: a column is long enough when its words hold every element).
struct Parts {
  // The member initializers below run before this body, so the vectors already exist when it fills
  // them.
  Parts() {
    // Destinations in the arcs stay 0 throughout; the real ones come from the tree bits and
    // non_tree, which is why the test can read 1 where 0 is given here.
    arcs.emplace_back(1, 1, Weight(0.5f), 0);
    tree.push_back(true);
    for (int i = 0; i < 500; ++i) {
      arcs.emplace_back(2 + i % 50, 3 + i % 41, Weight(0.25f * (i % 4)), 0);
      tree.push_back(false);
      non_tree.push_back(i % 2);
    }
  }
  // State s owns the arcs from offsets[s] up to, not including, offsets[s + 1]: arc 0 for state 0,
  // arcs 1 to 500 for state 1.
  std::vector<uint64_t> offsets = {0, 1, 501};
  std::vector<StdArc> arcs;
  std::vector<bool> tree;
  // One destination for each false bit in tree, in arc order. Tree arcs have no entry, since each
  // leads to the next state in numbering order.
  std::vector<uint64_t> non_tree;
  std::vector<std::pair<int, Weight>> finals = {{1, Weight(0.5f)}};
  // Kept apart from the vectors, so that the header can disagree with the parts.
  int64_t header_states = 2;
  int64_t header_arcs = 501;
};

std::string Assemble(const Parts& p) {
  using Compactor = speech::Float16SplitCompactor<StdArc>;
  std::ostringstream out;
  fst::FstHeader hdr;
  hdr.SetFstType(Compactor::Type());
  hdr.SetArcType("standard");
  // The version for unaligned streams, matching the parts, which are written without padding.
  hdr.SetVersion(2);
  hdr.SetFlags(0);
  hdr.SetProperties(fst::kExpanded);
  hdr.SetStart(0);
  hdr.SetNumStates(p.header_states);
  hdr.SetNumArcs(p.header_arcs);
  hdr.Write(out, "parts");
  const speech::Float16WeightCompactor<Weight> wc;
  // From here on the order is fixed by the reader: magic, version, offsets, label and weight
  // columns, tree bits, non-tree destinations, final weights. A change to the compactor's format
  // has to be repeated here.
  coding_stream::WriteLittle<uint64_t>(out, Compactor::kMagic);
  coding_stream::WriteLittle<uint8_t>(out, 1);
  speech::EliasFanoArray(p.offsets, false).Write(out);
  speech::ComponentMajorArcStore<StdArc, decltype(wc)>(&wc, p.arcs, false, 3).Write(out);
  speech::BitVectorArcTypeStore(p.tree).Write(out);
  nlp_fst::ShrunkDataAndReader(p.non_tree, 3).Write(out);
  speech::FinalWeightStore<int, decltype(wc)>(&wc, p.finals).Write(out);
  return out.str();
}

std::unique_ptr<fst::Fst<StdArc>> ReadBytes(const std::string& bytes) {
  std::istringstream in(bytes);
  return std::unique_ptr<fst::Fst<StdArc>>(fst::Fst<StdArc>::Read(in, fst::FstReadOptions("parts")));
}

TEST(SplitCompactorTest, InconsistentPartsAreRefused) {
  // The unchanged parts must load first; otherwise a mistake in the assembly would make every
  // refusal below pass for the wrong reason.
  const std::unique_ptr<fst::Fst<StdArc>> good = ReadBytes(Assemble(Parts()));
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->NumArcs(0), 1u);
  EXPECT_EQ(good->NumArcs(1), 500u);
  fst::ArcIterator<fst::Fst<StdArc>> arcs(*good, 0);
  EXPECT_EQ(arcs.Value().nextstate, 1);
  fst::ArcIterator<fst::Fst<StdArc>> loops(*good, 1);
  // Arc 3 of state 1 has input label 2 + 3 = 5 and destination 3 % 2 = 1, so this checks the
  // columns and the destinations together.
  loops.Seek(3);
  EXPECT_EQ(loops.Value().nextstate, 1);
  EXPECT_EQ(loops.Value().ilabel, 5);
  EXPECT_EQ(good->Final(1), Weight(0.5f));

  lexora::testing::ScopedLogCapture quiet;
  const struct {
    const char* name;
    void (*change)(Parts*);
  } kCases[] = {
      {"fewer arcs in the columns", [](Parts* p) { p->arcs.resize(20); }},
      {"fewer arc-type bits", [](Parts* p) { p->tree.pop_back(); }},
      {"a second tree arc",
       [](Parts* p) {
         // Removing one destination keeps the counts in step, 499 false bits for 499 entries. What
         // is wrong is the tree itself: two states allow one tree arc, and a second would discover
         // a state 2 that does not exist.
         p->tree[1] = true;
         p->non_tree.erase(p->non_tree.begin());
       }},
      {"missing destinations", [](Parts* p) { p->non_tree.resize(20); }},
      {"destination beyond the states", [](Parts* p) { p->non_tree[7] = 2; }},
      {"final state beyond the states", [](Parts* p) { p->finals = {{2, Weight(1.0f)}}; }},
      {"header state count", [](Parts* p) { p->header_states = 3; }},
      {"header arc count", [](Parts* p) { p->header_arcs = 4; }},
      {"offsets not starting at 0", [](Parts* p) { p->offsets = {1, 1, 501}; }},
  };
  for (const auto& c : kCases) {
    // Every case starts from fresh, consistent parts, so a refusal can be traced to its single
    // change.
    Parts parts;
    c.change(&parts);
    EXPECT_EQ(ReadBytes(Assemble(parts)), nullptr) << c.name;
  }
}

}  // namespace
