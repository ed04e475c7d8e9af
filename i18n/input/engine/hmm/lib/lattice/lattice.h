// The lattice every decoding stage keeps over input positions: per end vertex a bounded
// list of in-edges, and bit rows that answer "is there an edge" and "is there a path"
// between two vertices in constant time.
//
// An edge type begins with int16 `start` and int16 `end`; an edge is valid only when
// 0 <= start < end < kMaxVertexIndex. Not thread-safe: a lattice belongs to one engine.
//
// A lattice made without `kConnectivity` keeps no bit rows: its owner reads only the
// in-edge lists (the best-path recorders), so it does not pay for rows on every edge and
// reset; its bitmaps() answer no edge and no path.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_LIB_LATTICE_LATTICE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_LIB_LATTICE_LATTICE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "i18n/input/engine/hmm/lib/lattice/top_n_vector.h"

namespace z18a_vuvir::engine::lib::lattice {

// No vertex, or the open end; never a vertex of a lattice itself.
inline constexpr int16_t kMaxVertexIndex = 0x7fff;

template <typename Edge, typename Compare, bool kReserve, bool kConnectivity = true>
class Lattice {
 public:
  using EdgeList = TopNVector<Edge, Compare, kReserve>;

  // Row e of each table holds one bit per vertex below e, in ceil(e / 64) words. The rows of
  // a table lie one after another in one array (row e right after row e - 1), so that a row
  // is found by arithmetic and a new row never moves the others. Rows keep their words when
  // the lattice is reset, so that a lattice decoded again and again (every keystroke) stops
  // allocating once it has seen its longest input.
  class VertexConnectivityBitmaps {
   public:
    // Every edge of both lattices passes here: the row's place is found once and the
    // tables are reached through plain pointers.
    void AddEdge(int16_t s, int16_t e) {
      if (s < 0 || s >= e) return;
      const auto end = static_cast<size_t>(e);
      if (end >= rows_) Grow(end + 1);
      int16_t& min_start = min_start_vertex_[end];
      min_start = std::min(min_start, s);
      const size_t offset = RowOffset(end);
      uint64_t* adjacency = adjacency_.data() + offset;
      if (TestBit(adjacency, s)) return;
      uint64_t* row = reachability_.data() + offset;
      const uint64_t* from = reachability_.data() + RowOffset(static_cast<size_t>(s));
      const size_t from_words = RowWords(static_cast<size_t>(s));
      for (size_t i = 0; i < from_words; ++i) row[i] |= from[i];
      SetBit(row, s);
      SetBit(adjacency, s);
    }

    bool HasEdge(int16_t s, int16_t e) const {
      if (s < 0 || s >= e || static_cast<size_t>(e) >= rows_) return false;
      return TestBit(&adjacency_[RowOffset(e)], s);
    }

    bool IsReachable(int16_t s, int16_t e) const {
      if (s < 0 || s > e || static_cast<size_t>(e) >= rows_) return false;
      if (s == e) return true;
      return TestBit(&reachability_[RowOffset(e)], s);
    }

    // The smallest start of any edge entering v; kMaxVertexIndex when none.
    int16_t min_start_vertex(int16_t v) const {
      if (v < 0 || static_cast<size_t>(v) >= rows_) return kMaxVertexIndex;
      return min_start_vertex_[v];
    }

    void ResetFrom(int16_t v) {
      if (v < 0) return;
      const auto rows = static_cast<size_t>(v);
      if (rows < rows_) {
        const size_t first = RowOffset(rows);
        const size_t last = RowOffset(rows_);
        std::fill(reachability_.begin() + static_cast<std::ptrdiff_t>(first),
                  reachability_.begin() + static_cast<std::ptrdiff_t>(last), 0);
        std::fill(adjacency_.begin() + static_cast<std::ptrdiff_t>(first),
                  adjacency_.begin() + static_cast<std::ptrdiff_t>(last), 0);
      }
      rows_ = std::min(rows_, rows);
    }

