// A read-only, space-saving form of transducers over standard arcs, plugged into OpenFst
// as the compactor of nlp_fst::CompactFst.
//
// States are renumbered breadth-first from the start state (states the start state does
// not reach are dropped) and each state's arcs are kept in their order, so that the k-th
// arc of the breadth-first tree in global arc order always leads to state k + 1: such an
// arc costs one bit instead of a stored destination. Arc offsets and final states are
// Elias-Fano coded, labels, weights and the other destinations are bit-packed columns.
//
// Stream after OpenFst's header (little-endian): u64 0x4796b2b78b0d308f, u8 1, the arc
// offsets (EliasFanoArray), the arc store, the arc types, the destinations of the non-tree
// arcs (ShrunkDataAndReader), the final weights (see arc_stores.h).
//
// A compactor is immutable once built or read. One transducer serves one thread at a
// time (OpenFst's cache and the column readers change on queries); a thread-safe copy
// (Copy(true)) shares all the stored memory and may run beside it.
//
// Internal to the codec: includes OpenFst headers. Other code reads these transducers
// through fst::Fst<StdArc>::Read by the registered type names.
#ifndef LEXORA_SPEECH_PORTABLE_FST_COMPACT_SPLIT_COMPACTOR_H_
#define LEXORA_SPEECH_PORTABLE_FST_COMPACT_SPLIT_COMPACTOR_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <fst/compact-fst.h>
#include <fst/fst.h>
#include <fst/queue.h>
#include <fst/visit.h>

#include "speech/portable/fst/compact/arc_stores.h"
#include "speech/portable/fst/compact/shrunk_data_and_reader.h"
#include "speech/portable/fst/compact/weight_compactors.h"
#include "util/coding/elias_fano_array.h"

namespace speech {

// The breadth-first numbering of a transducer and its arcs in the order they were seen.
template <class Arc>
struct BfsTreeData {
  int num_states = 0;
  // Input state id -> breadth-first id; -1 for states the visit never reached.
  std::vector<int> state_map;
  // Per input state: its arcs, each with whether it is a tree arc.
  std::vector<std::vector<std::pair<Arc, bool>>> arcs;
};

namespace detail {

template <class Arc>
class BfsTreeVisitor {
 public:
  using StateId = typename Arc::StateId;

  explicit BfsTreeVisitor(BfsTreeData<Arc>* data) : data_(data) {}

  void InitVisit(const fst::Fst<Arc>&) {}
  bool InitState(StateId s, StateId) {
    Grow(s);
    data_->state_map[s] = data_->num_states++;
    return true;
  }
  bool WhiteArc(StateId s, const Arc& arc) { return Record(s, arc, true); }
  bool GreyArc(StateId s, const Arc& arc) { return Record(s, arc, false); }
  bool BlackArc(StateId s, const Arc& arc) { return Record(s, arc, false); }
  void FinishState(StateId) {}
  void FinishVisit() {}

 private:
  void Grow(StateId s) {
    if (static_cast<size_t>(s) >= data_->state_map.size()) {
      data_->state_map.resize(s + 1, -1);
      data_->arcs.resize(s + 1);
    }
  }
  bool Record(StateId s, const Arc& arc, bool tree) {
    Grow(s);
    data_->arcs[s].emplace_back(arc, tree);
    return true;
  }

  BfsTreeData<Arc>* data_;
};

}  // namespace detail

// Numbers the states reachable from the start state in first-in-first-out order.
template <class Arc>
BfsTreeData<Arc> BfsTreeVisit(const fst::Fst<Arc>& fst) {
  BfsTreeData<Arc> data;
  detail::BfsTreeVisitor<Arc> visitor(&data);
  fst::FifoQueue<typename Arc::StateId> queue;
  fst::Visit(fst, &visitor, &queue, fst::AnyArcFilter<Arc>(), /*access_only=*/true);
  return data;
}

template <class A, class WC>
class SplitCompactor {
 public:
  using Arc = A;
  using StateId = typename Arc::StateId;
  using Weight = typename Arc::Weight;
  using WeightCompactor = WC;

