/*
 * Rebuilds the list of segments shown for the current input. An update collects decoding states in
 * input order, from the Viterbi decoder, the user's selection, a candidate or a walk over the
 * state lattice, and turns them into segments through the segment builder. A range segment then
 * covers whatever input is left, and the delegate is told. The path finders append to the caller's
 * vector and change no member, so the segments change only in the update, reset and append
 * methods. The score provider at the end copies the tokens it is told about and rewards matching
 * token edges.
 */
#include "i18n/input/engine/hmm/internal/decoder/composition_manager.h"

#include <algorithm>
#include <cstddef>

namespace z18a_vuvir::engine::hmm {

namespace {

using lib::lattice::Range;

// The states a candidate shows: a Viterbi candidate's first path, another's one state.
std::vector<const DecodingState*> CandidateStates(const Candidate& candidate) {
  if (candidate.IsViterbi()) {
    const ScoredStatePathVector* paths = candidate.GetStatePaths();
    if (paths == nullptr || paths->paths().empty()) return {};
    return paths->paths().front();
  }
  if (const DecodingState* state = candidate.GetDecodingState()) return {state};
  return {};
}

}  // namespace

void CompositionManager::NotifyDelegate() {
  if (delegate_ != nullptr) delegate_->OnCompositionUpdated(*this);
}

void CompositionManager::Reset() {
  segments_.clear();
  NotifyDelegate();
}

void CompositionManager::AppendStates(const StateVector& states) {
  segments_.reserve(segments_.size() + states.size());
  for (const DecodingState* state : states) segments_.emplace_back(*segment_builder_, state);
}

void CompositionManager::AppendUnconvertibleSegment() {
  // The tail starts where the last segment ends, or at 0 without segments. With segments up to 2
  // and input up to 4 it covers 2 to 4; with segments up to 4 nothing is added.
  const int a = segments_.empty() ? 0 : segments_.back().range[1];
  const int last = input_lattice_->last_vertex();
  if (a < last) segments_.emplace_back(*segment_builder_, Range{a, last});
}

bool CompositionManager::UpdateComposition() {
  // Reset already notifies, so a delegate hears twice per update: first with no segments, then
  // with the finished list.
  Reset();
  if (viterbi_decoder_ != nullptr) {
    std::vector<StatePath> paths;
    viterbi_decoder_->GetBestPaths(state_lattice_->last_vertex(), &paths);
    if (!paths.empty()) AppendStates(paths.front().states);
  }
  // Tests the segments and not the paths, so a best path without states also falls back to the
  // lattice walk.
  if (segments_.empty()) {
    StateVector path;
    FindPath(&path);
    AppendStates(path);
  }
  AppendUnconvertibleSegment();
  NotifyDelegate();
  return true;
}

bool CompositionManager::UpdateCompositionWithCandidate(const Candidate& candidate) {
  if (IsCompositionCompatible(candidate)) return true;
  Reset();
  StateVector path;
  FindPathWithCandidate(candidate, &path);
  AppendStates(path);
  AppendUnconvertibleSegment();
  NotifyDelegate();
  return true;
}

bool CompositionManager::UpdateCompositionWithState(const DecodingState& state) {
  // Clears directly because Reset would notify, and the score provider would then lose the tokens
  // of the composition before.
  segments_.clear();
  segments_.emplace_back(*segment_builder_, &state);
  return true;
}

bool CompositionManager::IsCompositionCompatible(const Candidate& candidate) const {
  const int start = candidate.GetStartVertexIndex();
  const auto first = std::find_if(segments_.begin(), segments_.end(),
                                  [start](const Segment& s) { return s.range[0] >= start; });
  // A start inside a segment is no match. With segments 0-2 and 2-4 and a start of 1, the first
  // segment found begins at 2, so the result is false.
  if (first == segments_.end() || first->range[0] > start) return false;
  // States are compared by address, so an equal copy of a shown state does not count as shown.
  if (!candidate.IsViterbi()) return first->decoding_state == candidate.GetDecodingState();
  auto segment = first;
  for (const DecodingState* state : CandidateStates(candidate)) {
    if (segment == segments_.end() || segment->decoding_state != state) return false;
    ++segment;
  }
  return true;
}

Range CompositionManager::GetRange() const {
  return segments_.empty() ? Range{0, 0} : Range{0, segments_.back().range[1]};
}

bool CompositionManager::FindStateLatticePath(int a, int b, StateVector* path) const {
  // An empty stretch succeeds without adding anything, which lets callers join pieces that touch.
  if (b == a) return true;
  const int64_t count = state_lattice_->vertex_count();
  // Whether a path from a may end at v at all.
  const auto viable = [&](int v) {
    if (v < a || v >= count) return false;
    if (v != 0 && !VertexReaches(*state_lattice_, a, v)) return false;
    return state_lattice_->in_edges(static_cast<int16_t>(v)) != nullptr;
  };
  // The loop below reads the in-edges of a stacked vertex without a null check, so a vertex must
  // pass this test before it gets a frame.
  if (!viable(b)) return false;
  // A depth-first walk back from b, the states at each vertex in their order, with an
  // explicit stack (a long input would otherwise recurse once per vertex) and a memo of
  // the vertices from which a was found unreachable (each is given up once, not once per
  // way of reaching it).
  struct Frame {
    int vertex;
    size_t next;
  };
  std::vector<Frame> stack = {{b, 0}};
  StateVector chosen;  // the state that led into each frame after the first, last first
  // Starts lie below the vertex they are read from, so no index above b is needed.
  std::vector<bool> dead(static_cast<size_t>(b) + 1, false);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const auto* states = state_lattice_->in_edges(static_cast<int16_t>(frame.vertex));
    bool descended = false;
    while (frame.next < states->size()) {
      const StateLatticeEdge& state = (*states)[frame.next++];
      const int r = state.start;
      // A state never starts at or after its end in the lattice; the bound keeps the walk
      // finite all the same.
      if (r < a || r >= frame.vertex) continue;
      if (r != 0 && !VertexReaches(*state_lattice_, a, r)) continue;
      if (r == a) {
        chosen.push_back(&state);
        // The states were gathered from b backwards, so 1-2 then 0-1 is appended as 0-1, 1-2. The
        // caller's path is touched only here, so a failed walk leaves it unchanged.
        path->insert(path->end(), chosen.rbegin(), chosen.rend());
        return true;
      }
      if (dead[r] || !viable(r)) {
        dead[r] = true;
        continue;
      }
      chosen.push_back(&state);
      // This push may move the frames and leave the frame reference dangling, so the inner loop
      // must end before using it again.
      stack.push_back({r, 0});
      descended = true;
      break;
    }
    if (descended) continue;
    dead[stack.back().vertex] = true;
    stack.pop_back();
    // Each frame after the first has one entry in the chosen states, so both shrink together. The
    // frame of b has none, hence the check.
    if (!stack.empty()) chosen.pop_back();
  }
  return false;
}

