/*
 * Two recorders score the best paths of a lattice whose edges arrive by rising end vertex. The
 * forward one settles each score as edges come in and stores no edges. The backward one keeps a
 * bounded edge list per vertex and works out its scores only when asked, because each new last
 * vertex changes them all. Its changes to the lattice must drop those cached scores and keep the
 * start-to-position table in step with the last vertex's list.
 */
#include "i18n/input/engine/hmm/lib/lattice/best_path_recorder.h"

#include <algorithm>
#include <cstddef>

#include "base/logging.h"

namespace z18a_vuvir::engine::hmm {

void LatticeBestPathFromStartRecorder::AddEdge(const ScoredEdge& edge) {
  const int count = static_cast<int>(best_from_start_.size());
  if (edge.end < count - 1) {
    LX_LOG(ERROR) << "Can't add edge end_vertex_index " << edge.end << " smaller than "
                  << count - 1;
    return;
  }
  if (edge.start < 0 || edge.start >= edge.end) {
    LX_LOG(ERROR) << "Can't add an edge from vertex " << edge.start << " to vertex "
                  << edge.end;
    return;
  }
  if (edge.end >= count) {
    // Skipped vertices copy the last score, while the end vertex starts at the floor so that its
    // first edge can set it. From {0}, an edge 0->3 of -2 gives {0, 0, 0, floor}, then {0, 0, 0,
    // -2}.
    if (edge.end > count) best_from_start_.resize(edge.end, best_from_start_.back());
    best_from_start_.resize(edge.end + 1, kMinScore);
  }
  float& best = best_from_start_[edge.end];
  // The start's score is final here: the start lies before the last vertex, and edges into earlier
  // vertices are refused.
  best = std::max(best, best_from_start_[edge.start] + edge.score);
}

void LatticeBestPathFromStartRecorder::ResetFrom(int v) {
  if (v < 0 || v >= static_cast<int>(best_from_start_.size())) return;
  best_from_start_.resize(std::max(v, 1));
}

float LatticeBestPathFromStartRecorder::GetBestScoreFromStart(int v) const {
  if (v < 0 || v >= static_cast<int>(best_from_start_.size())) return kMinScore;
  return best_from_start_[v];
}

void LatticeBestPathFromStartRecorder::Expand(int v) {
  // A vertex is a 16-bit index: anything past the largest is refused, not allocated.
  if (v >= lib::lattice::kMaxVertexIndex) {
    LX_LOG(ERROR) << "Can't expand to vertex " << v;
    return;
  }
  if (v >= static_cast<int>(best_from_start_.size())) {
    // The copied score stays as a lower bound: with vertices 4 to 6 at -3, an edge 4->6 of -2
    // offers -5 and changes nothing.
    best_from_start_.resize(v + 1, best_from_start_.back());
  }
}

LatticeBestPathToEndRecorder::LatticeBestPathToEndRecorder(int max_in_edge_num) {
  // A negative limit becomes 0 before the cast, which would otherwise turn -1 into 4294967295.
  lattice_.set_max_in_edge_num(static_cast<uint32_t>(std::max(max_in_edge_num, 0)));
}

void LatticeBestPathToEndRecorder::ResetMaxInEdgeNum(int n) {
  // The lattice is emptied first because a list takes its bound when its first edge enters; the
  // reindexing then drops the pointer into the old lists.
  lattice_.ResetFrom(0);
  lattice_.set_max_in_edge_num(static_cast<uint32_t>(std::max(n, 0)));
  ReindexLastVertex(-1);
  best_to_end_.clear();
}

void LatticeBestPathToEndRecorder::Raise(ScoredEdge* edge, float score) {
  if (score <= edge->score) return;
  edge->score = score;
  lattice_.mutable_in_edges(edge->end)->element_changed();
}

int32_t LatticeBestPathToEndRecorder::InEdgeIndexOf(int start) const {
  if (start < 0 || static_cast<size_t>(start) >= in_edge_index_by_start_.size()) {
    return kInvalidInEdgeIndex;
  }
  const InEdgeIndex& entry = in_edge_index_by_start_[start];
  return entry.generation == generation_ ? entry.index : kInvalidInEdgeIndex;
}

void LatticeBestPathToEndRecorder::SetInEdgeIndex(int start, int32_t index) {
  in_edge_index_by_start_[start] = InEdgeIndex{generation_, index};
}

void LatticeBestPathToEndRecorder::StartIndexOf(int16_t last) {
  if (++generation_ == 0) {
    // After a wrap an entry of a long-gone generation could pass for a new one.
    std::fill(in_edge_index_by_start_.begin(), in_edge_index_by_start_.end(), InEdgeIndex{});
    // Default entries carry generation 0, so the live generation never uses it.
    generation_ = 1;
  }
  if (in_edge_index_by_start_.size() < static_cast<size_t>(last) + 1) {
    in_edge_index_by_start_.resize(static_cast<size_t>(last) + 1);
  }
  last_added_edge_ = nullptr;
  indexed_vertex_ = last;
}

void LatticeBestPathToEndRecorder::ReindexLastVertex(int start) {
  const int16_t last = lattice_.last_vertex();
  StartIndexOf(last);
  // Vertex 0 has no in-edges, and it is also what last_vertex() answers for an empty lattice.
  if (last == 0) return;
  const EdgeLattice::EdgeList* list = lattice_.in_edges(last);
  if (list == nullptr) return;
  for (size_t i = 0; i < list->size(); ++i) {
    SetInEdgeIndex((*list)[i].start, static_cast<int32_t>(i));
  }
  // The edge from `start` may have been turned away by a full list; the pointer then stays null.
  if (start >= 0 && start <= last && InEdgeIndexOf(start) != kInvalidInEdgeIndex) {
    last_added_edge_ = lattice_.mutable_in_edge_at(last, InEdgeIndexOf(start));
  }
}

// Every token edge passes here: the lattice's steps are inlined into it.
[[gnu::flatten]]
void LatticeBestPathToEndRecorder::AddEdge(const ScoredEdge& edge) {
  const int16_t last = lattice_.last_vertex();
  // The count tells an empty lattice from one whose last vertex is really 0.
  if (edge.end == last && lattice_.vertex_count() > 0) {
    if (last_added_edge_ != nullptr && last_added_edge_->start == edge.start) {
      Raise(last_added_edge_, edge.score);
      best_to_end_.clear();
      return;
    }
    if (const int32_t index = InEdgeIndexOf(edge.start); index != kInvalidInEdgeIndex) {
      ScoredEdge* kept = lattice_.mutable_in_edge_at(last, static_cast<uint32_t>(index));
      if (kept != nullptr && kept->start == edge.start) {
        Raise(kept, edge.score);
        last_added_edge_ = kept;
        best_to_end_.clear();
        return;
      }
    }
  }
  if (edge.end < last) {
    LX_LOG(ERROR) << "Can't add edge end_vertex_index equals to " << edge.end
                  << " smaller than " << last;
    return;
  }
  // The size must be read before the push, since only the comparison afterwards tells an append
  // from a rearrangement.
  const EdgeLattice::EdgeList* before = lattice_.in_edges(edge.end);
  const size_t kept_before = before == nullptr ? 0 : before->size();
  EdgeLattice::EdgeList* list = lattice_.AddEdgeToList(edge);
  if (list == nullptr) {
    LX_LOG(ERROR) << "Can't add an edge from vertex " << edge.start << " to vertex "
                  << edge.end;
    return;
  }
  // A full in-edge list rearranges itself on a push, so positions are read afresh; a push
  // that only grew the list appended the edge and moved no other. The first edge into a new
  // last vertex is the whole of its list: the table needs only that edge's entry in a new
  // generation.
  const size_t kept = list->size();
  if (kept == kept_before + 1 && (edge.end == indexed_vertex_ || kept == 1)) {
    // This must come before the next two lines: it makes the table long enough for the start and
    // clears the last added edge.
    if (edge.end != indexed_vertex_) StartIndexOf(edge.end);
    SetInEdgeIndex(edge.start, static_cast<int32_t>(kept_before));
    last_added_edge_ = &(*list)[kept_before];
  } else {
    ReindexLastVertex(edge.start);
  }
  best_to_end_.clear();
}

void LatticeBestPathToEndRecorder::ResetFrom(int v) {
  if (v < 0 || v > lattice_.last_vertex()) return;
  lattice_.ResetFrom(static_cast<int16_t>(v));
  best_to_end_.clear();
  // The new last vertex is v - 1, whose edges can be raised again, so the table must describe its
  // list.
  ReindexLastVertex(-1);
}

float LatticeBestPathToEndRecorder::GetBestScoreToEnd(int v) const {
  const int16_t last = lattice_.last_vertex();
  if (v < 0 || v > last) return kMinScore;
  if (best_to_end_.empty()) {
    best_to_end_.assign(static_cast<size_t>(last) + 1, kMinScore);
    best_to_end_[last] = 0.0f;
    // Edges run from lower to higher vertices, so going down makes a vertex's score final before
    // its in-edges use it. With 0->1 at -1, 1->2 at -2 and 0->2 at -5, vertex 2 gives 1 the score
    // -2 and 0 the score -5; vertex 1 then lifts 0 to -3.
    for (int n = last; n >= 1; --n) {
      const EdgeLattice::EdgeList* list = lattice_.in_edges(static_cast<int16_t>(n));
      if (list == nullptr) continue;
      for (const ScoredEdge& edge : *list) {
        float& best = best_to_end_[edge.start];
        best = std::max(best, best_to_end_[n] + edge.score);
      }
    }
  }
  return best_to_end_[v];
}

}  // namespace z18a_vuvir::engine::hmm