  static constexpr uint64_t kMagic = 0x4796b2b78b0d308f;
  static constexpr uint8_t kVersion = 1;
  // Known properties kept from the input: all but top-sorted, not top-sorted, string and
  // not string, which the renumbering may change.
  static constexpr uint64_t kPropertyMask = 0xcf3fffff0006ULL;

  // What the building constructor stores, in global arc order and new numbering.
  struct FstData {
    explicit FstData(const fst::Fst<Arc>& fst) {
      BfsTreeData<Arc> tree = BfsTreeVisit(fst);
      order.assign(tree.num_states, -1);
      for (size_t u = 0; u < tree.state_map.size(); ++u) {
        if (tree.state_map[u] >= 0) order[tree.state_map[u]] = static_cast<StateId>(u);
      }
      for (StateId j = 0; j < tree.num_states; ++j) {
        const StateId u = order[j];
        arc_offsets.push_back(arcs.size());
        if (static_cast<size_t>(u) < tree.arcs.size()) {
          for (const auto& [arc, is_tree] : tree.arcs[u]) {
            Arc renumbered = arc;
            renumbered.nextstate = tree.state_map[arc.nextstate];
            arcs.push_back(renumbered);
            tree_flags.push_back(is_tree);
            if (!is_tree) non_tree_destinations.push_back(renumbered.nextstate);
          }
        }
        const Weight final_weight = fst.Final(u);
        if (final_weight != Weight::Zero()) finals.emplace_back(j, final_weight);
      }
      arc_offsets.push_back(arcs.size());
      state_map = std::move(tree.state_map);
    }

    std::vector<StateId> order;
    std::vector<Arc> arcs;
    std::vector<bool> tree_flags;
    std::vector<uint64_t> non_tree_destinations;
    std::vector<uint64_t> arc_offsets;
    std::vector<std::pair<StateId, Weight>> finals;
    std::vector<int> state_map;
  };

  // The per-state view OpenFst asks for. Arcs come from the compactor's batch, decoded
  // a column at a time on the first GetArc that asks for one outside it.
  class State {
   public:
    State() = default;
    State(const SplitCompactor* compactor, StateId s) { Set(compactor, s); }

    // In place of assigning a new State.
    void Set(const SplitCompactor* compactor, StateId s) {
      compactor_ = compactor;
      s_ = s;
      compactor->Locate(s, &first_arc_, &num_arcs_);
    }

    StateId GetStateId() const { return s_; }
    Weight Final() const { return compactor_->finals_.GetFinalWeight(s_); }
    size_t NumArcs() const { return num_arcs_; }

    // The destination is computed whatever the flags: OpenFst's iterators expect it.
    Arc GetArc(size_t i, uint32_t flags) const {
      const ArcBatch& batch = compactor_->batch_;
      const uint64_t g = first_arc_ + i;
      if (g - batch.begin >= batch.size) {
        // OpenFst never asks beyond the state's arcs; such an arc reads as nothing.
        if (i >= num_arcs_) return Arc(-1, -1, Weight(std::numeric_limits<float>::quiet_NaN()), -1);
        compactor_->Decode(g, first_arc_ + num_arcs_);
      }
      const Arc arc = batch.Get(g - batch.begin);
      if ((flags & fst::kArcValueFlags) == fst::kArcValueFlags) return arc;
      Arc masked = arc;
      if (!(flags & fst::kArcILabelValue)) masked.ilabel = -1;
      if (!(flags & fst::kArcOLabelValue)) masked.olabel = -1;
      if (!(flags & fst::kArcWeightValue)) {
        masked.weight = Weight(std::numeric_limits<float>::quiet_NaN());
      }
      return masked;
    }

   private:
    const SplitCompactor* compactor_ = nullptr;
    StateId s_ = fst::kNoStateId;
    uint64_t first_arc_ = 0;
    size_t num_arcs_ = 0;
  };

  static const std::string& Type() {
    static const std::string* const type =
        new std::string("split_compactor_" + Arc::Type() + "_" + WC::Type());
    return *type;
  }

  SplitCompactor() : arc_offsets_(std::vector<uint64_t>{0}, /*zeros_index=*/false) {
    CountStatesAndArcs();
  }

