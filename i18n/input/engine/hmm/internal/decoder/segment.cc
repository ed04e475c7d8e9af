/*
 * Collects state paths under one best score and answers range and source questions from them. The
 * score takes in every path added, but the vertex range is read from the first path alone, so the
 * order of AddStatePath calls matters.
 */
#include "i18n/input/engine/hmm/internal/decoder/segment.h"

#include <algorithm>
#include <utility>

namespace z18a_vuvir::engine::hmm {

void ScoredStatePathVector::AddStatePath(StateVector path, float score) {
  score_ = paths_.empty() ? score : std::max(score, score_);
  paths_.push_back(std::move(path));
}

int ScoredStatePathVector::GetStartVertexIndex() const {
  if (paths_.empty() || paths_.front().empty()) return 0;
  return paths_.front().front()->start_vertex;
}

int ScoredStatePathVector::GetEndVertexIndex() const {
  if (paths_.empty() || paths_.front().empty()) return 0;
  return paths_.front().back()->end_vertex;
}

bool ScoredStatePathVector::IsFromSingleSource(bool allow_multi_state_paths) const {
  // Stays -1 until a single-state path sets it, so no paths, or only skipped ones, give true.
  int source = -1;
  for (const StateVector& path : paths_) {
    if (path.size() > 1) {
      if (!allow_multi_state_paths) return false;
      continue;
    }
    if (path.empty()) continue;
    const DecodingState* state = path.front();
    if ((state->flags & DecodingState::kPrimarySourceFlag) == 0) return false;
    const int state_source = state->GetPrimaryDataSource();
    if (source != -1 && state_source != source) return false;
    source = state_source;
  }
  return true;
}

}  // namespace z18a_vuvir::engine::hmm