bool CompositionManager::CanFindStateLatticePath() const {
  if (state_lattice_->vertex_count() == 0) return false;
  const int last = state_lattice_->last_vertex();
  return last != 0 && VertexReaches(*state_lattice_, 0, last);
}

void CompositionManager::AppendSelectedStates(int from, int to, StateVector* path) const {
  if (from == to || state_selection_manager_ == nullptr) return;
  StatePath selected;
  // Collected in a local path first, so a failed lookup adds no partial selection.
  if (!state_selection_manager_->GetSelectedStatePath(Range{from, to}, &selected)) return;
  path->insert(path->end(), selected.states.begin(), selected.states.end());
}

void CompositionManager::FindPath(StateVector* path) const {
  if (!CanFindStateLatticePath()) return;
  const int last = state_lattice_->last_vertex();
  const Range selected =
      state_selection_manager_ == nullptr ? Range{} : state_selection_manager_->GetSelectedRange();
  if (selected.begin == selected.end) {
    FindStateLatticePath(0, last, path);
    return;
  }
  // The selected words stay fixed and the lattice fills both sides. With a selection over 0-1 and
  // a last vertex of 2, only 1 to 2 is searched. A side without a path adds nothing, and the
  // selected words are still appended.
  FindStateLatticePath(0, selected.begin, path);
  AppendSelectedStates(selected.begin, selected.end, path);
  FindStateLatticePath(selected.end, last, path);
}