  // The other compactor carries no options and is ignored. `state_map`, when given,
  // receives the new id of every input state up to the largest one visited (-1 for states
  // the start state does not reach).
  explicit SplitCompactor(const fst::Fst<Arc>& fst, std::shared_ptr<SplitCompactor> = nullptr,
                          std::vector<int>* state_map = nullptr)
      : SplitCompactor(FstData(fst), state_map) {}

  explicit SplitCompactor(FstData&& data, std::vector<int>* state_map = nullptr)
      : arc_offsets_(data.arc_offsets, /*zeros_index=*/false),
        arcs_(&weight_compactor_, data.arcs, /*with_destinations=*/false, /*complexity=*/3),
        arc_types_(data.tree_flags),
        non_tree_(data.non_tree_destinations, /*complexity=*/3),
        finals_(&weight_compactor_, data.finals) {
    CountStatesAndArcs();
    if (state_map != nullptr) *state_map = std::move(data.state_map);
  }

  SplitCompactor(const SplitCompactor&) = default;

  StateId Start() const { return NumStates() > 0 ? 0 : fst::kNoStateId; }
  StateId NumStates() const { return num_states_; }
  size_t NumArcs() const { return num_arcs_; }

  // The first arc of s and its arc count. A state right after the last one located
  // carries on from it without selecting.
  void Locate(StateId s, uint64_t* first, size_t* num_arcs) const {
    if (s < 0 || s >= NumStates()) {
      *first = NumArcs();
      *num_arcs = 0;
      return;
    }
    if (s != cursor_.s) {
      // In place: a cursor built aside and copied in stalls on its own stores.
      const uint32_t u = static_cast<uint32_t>(s);
      if (cursor_.s != fst::kNoStateId && s == cursor_.s + 1) {
        cursor_.first = cursor_.end;
      } else {
        cursor_.first = arc_offsets_.Get(u, &cursor_.offsets);
      }
      cursor_.end = NextOffset(u + 1);
      cursor_.s = s;
    }
    *first = cursor_.first;
    *num_arcs = cursor_.end - cursor_.first;
  }

  void SetState(StateId s, State* state) const {
    if (state->GetStateId() != s) state->Set(this, s);
  }

  bool IsCompatible(const fst::Fst<Arc>&) const { return true; }
  uint64_t Properties(uint64_t props) const { return (props & kPropertyMask) | fst::kExpanded; }
  bool Error() const { return false; }

  // The arc iterator reads the batch and its decoding directly.
  template <class F>
  friend class fst::ArcIterator;

  bool Write(std::ostream& strm, const fst::FstWriteOptions&) const {
    coding_stream::WriteLittle<uint64_t>(strm, kMagic);
    coding_stream::WriteLittle<uint8_t>(strm, kVersion);
    if (!arc_offsets_.Write(strm) || !arcs_.Write(strm) || !arc_types_.Write(strm) ||
        !non_tree_.Write(strm) || !finals_.Write(strm)) {
      return false;
    }
    return strm.good();
  }

  // Null on a wrong magic or version, a failed part, a failed stream, or parts that do
  // not agree with each other or with the header.
  static SplitCompactor* Read(std::istream& strm, const fst::FstReadOptions& opts,
                              const fst::FstHeader& hdr) {
    uint64_t magic = 0;
    uint8_t version = 0;
    if (!coding_stream::ReadLittle(strm, &magic) || magic != kMagic) return nullptr;
    if (!coding_stream::ReadLittle(strm, &version) || version != kVersion) return nullptr;
    const bool memorymap = opts.mode == fst::FstReadOptions::MAP;
    const std::string& source = opts.source;
    const bool aligned = (hdr.GetFlags() & fst::FstHeader::IS_ALIGNED) != 0;
    std::unique_ptr<SplitCompactor> compactor(new SplitCompactor());
    std::optional<EliasFanoArray> offsets = EliasFanoArray::Read(strm, memorymap, source);
    if (!offsets) return nullptr;
    compactor->arc_offsets_ = std::move(*offsets);
    compactor->CountStatesAndArcs();
    auto arcs = ComponentMajorArcStore<Arc, WC>::Read(&compactor->weight_compactor_, strm,
                                                      memorymap, source);
    if (!arcs) return nullptr;
    compactor->arcs_ = std::move(*arcs);
    std::optional<BitVectorArcTypeStore> types = BitVectorArcTypeStore::Read(strm);
    if (!types) return nullptr;
    compactor->arc_types_ = std::move(*types);
    std::optional<nlp_fst::ShrunkDataAndReader> non_tree =
        nlp_fst::ShrunkDataAndReader::Read(strm, memorymap, source, aligned);
    if (!non_tree) return nullptr;
    compactor->non_tree_ = std::move(*non_tree);
    auto finals = FinalWeightStore<StateId, WC>::Read(strm, memorymap, source,
                                                      &compactor->weight_compactor_);
    if (!finals) return nullptr;
    compactor->finals_ = std::move(*finals);
    if (strm.fail()) return nullptr;
    if (!compactor->Consistent(hdr)) return nullptr;
    return compactor.release();
  }