    // Forgets, strictly between `begin` and `end` (capped below the last row), the vertices
    // that no longer lead to the last row.
    void Compact(int16_t begin, int16_t end) {
      if (rows_ == 0) return;
      const int last = static_cast<int>(rows_) - 1;
      const int stop = std::min(end + 1, last);
      for (int v = std::max(begin + 1, 0); v < stop; ++v) {
        if (IsReachable(static_cast<int16_t>(v), static_cast<int16_t>(last))) continue;
        const auto first = static_cast<std::ptrdiff_t>(RowOffset(static_cast<size_t>(v)));
        const auto words = static_cast<std::ptrdiff_t>(RowWords(static_cast<size_t>(v)));
        std::fill(reachability_.begin() + first, reachability_.begin() + first + words, 0);
        std::fill(adjacency_.begin() + first, adjacency_.begin() + first + words, 0);
        min_start_vertex_[v] = kMaxVertexIndex;
      }
    }

    size_t row_count() const { return rows_; }

   private:
    static size_t RowWords(size_t e) { return (e + 63) >> 6; }
    // The words of the rows before row e: the sum of ceil(i / 64) for i below e.
    static size_t RowOffset(size_t e) {
      if (e == 0) return 0;
      const size_t q = (e - 1) >> 6;
      const size_t r = (e - 1) & 63;
      return 32 * q * (q + 1) + (q + 1) * r;
    }
    // REQUIRES: s is below the row's vertex, so that its word is in the row.
    static bool TestBit(const uint64_t* row, int16_t s) {
      return ((row[static_cast<size_t>(s) >> 6] >> (s & 63)) & 1) != 0;
    }
    static void SetBit(uint64_t* row, int16_t s) {
      row[static_cast<size_t>(s) >> 6] |= uint64_t{1} << (s & 63);
    }
    // Words past the old rows were zeroed when their rows were reset (or never used): a
    // forgotten row reads as a row never written.
    // The three tables only ever grow here, together: a table of starts as long as the rows
    // means words for every row too.
    void Grow(size_t rows) {
      if (min_start_vertex_.size() < rows) GrowTables(rows);
      std::fill(min_start_vertex_.begin() + static_cast<std::ptrdiff_t>(rows_),
                min_start_vertex_.begin() + static_cast<std::ptrdiff_t>(rows), kMaxVertexIndex);
      rows_ = rows;
    }
    // Out of line: a lattice grows its tables only until it has seen its longest input, and
    // the edge's own path stays short without the library calls.
    [[gnu::noinline]] void GrowTables(size_t rows) {
      const size_t words = RowOffset(rows);
      if (reachability_.size() < words) {
        reachability_.resize(words, 0);
        adjacency_.resize(words, 0);
      }
      min_start_vertex_.resize(rows);
    }

    size_t rows_ = 0;
    std::vector<uint64_t> reachability_;  // the words of every row, row by row
    std::vector<uint64_t> adjacency_;
    std::vector<int16_t> min_start_vertex_;  // meaningful for the first rows_
  };

  // Walks the edges that leave `from`, over the end vertices from + 1 .. last_end. Call
  // Next() once, then read edge() and call Next() until Done().
  class OutEdgeIterator {
   public:
    OutEdgeIterator(const Lattice* lattice, int16_t from, int16_t last_end,
                    bool require_reachable)
        : lattice_(lattice),
          require_reachable_(require_reachable),
          from_(from),
          current_end_(from + 1),
          last_end_(last_end) {}

    void Next() {
      for (;;) {
        ++index_;
        const EdgeList* list = current_end_ <= last_end_ && IsEndVertexValid()
                                   ? lattice_->in_edges(static_cast<int16_t>(current_end_))
                                   : nullptr;
        if (list == nullptr || static_cast<size_t>(index_) >= list->size()) {
          index_ = 0;
          do {
            ++current_end_;
          } while (current_end_ <= last_end_ && !IsEndVertexValid());
          if (current_end_ > last_end_) return;
          list = lattice_->in_edges(static_cast<int16_t>(current_end_));
          if (list == nullptr || list->empty()) {
            index_ = -1;
            continue;
          }
        }
        if ((*list)[index_].start == from_) return;
      }
    }

    bool Done() const { return current_end_ > last_end_; }

    // REQUIRES: !Done() after a Next().
    const Edge& edge() const {
      return (*lattice_->in_edges(static_cast<int16_t>(current_end_)))[index_];
    }

    bool IsEndVertexValid() const {
      if (current_end_ > kMaxVertexIndex) return false;
      const auto end = static_cast<int16_t>(current_end_);
      const VertexConnectivityBitmaps& bitmaps = lattice_->bitmaps();
      return bitmaps.HasEdge(from_, end) &&
             (!require_reachable_ || bitmaps.IsReachable(end, last_end_));
    }