void CompositionManager::FindPathWithCandidate(const Candidate& candidate,
                                               StateVector* path) const {
  if (!CanFindStateLatticePath()) return;
  const int last = state_lattice_->last_vertex();
  const int start = candidate.GetStartVertexIndex();
  const int end = candidate.GetEndVertexIndex();
  const StateVector states = CandidateStates(candidate);
  const Range selected =
      state_selection_manager_ == nullptr ? Range{} : state_selection_manager_->GetSelectedRange();
  if (selected.begin == selected.end) {
    FindStateLatticePath(0, start, path);
    path->insert(path->end(), states.begin(), states.end());
    FindStateLatticePath(end, last, path);
    return;
  }
  FindStateLatticePath(0, selected.begin, path);
  int from = selected.end;
  // A compatible candidate replaces the part of the selection it covers. For a selection 0-3 and a
  // candidate 1-2, the pieces are selected 0-1, the candidate, selected 2-3, then the lattice from
  // 3. A candidate 3-5 follows the whole selection, and the lattice goes on from 5.
  if (IsSelectionCompatible(candidate, selected.end)) {
    AppendSelectedStates(selected.begin, start, path);
    path->insert(path->end(), states.begin(), states.end());
    if (end < selected.end) AppendSelectedStates(end, selected.end, path);
    from = std::max(end, selected.end);
  } else {
    // The selection wins over a candidate that conflicts with it, and the candidate is left out.
    AppendSelectedStates(selected.begin, selected.end, path);
  }
  FindStateLatticePath(from, last, path);
}

bool CompositionManager::IsSelectionCompatible(const Candidate& candidate,
                                               int selection_end) const {
  if (candidate.GetStartVertexIndex() == selection_end) return true;
  if (state_selection_manager_ == nullptr) return false;
  if (!candidate.IsViterbi()) {
    const DecodingState* state = candidate.GetDecodingState();
    return state != nullptr && state_selection_manager_->IsStateSelected(*state);
  }
  const StateVector states = CandidateStates(candidate);
  auto it = states.begin();
  // States starting before the selection's end must themselves be selected, and the next one must
  // start exactly at that end. With an end of 3 and states 0-1, 1-3 and 3-5, the first two are
  // checked and the third is free.
  for (; it != states.end() && (*it)->start_vertex < selection_end; ++it) {
    if (!state_selection_manager_->IsStateSelected(**it)) return false;
  }
  return it == states.end() || (*it)->start_vertex == selection_end;
}

void CompositionFirstTokenScoreProvider::OnCompositionUpdated(const CompositionManager& manager) {
  tokens_by_end_.clear();
  for (const Segment& segment : manager.segments()) {
    for (const Token& token : segment.tokens) {
      tokens_by_end_[token.range.end] =
          CompositionToken{token.range.begin, token.original_value.token_code,
                           token.original_value.language, token.original_value.flag};
    }
  }
}

float CompositionFirstTokenScoreProvider::GetStrategyScore(const TokenEdge& edge) const {
  const auto it = tokens_by_end_.find(edge.end);
  if (it == tokens_by_end_.end()) return 0.0f;
  const CompositionToken& token = it->second;
  // Sharing the end is not enough. Against a composition token 1-2 with code 12, an edge 0-2 with
  // code 12 scores 0.
  const bool same = token.begin == edge.start && token.token_code == edge.value.token_code &&
                    token.language == edge.value.language && token.flag == edge.value.flag;
  return same ? kCompositionTokenScore : 0.0f;
}

}  // namespace z18a_vuvir::engine::hmm