 private:
  // Both counts come from the offsets, which never change once set: kept apart, as every
  // located state and decoded batch asks for them.
  void CountStatesAndArcs() {
    num_states_ = static_cast<StateId>(arc_offsets_.Size()) - 1;
    num_arcs_ = arc_offsets_.Get(arc_offsets_.Size() - 1);
  }

  // Arcs from global arc g on into the batch, for a state whose arcs end before
  // `state_end`. A batch that follows the last one takes its tree rank on and, being part
  // of a pass in arc order, runs past the state into the next ones; others stop at the
  // state's end and rank g through the index.
  void Decode(uint64_t g, uint64_t state_end) const {
    uint64_t rank;
    size_t n;
    if (batch_.size > 0 && g == batch_.begin + batch_.size) {
      rank = batch_.end_rank;
      n = static_cast<size_t>(std::min<uint64_t>(kPassBatch, NumArcs() - g));
    } else {
      rank = arc_types_.Rank1(g);
      n = static_cast<size_t>(std::min<uint64_t>(kStateBatch, state_end - g));
    }
    arcs_.GetColumns(g, n, {batch_.ilabels, batch_.olabels, batch_.weights, batch_.nextstates},
                     &batch_cursors_);
    const uint64_t tree_bits = arc_types_.Bits(g, n);
    const uint64_t tree_count = store_internal::PopCount(tree_bits);
    // Room past the stored destinations: the merge reads up to eight past the last.
    StateId stored[kPassBatch + 8] = {};
    const size_t stored_count = n - tree_count;
    ComponentMajorArcStore<A, WC>::GetIntegers(non_tree_, g - rank, stored_count, stored,
                                               &batch_cursors_.non_tree);
    // State ids are 32 bits wide: GetIntegers has them read so.
    store_internal::MergeDestinations(tree_bits, n, static_cast<int32_t>(rank + 1),
                                      reinterpret_cast<const int32_t*>(stored),
                                      reinterpret_cast<int32_t*>(batch_.nextstates));
    batch_.begin = g;
    batch_.size = n;
    batch_.end_rank = rank + tree_count;
  }

  // Offset i for a pass over the states in order: from a run of decoded offsets, decoded
  // in one call when i lies outside it.
  uint64_t NextOffset(uint32_t i) const {
    if (i - offset_run_.first >= offset_run_.count) {
      const uint32_t size = arc_offsets_.Size();
      const uint32_t count = i < size ? std::min<uint32_t>(kOffsetRun, size - i) : 1;
      arc_offsets_.GetRun(i, count, offset_run_.values, &cursor_.offsets);
      offset_run_.first = i;
      offset_run_.count = count;
    }
    return offset_run_.values[i - offset_run_.first];
  }

