// Best path scores over a growing lattice: from the start to each vertex, and from each
// vertex to the lattice's last vertex. Scores are natural-log scores, higher is better.
// Not thread-safe: a recorder belongs to one engine.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_LIB_LATTICE_BEST_PATH_RECORDER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_LIB_LATTICE_BEST_PATH_RECORDER_H_

#include <cstdint>
#include <vector>

#include "i18n/input/engine/hmm/lib/lattice/lattice.h"

namespace z18a_vuvir::engine::hmm {

struct ScoredEdge {
  int16_t start = 0;
  int16_t end = 0;
  float score = 0.0f;  // natural-log score of the step
};

struct ScoredEdgeComparator {
  template <typename EdgeT>
  bool operator()(const EdgeT& a, const EdgeT& b) const {
    return a.score > b.score;
  }
};

// Edges must arrive in order of their end vertex: one that ends before the last vertex
// is logged and ignored.
class LatticeBestPathFromStartRecorder {
 public:
  static constexpr float kMinScore = -10000000.0f;

  void AddEdge(const ScoredEdge& edge);
  // Forgets v and the later vertices; vertex 0 always stays.
  void ResetFrom(int v);
  float GetBestScoreFromStart(int v) const;
  // Makes v a vertex, with the score of the current last one.
  void Expand(int v);

  const std::vector<float>& best_from_start() const { return best_from_start_; }

 private:
  std::vector<float> best_from_start_ = {0.0f};
};

// Keeps only edges into the last vertex seen (one per start vertex, raised to the best
// score offered) together with the earlier vertices' kept edges.
class LatticeBestPathToEndRecorder {
 public:
  static constexpr float kMinScore = -10000.0f;
  static constexpr int32_t kInvalidInEdgeIndex = -1;
  // The recorder reads only in-edge lists, never paths: no bit rows.
  using EdgeLattice = lib::lattice::Lattice<ScoredEdge, ScoredEdgeComparator, false, false>;

  // Keeps no in-edge until ResetMaxInEdgeNum.
  LatticeBestPathToEndRecorder() = default;
  explicit LatticeBestPathToEndRecorder(int max_in_edge_num);

  void ResetMaxInEdgeNum(int n);
  void AddEdge(const ScoredEdge& edge);
  void ResetFrom(int v);
  float GetBestScoreToEnd(int v) const;

  const EdgeLattice& lattice() const { return lattice_; }

 private:
  // Raises `edge` to `score` when higher, keeping its list's order sound.
  void Raise(ScoredEdge* edge, float score);
  // Rebuilds the start-to-position table of the last vertex and points `last_added_edge_`
  // at the kept edge from `start` (null when it was not kept or `start` is negative).
  void ReindexLastVertex(int start);
  // An empty table for `last` in a new generation; no last added edge.
  void StartIndexOf(int16_t last);
  // The kept edge's position in the last vertex's list by its start; kInvalidInEdgeIndex
  // when the table holds none for it.
  int32_t InEdgeIndexOf(int start) const;
  void SetInEdgeIndex(int start, int32_t index);

  // A table entry counts only when it was written since the last rebuild: a rebuild moves
  // to a new generation instead of clearing every entry, which would cost a pass over the
  // table at every vertex.
  struct InEdgeIndex {
    uint32_t generation = 0;
    int32_t index = kInvalidInEdgeIndex;
  };

  EdgeLattice lattice_;
  ScoredEdge* last_added_edge_ = nullptr;
  std::vector<InEdgeIndex> in_edge_index_by_start_;
  uint32_t generation_ = 0;
  int16_t indexed_vertex_ = 0;  // the last vertex the table above was built for
  mutable std::vector<float> best_to_end_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_LIB_LATTICE_BEST_PATH_RECORDER_H_