    int16_t from() const { return from_; }
    // 32-bit so that walking past a last end of kMaxVertexIndex cannot wrap.
    int32_t current_end() const { return current_end_; }
    int32_t index() const { return index_; }

   private:
    const Lattice* lattice_;
    bool require_reachable_;
    int32_t index_ = -1;
    int16_t from_;
    int32_t current_end_;
    int16_t last_end_;
  };

  Lattice() = default;
  Lattice(const Lattice&) = delete;
  Lattice& operator=(const Lattice&) = delete;

  int64_t vertex_count() const { return vertex_count_; }
  int16_t last_vertex() const {
    return vertex_count_ == 0 ? 0 : static_cast<int16_t>(vertex_count_ - 1);
  }
  uint32_t max_in_edge_num() const { return max_in_edge_num_; }
  void set_max_in_edge_num(uint32_t n) { max_in_edge_num_ = n; }
  const VertexConnectivityBitmaps& bitmaps() const { return bitmaps_; }

  // The kept in-edges of v; null when none entered it.
  const EdgeList* in_edges(int16_t v) const {
    if (v < 0 || static_cast<size_t>(v) >= slot_count_) return nullptr;
    const Slot& slot = SlotOf(static_cast<size_t>(v));
    return slot.list.holds_nothing() ? nullptr : &slot.list;
  }

  // False, with nothing changed, unless 0 <= start < end < kMaxVertexIndex.
  bool AddEdge(const Edge& edge) { return Add(edge); }
  // The same, taking the edge's contents into the lattice when it is kept.
  bool AddEdge(Edge&& edge) { return Add(std::move(edge)); }
  // The same, answering the in-edge list the edge was offered to (null when refused), for
  // owners that go on to read it.
  EdgeList* AddEdgeToList(const Edge& edge) { return AddToList(edge); }
  // The same for the edge the edge type's constructor makes of `args`, made in its list
  // rather than moved there; `start` and `end` must be the ones it gets.
  template <typename... Args>
  bool EmplaceEdge(int16_t start, int16_t end, Args&&... args) {
    EdgeList* list = ListForNewEdge(start, end);
    if (list == nullptr) return false;
    list->emplace(std::forward<Args>(args)...);
    if constexpr (kConnectivity) bitmaps_.AddEdge(start, end);
    return true;
  }

  // Forgets v and every later vertex.
  void ResetFrom(int16_t v) {
    if (v < 0 || v >= vertex_count_) return;
    for (size_t i = static_cast<size_t>(v); i < slot_count_; ++i) Recycle(&SlotOf(i));
    slot_count_ = std::min(slot_count_, static_cast<size_t>(v));
    if constexpr (kConnectivity) bitmaps_.ResetFrom(v);
    vertex_count_ = v;
  }

  // Drops the in-edges of the vertices strictly between begin and end (capped below the
  // last vertex) that no longer lead to the last vertex.
  void Compact(int16_t begin, int16_t end) {
    static_assert(kConnectivity, "compacting reads the bit rows");
    const int16_t last = last_vertex();
    const int stop = std::min(end + 1, static_cast<int>(last));
    if (last != 0) {
      for (int v = std::max(begin + 1, 0); v < stop; ++v) {
        if (bitmaps_.IsReachable(static_cast<int16_t>(v), last)) continue;
        if (static_cast<size_t>(v) < slot_count_) Recycle(&SlotOf(static_cast<size_t>(v)));
      }
    }
    bitmaps_.Compact(begin, end);
  }

  // The i-th kept in-edge of v; null when there is none.
  Edge* mutable_in_edge_at(int16_t v, uint32_t i) {
    if (v < 0 || v >= vertex_count_) return nullptr;
    EdgeList* list = mutable_in_edges(v);
    if (list == nullptr || i >= list->size()) return nullptr;
    return &(*list)[i];
  }

  // Brings the best k in-edges of v to the front of its list.
  void ExtractTopInEdges(int16_t v, size_t k) {
    if (v < 0 || v >= vertex_count_) return;
    EdgeList* list = mutable_in_edges(v);
    if (list != nullptr && !list->empty()) list->extract_top_n(k);
  }