  // Whether the parts describe one transducer: offsets from 0 rising to the arc count,
  // columns and bits for every arc, one tree arc per state but the start state, a stored
  // destination for every other arc, and every state id below the state count.
  bool Consistent(const fst::FstHeader& hdr) const {
    const uint32_t size = arc_offsets_.Size();
    if (size == 0) return false;
    const uint64_t num_states = size - 1;
    if (num_states > static_cast<uint64_t>(std::numeric_limits<StateId>::max())) return false;
    if (arc_offsets_.Get(0) != 0) return false;
    uint64_t previous = 0;
    for (uint32_t s = 1; s < size; ++s) {
      const uint64_t offset = arc_offsets_.Get(s);
      if (offset < previous) return false;
      previous = offset;
    }
    const uint64_t num_arcs = previous;
    if (num_arcs >= (uint64_t{1} << 31)) return false;
    if (hdr.NumStates() != static_cast<int64_t>(num_states) ||
        hdr.NumArcs() != static_cast<int64_t>(num_arcs) || hdr.Start() != Start()) {
      return false;
    }
    if (!arcs_.Covers(num_arcs) || arc_types_.num_bits() != num_arcs) return false;
    const uint64_t tree_arcs = arc_types_.Rank1(num_arcs);
    if (tree_arcs != (num_states == 0 ? 0 : num_states - 1)) return false;
    const uint64_t non_tree_arcs = num_arcs - tree_arcs;
    if (!non_tree_.Covers(non_tree_arcs)) return false;
    // Queries read offsets in passes and destinations in batches from anywhere: both must
    // give what the checks here read.
    if (!arc_offsets_.AgreesInOrder() || !non_tree_.DirectoryAgrees(non_tree_arcs)) {
      return false;
    }
    for (uint64_t j = 0; j < non_tree_arcs; ++j) {
      if (non_tree_.Get(j) >= num_states) return false;
    }
    const EliasFanoArray& final_states = finals_.final_states();
    if (final_states.Size() > 0 && final_states.Get(final_states.Size() - 1) >= num_states) {
      return false;
    }
    return finals_.Covers();
  }

  // The last state located; a cache for passes in state order, so one thread at a time
  // as the column readers.
  struct Cursor {
    StateId s = fst::kNoStateId;
    uint64_t first = 0;
    uint64_t end = 0;
    EliasFanoArray::Cursor offsets;  // at s + 1
  };

  static constexpr uint32_t kOffsetRun = 64;
  struct OffsetRun {
    uint32_t first = 0;
    uint32_t count = 0;
    uint64_t values[kOffsetRun];
  };

  // Where the column reads of the last batch ended, so that batches in arc order (the
  // arcs of state s, then of s + 1) skip the columns' directories.
  struct BatchCursors : ComponentMajorArcStore<A, WC>::Cursors {
    ShrunkArray::BatchCursor non_tree;
  };

  // Decoded arcs: a state's first ones, or the next ones of a pass in arc order. A fixed
  // size whatever the transducer's.
  static constexpr size_t kStateBatch = 16;
  static constexpr size_t kPassBatch = ComponentMajorArcStore<A, WC>::kBatch;
  // Arcs past the batch that readers may copy along with the last ones (never read).
  static constexpr size_t kBatchRoom = 16;
  // Column by column, as they are decoded; a reader assembles the arcs it hands out.
  struct ArcBatch {
    static constexpr size_t kRoom = kPassBatch + kBatchRoom;
    uint64_t begin = 0;  // global arc index of entry 0
    size_t size = 0;
    uint64_t end_rank = 0;  // tree arcs before the arc after the batch
    typename Arc::Label ilabels[kRoom] = {};
    typename Arc::Label olabels[kRoom] = {};
    Weight weights[kRoom];
    StateId nextstates[kRoom] = {};

    Arc Get(size_t k) const { return Arc(ilabels[k], olabels[k], weights[k], nextstates[k]); }

    // Arcs at .. at + kAssembled - 1 into out. REQUIRES: at + kAssembled <= kRoom.
    static constexpr size_t kAssembled = 16;
    void Assemble(size_t at, Arc* out) const {
#if defined(__SSE2__)
      if constexpr (kFourWordArcs) {
        // Four arcs at a time: a 4 x 4 transpose of 32-bit words.
        for (size_t k = 0; k < kAssembled; k += 4) {
          const __m128i i = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ilabels + at + k));
          const __m128i o = _mm_loadu_si128(reinterpret_cast<const __m128i*>(olabels + at + k));
          const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + at + k));
          const __m128i n =
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(nextstates + at + k));
          const __m128i io_low = _mm_unpacklo_epi32(i, o);
          const __m128i io_high = _mm_unpackhi_epi32(i, o);
          const __m128i wn_low = _mm_unpacklo_epi32(w, n);
          const __m128i wn_high = _mm_unpackhi_epi32(w, n);
          __m128i* to = reinterpret_cast<__m128i*>(out + k);
          _mm_storeu_si128(to + 0, _mm_unpacklo_epi64(io_low, wn_low));
          _mm_storeu_si128(to + 1, _mm_unpackhi_epi64(io_low, wn_low));
          _mm_storeu_si128(to + 2, _mm_unpacklo_epi64(io_high, wn_high));
          _mm_storeu_si128(to + 3, _mm_unpackhi_epi64(io_high, wn_high));
        }
        return;
      }
