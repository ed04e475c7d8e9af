// The lattice every decoding stage keeps over input positions: per end vertex a bounded
// list of in-edges, and bit rows that answer "is there an edge" and "is there a path"
// between two vertices in constant time.
//
// An edge type begins with int16 `start` and int16 `end`; an edge is valid only when
// 0 <= start < end < kMaxVertexIndex. Not thread-safe: a lattice belongs to one engine.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_LIB_LATTICE_LATTICE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_LIB_LATTICE_LATTICE_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "i18n/input/engine/hmm/lib/lattice/top_n_vector.h"

namespace z18a_vuvir::engine::lib::lattice {

// No vertex, or the open end; never a vertex of a lattice itself.
inline constexpr int16_t kMaxVertexIndex = 0x7fff;

template <typename Edge, typename Compare, bool kReserve>
class Lattice {
 public:
  using EdgeList = TopNVector<Edge, Compare, kReserve>;

  class VertexConnectivityBitmaps {
   public:
    void AddEdge(int16_t s, int16_t e) {
      if (s < 0 || s >= e) return;
      if (static_cast<size_t>(e) >= min_start_vertex_.size()) {
        min_start_vertex_.resize(e + 1, kMaxVertexIndex);
      }
      min_start_vertex_[e] = std::min(min_start_vertex_[e], s);
      if (HasEdge(s, e)) return;
      std::vector<bool>& row = GrowRow(&reachability_, e);
      if (static_cast<size_t>(s) < reachability_.size()) {
        const std::vector<bool>& from = reachability_[s];
        for (size_t i = 0; i < from.size(); ++i) {
          if (from[i]) row[i] = true;
        }
      }
      row[s] = true;
      GrowRow(&adjacency_, e)[s] = true;
    }

    bool HasEdge(int16_t s, int16_t e) const {
      if (s < 0 || s >= e || static_cast<size_t>(e) >= adjacency_.size()) return false;
      const std::vector<bool>& row = adjacency_[e];
      return static_cast<size_t>(s) < row.size() && row[s];
    }

    bool IsReachable(int16_t s, int16_t e) const {
      if (s < 0 || s > e || static_cast<size_t>(e) >= reachability_.size()) return false;
      if (s == e) return true;
      const std::vector<bool>& row = reachability_[e];
      return static_cast<size_t>(s) < row.size() && row[s];
    }

    // The smallest start of any edge entering v; kMaxVertexIndex when none.
    int16_t min_start_vertex(int16_t v) const {
      if (v < 0 || static_cast<size_t>(v) >= min_start_vertex_.size()) return kMaxVertexIndex;
      return min_start_vertex_[v];
    }

    void ResetFrom(int16_t v) {
      if (v < 0) return;
      const size_t rows = static_cast<size_t>(v);
      if (reachability_.size() > rows) reachability_.resize(rows);
      if (adjacency_.size() > rows) adjacency_.resize(rows);
      if (min_start_vertex_.size() > rows) min_start_vertex_.resize(rows);
    }

    // Forgets, strictly between `begin` and `end` (capped below the last row), the vertices
    // that no longer lead to the last row.
    void Compact(int16_t begin, int16_t end) {
      if (reachability_.empty()) return;
      const int last = static_cast<int>(reachability_.size()) - 1;
      const int stop = std::min(end + 1, last);
      for (int v = std::max(begin + 1, 0); v < stop; ++v) {
        if (IsReachable(static_cast<int16_t>(v), static_cast<int16_t>(last))) continue;
        reachability_[v].clear();
        if (static_cast<size_t>(v) < adjacency_.size()) adjacency_[v].clear();
        if (static_cast<size_t>(v) < min_start_vertex_.size()) {
          min_start_vertex_[v] = kMaxVertexIndex;
        }
      }
    }

    size_t row_count() const { return reachability_.size(); }

   private:
    static std::vector<bool>& GrowRow(std::vector<std::vector<bool>>* table, int16_t e) {
      if (static_cast<size_t>(e) >= table->size()) table->resize(e + 1);
      std::vector<bool>& row = (*table)[e];
      if (row.size() < static_cast<size_t>(e)) row.resize(e, false);
      return row;
    }

    std::vector<std::vector<bool>> reachability_;
    std::vector<std::vector<bool>> adjacency_;
    std::vector<int16_t> min_start_vertex_;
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
    if (v < 0 || static_cast<size_t>(v) >= in_edges_.size()) return nullptr;
    return in_edges_[v].get();
  }

  // False, with nothing changed, unless 0 <= start < end < kMaxVertexIndex.
  bool AddEdge(const Edge& edge) {
    const int16_t s = edge.start;
    const int16_t e = edge.end;
    if (s < 0 || s >= e || e >= kMaxVertexIndex) return false;
    if (static_cast<size_t>(e) >= in_edges_.size()) in_edges_.resize(e + 1);
    std::unique_ptr<EdgeList>& list = in_edges_[e];
    if (list == nullptr) list = std::make_unique<EdgeList>(max_in_edge_num_);
    list->push(edge);
    if (e >= vertex_count_) vertex_count_ = e + 1;
    bitmaps_.AddEdge(s, e);
    return true;
  }

  // Forgets v and every later vertex.
  void ResetFrom(int16_t v) {
    if (v < 0 || v >= vertex_count_) return;
    if (in_edges_.size() > static_cast<size_t>(v)) in_edges_.resize(v);
    bitmaps_.ResetFrom(v);
    vertex_count_ = v;
  }

  // Drops the in-edges of the vertices strictly between begin and end (capped below the
  // last vertex) that no longer lead to the last vertex.
  void Compact(int16_t begin, int16_t end) {
    const int16_t last = last_vertex();
    const int stop = std::min(end + 1, static_cast<int>(last));
    if (last != 0) {
      for (int v = std::max(begin + 1, 0); v < stop; ++v) {
        if (bitmaps_.IsReachable(static_cast<int16_t>(v), last)) continue;
        if (static_cast<size_t>(v) < in_edges_.size()) in_edges_[v].reset();
      }
    }
    bitmaps_.Compact(begin, end);
  }

  // The i-th kept in-edge of v; null when there is none.
  Edge* mutable_in_edge_at(int16_t v, uint32_t i) {
    if (v < 0 || v >= vertex_count_ || static_cast<size_t>(v) >= in_edges_.size()) {
      return nullptr;
    }
    EdgeList* list = in_edges_[v].get();
    if (list == nullptr || i >= list->size()) return nullptr;
    return &(*list)[i];
  }

  // Brings the best k in-edges of v to the front of its list.
  void ExtractTopInEdges(int16_t v, size_t k) {
    if (v < 0 || v >= vertex_count_ || static_cast<size_t>(v) >= in_edges_.size()) return;
    EdgeList* list = in_edges_[v].get();
    if (list != nullptr && !list->empty()) list->extract_top_n(k);
  }

  // For owners that change a kept edge in place (the recorders raise scores).
  EdgeList* mutable_in_edges(int16_t v) {
    return const_cast<EdgeList*>(static_cast<const Lattice*>(this)->in_edges(v));
  }

 private:
  std::vector<std::unique_ptr<EdgeList>> in_edges_;
  int64_t vertex_count_ = 0;
  uint32_t max_in_edge_num_ = 0;
  VertexConnectivityBitmaps bitmaps_;
};

}  // namespace z18a_vuvir::engine::lib::lattice

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_LIB_LATTICE_LATTICE_H_