  // For owners that change a kept edge in place (the recorders raise scores).
  EdgeList* mutable_in_edges(int16_t v) {
    return const_cast<EdgeList*>(static_cast<const Lattice*>(this)->in_edges(v));
  }

 private:
  template <typename E>
  bool Add(E&& edge) {
    return AddToList(std::forward<E>(edge)) != nullptr;
  }
  template <typename E>
  EdgeList* AddToList(E&& edge) {
    const int16_t s = edge.start;
    const int16_t e = edge.end;
    EdgeList* list = ListForNewEdge(s, e);
    if (list == nullptr) return nullptr;
    list->push(std::forward<E>(edge));
    if constexpr (kConnectivity) bitmaps_.AddEdge(s, e);
    return list;
  }

  // The list an edge from s to e goes into, the vertex counted; null unless
  // 0 <= s < e < kMaxVertexIndex.
  EdgeList* ListForNewEdge(int16_t s, int16_t e) {
    if (s < 0 || s >= e || e >= kMaxVertexIndex) return nullptr;
    if (static_cast<size_t>(e) >= slot_count_) {
      while (static_cast<size_t>(e) >= (slot_blocks_.size() + 1) * kSlotsPerBlock) {
        slot_blocks_.push_back(std::make_unique<Slot[]>(kSlotsPerBlock));
      }
      slot_count_ = static_cast<size_t>(e) + 1;
    }
    EdgeList& list = SlotOf(static_cast<size_t>(e)).list;
    if (list.holds_nothing()) list.reset(max_in_edge_num_);
    if (e >= vertex_count_) vertex_count_ = e + 1;
    return &list;
  }

  // A vertex keeps its list when it is forgotten, emptied, and the next edge to enter it
  // takes the list again: lists keep their room across resets, and a lattice decoded
  // again and again (every keystroke) neither allocates nor moves them once each list has
  // seen its most edges. A vertex is live while its list holds anything (every edge
  // offered leaves at least the turned-away one there, even in a list that keeps none), so
  // that a slot is its list alone, four words: the slots of many lattices (an engine's,
  // or many decoders') are most of the lines a decode misses. A
  // list takes its room as edges come rather than room for its limit when it is made: most
  // vertices keep one to three edges, and rooms of 17 edges (2 KB of token edges) a vertex
  // spread a lattice over pages it barely touches, so that many lattices miss the address
  // cache at every vertex. The lists lie in the slots themselves, side by side, not each in
  // a block of its own: every path walk reads one list per vertex it passes. The slots lie
  // in blocks of a fixed power-of-two size that never move, so that growing never moves a
  // list that a caller holds and a vertex finds its slot by a shift and a mask (a deque's
  // indexing cost a twelfth of a decode). A list's bound is set when an edge first enters
  // its vertex.
  struct Slot {
    EdgeList list{0, typename EdgeList::RoomAsNeeded{}};
  };
  static_assert(sizeof(Slot) <= 4 * sizeof(void*), "a slot is to stay four words");
  static void Recycle(Slot* slot) {
    if (!slot->list.holds_nothing()) slot->list.clear();
  }

  static constexpr size_t kSlotBlockBits = 4;
  static constexpr size_t kSlotsPerBlock = size_t{1} << kSlotBlockBits;
  Slot& SlotOf(size_t v) {
    return const_cast<Slot&>(static_cast<const Lattice*>(this)->SlotOf(v));
  }
  const Slot& SlotOf(size_t v) const {
    if (v < kSlotsPerBlock) return first_slots_[v];
    return slot_blocks_[(v >> kSlotBlockBits) - 1][v & (kSlotsPerBlock - 1)];
  }

  // Slots at slot_count_ and later are never live; the blocks never shrink.
  size_t slot_count_ = 0;
  int64_t vertex_count_ = 0;
  uint32_t max_in_edge_num_ = 0;
  std::vector<std::unique_ptr<Slot[]>> slot_blocks_;  // the blocks after the first
  // The first block lies in the lattice itself, after the counts every call reads: most
  // inputs end within it, and a vertex's slot is then found without reading a block's
  // address (nor the line holding it).
  Slot first_slots_[kSlotsPerBlock];
  VertexConnectivityBitmaps bitmaps_;
};

}  // namespace z18a_vuvir::engine::lib::lattice

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_LIB_LATTICE_LATTICE_H_