#endif
      for (size_t k = 0; k < kAssembled; ++k) out[k] = Get(at + k);
    }
  };
  // Whether an arc is its four 32-bit fields in order, so that arcs assemble by transposes.
  static constexpr bool kFourWordArcs =
      sizeof(Arc) == 16 && sizeof(typename Arc::Label) == 4 && sizeof(Weight) == 4 &&
      sizeof(StateId) == 4 && std::is_trivially_copyable_v<Arc> &&
      std::is_standard_layout_v<Arc> && offsetof(Arc, ilabel) == 0 &&
      offsetof(Arc, olabel) == 4 && offsetof(Arc, weight) == 8 && offsetof(Arc, nextstate) == 12;

  // Arcs an arc iterator hands out, lent to it for its lifetime.
  struct ArcRun {
    static constexpr size_t kArcs = ArcBatch::kAssembled;
    Arc arcs[kArcs];
    Arc masked;  // for flags that leave fields out
  };
  // Runs kept for reuse: iterators come and go once per state. A copy of the compactor
  // starts without any, as its iterators are its own.
  class RunPool {
   public:
    RunPool() = default;
    RunPool(const RunPool&) {}
    RunPool& operator=(const RunPool&) { return *this; }

    ArcRun* Acquire() {
      if (free_.empty()) {
        runs_.push_back(std::make_unique<ArcRun>());
        // Release never grows the list, so it cannot fail.
        free_.reserve(runs_.size());
        return runs_.back().get();
      }
      ArcRun* run = free_.back();
      free_.pop_back();
      return run;
    }
    void Release(ArcRun* run) { free_.push_back(run); }

   private:
    std::vector<std::unique_ptr<ArcRun>> runs_;
    std::vector<ArcRun*> free_;
  };

  WC weight_compactor_;
  mutable RunPool runs_;
  mutable Cursor cursor_;
  mutable OffsetRun offset_run_;
  mutable BatchCursors batch_cursors_;
  mutable ArcBatch batch_;
  EliasFanoArray arc_offsets_;
  StateId num_states_ = 0;
  uint64_t num_arcs_ = 0;
  ComponentMajorArcStore<Arc, WC> arcs_;
  BitVectorArcTypeStore arc_types_;
  nlp_fst::ShrunkDataAndReader non_tree_;
  FinalWeightStore<StateId, WC> finals_;
};

template <class Arc>
using Float16SplitCompactor = SplitCompactor<Arc, Float16WeightCompactor<typename Arc::Weight>>;
template <class Arc>
using UnweightedSplitCompactor =
    SplitCompactor<Arc, UnweightedWeightCompactor<typename Arc::Weight>>;

}  // namespace speech

namespace nlp_fst {

using Float16SplitCompactFst_StdArc =
    CompactFst<StdArc, speech::Float16SplitCompactor<StdArc>, DefaultCacheStore<StdArc>>;
using UnweightedSplitCompactFst_StdArc =
    CompactFst<StdArc, speech::UnweightedSplitCompactor<StdArc>, DefaultCacheStore<StdArc>>;

}  // namespace nlp_fst

namespace fst {

// Iteration over a state's arcs without a call through the state view per arc: the
// iterator copies a run of its state's decoded arcs out of the compactor's batch, so that
// Value() is a bound check and a load. The run lies outside the iterator, in memory the
// compactor lends it for its lifetime: so a returned reference stays untouched when
// another iterator refills the batch, as OpenFst's own iterator's reference stays
// untouched until its next Value(), and the iterator's fields can live in registers.
template <class A, class WC, class CacheStore>
class ArcIterator<CompactFst<A, speech::SplitCompactor<A, WC>, CacheStore>> {
 public:
  using Arc = A;
  using StateId = typename Arc::StateId;
  using Weight = typename Arc::Weight;
  using Compactor = speech::SplitCompactor<Arc, WC>;

  ArcIterator(const CompactFst<Arc, Compactor, CacheStore>& fst, StateId s)
      : compactor_(fst.GetImpl()->GetCompactor()) {
    compactor_->Locate(s, &first_, &num_arcs_);
  }
  ~ArcIterator() {
    if (run_ != nullptr) compactor_->runs_.Release(run_);
  }
  ArcIterator(const ArcIterator&) = delete;
  ArcIterator& operator=(const ArcIterator&) = delete;

  bool Done() const { return pos_ >= num_arcs_; }

  const Arc& Value() const {
    // One test on the way of a pass: a run that does not hold pos_, or flags that ask
    // for masking, make fast_size_ fail it.
    if (pos_ - run_begin_ < fast_size_) return run_->arcs[pos_ - run_begin_];
    if (run_ == nullptr || pos_ - run_begin_ >= run_size_) Fill();
    const Arc& arc = run_->arcs[pos_ - run_begin_];
    if (flags_ == kArcValueFlags) return arc;
    Arc& masked = run_->masked;
    masked = arc;
    if (!(flags_ & kArcILabelValue)) masked.ilabel = -1;
    if (!(flags_ & kArcOLabelValue)) masked.olabel = -1;
    if (!(flags_ & kArcWeightValue)) masked.weight = Weight(std::numeric_limits<float>::quiet_NaN());
    return masked;
  }

  void Next() { ++pos_; }
  size_t Position() const { return pos_; }
  void Reset() { pos_ = 0; }
  void Seek(size_t pos) { pos_ = pos; }
  uint8 Flags() const { return flags_; }
  void SetFlags(uint8 flags, uint8 mask) {
    flags_ &= ~mask;
    flags_ |= (flags & kArcValueFlags);
    fast_size_ = flags_ == kArcValueFlags ? run_size_ : 0;
  }

 private:
  static constexpr size_t kRun = Compactor::ArcRun::kArcs;

  void Fill() const {
    if (run_ == nullptr) run_ = compactor_->runs_.Acquire();
    if (pos_ >= num_arcs_) {
      // OpenFst never asks beyond the state's arcs; such an arc reads as nothing.
      run_->arcs[0] = Arc(-1, -1, Weight(std::numeric_limits<float>::quiet_NaN()), -1);
      run_begin_ = pos_;
      run_size_ = 1;
      fast_size_ = 0;
      return;
    }
    const uint64_t g = first_ + pos_;
    const auto& batch = compactor_->batch_;
    if (g - batch.begin >= batch.size) compactor_->Decode(g, first_ + num_arcs_);
    const size_t n = std::min<uint64_t>(
        {kRun, num_arcs_ - pos_, batch.begin + batch.size - g});
    // A whole run whatever n: a fixed count of arcs assembles without a loop bound to
    // test. The batch has room for the run past its end.
    static_assert(Compactor::ArcBatch::kAssembled == kRun);
    static_assert(Compactor::kBatchRoom >= kRun);
    batch.Assemble(g - batch.begin, run_->arcs);
    run_begin_ = pos_;
    run_size_ = n;
    fast_size_ = flags_ == kArcValueFlags ? n : 0;
  }

  const Compactor* compactor_;
  uint64_t first_ = 0;
  size_t num_arcs_ = 0;
  size_t pos_ = 0;
  uint8 flags_ = kArcValueFlags;
  mutable typename Compactor::ArcRun* run_ = nullptr;
  mutable size_t run_begin_ = 0;
  mutable size_t run_size_ = 0;
  mutable size_t fast_size_ = 0;  // run_size_, or 0 while flags mask fields
};

}  // namespace fst

#endif  // LEXORA_SPEECH_PORTABLE_FST_COMPACT_SPLIT_COMPACTOR_H_
