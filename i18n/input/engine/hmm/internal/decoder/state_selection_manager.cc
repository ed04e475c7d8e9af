/*
 * Keeps the decoding states already chosen and answers what later decoding must agree with. Each
 * selecting call goes through the same steps: validate the range against both lattices, cut the
 * selection back to the range's start, then add pointers to the new states. Cutting keeps states
 * that end exactly at the start, since the new ones attach there. The queries read the same
 * selection lattice and use reachability within it to pass over branches that lead nowhere.
 */
#include "i18n/input/engine/hmm/internal/decoder/state_selection_manager.h"

#include <algorithm>
#include <set>

#include "absl/strings/str_format.h"

namespace z18a_vuvir::engine::hmm {

using lib::lattice::Range;

std::string RangeLoggingString(const Range& range) {
  return absl::StrFormat("[%d, %d]", range.begin, range.end);
}

// A negative limit becomes 0 before the cast; -1 would otherwise wrap to a huge unsigned limit.
void StateSelectionManager::ResetMaxInEdgeNum(int n) {
  selection_.ResetFrom(0);
  selection_.set_max_in_edge_num(static_cast<uint32_t>(std::max(n, 0)));
}

// The start is checked against the selection and the end against the state lattice. The start must
// be joined to vertex 0 by selected states, and the end must still lead to the last input vertex,
// so that a full decoding remains possible after the range is selected.
bool StateSelectionManager::IsRangeCompatible(const Range& range) const {
  const int64_t selected_count = selection_.vertex_count();
  if (range.begin < 0 || range.begin > selected_count) return false;
  if (range.begin != 0 && !VertexReaches(selection_, 0, range.begin)) return false;
  if (range.end < range.begin || range.end > state_lattice_.vertex_count()) return false;
  if (range.end != 0 && !VertexReaches(state_lattice_, range.begin, range.end)) return false;
  const int32_t last = state_lattice_.last_vertex();
  return last >= range.end && (last == 0 || VertexReaches(state_lattice_, range.end, last));
}

void StateSelectionManager::ResetSelectionFrom(int32_t vertex) {
  // Comparing before the cast makes a vertex past the selection a no-op and keeps it from being
  // narrowed.
  if (vertex < selection_.vertex_count()) selection_.ResetFrom(static_cast<int16_t>(vertex));
}

void StateSelectionManager::AddState(const DecodingState& state) {
  // Only the address is stored, so the state must stay alive and in place for as long as it is
  // selected.
  selection_.AddEdge(SelectedLatticeEdge<DecodingState>{state.start_vertex, state.end_vertex,
                                                         &state});
}

bool StateSelectionManager::StartsOnSelection(const DecodingState& state, int32_t from) const {
  const int32_t start = state.start_vertex;
  if (start < from || start > selection_.vertex_count()) return false;
  // A start equal to `from` passes because a vertex counts as reaching itself.
  return start == 0 || VertexReaches(selection_, from, start);
}

const StateSelectionManager::SelectionLattice::EdgeList* StateSelectionManager::SelectedAt(
    int32_t v) const {
  if (v < 0 || v >= selection_.vertex_count()) return nullptr;
  const auto* list = selection_.in_edges(static_cast<int16_t>(v));
  // An empty list is turned into null, so callers need one test before reading the first edge.
  return list == nullptr || list->empty() ? nullptr : list;
}

bool StateSelectionManager::Select(const DecodingState& state, int* next_vertex) {
  const Range range{state.start_vertex, state.end_vertex};
  if (range.begin >= range.end || !IsRangeCompatible(range)) return false;
  // With selected states 0-2 and 2-5, selecting a state 2-4 drops from vertex 3 on, keeps 0-2, and
  // continues at 4.
  ResetSelectionFrom(range.begin + 1);
  AddState(state);
  if (next_vertex != nullptr) *next_vertex = range.end;
  return true;
}

Range StateSelectionManager::GetStatePathVectorRange(const std::vector<StatePath>& paths) {
  if (paths.empty() || paths.front().states.empty()) return {0, 0};
  const auto& states = paths.front().states;
  return {states.front()->start_vertex, states.back()->end_vertex};
}

bool StateSelectionManager::Select(const std::vector<StatePath>& paths, int* next_vertex) {
  if (paths.empty()) return false;
  // Decoding goes on from the earliest end among the first states: first states ending at 3 and 2
  // give 2. This loop also checks every path before anything is dropped, so a bad one leaves the
  // selection intact.
  int next = lib::lattice::kMaxVertexIndex;
  for (const StatePath& path : paths) {
    if (path.states.empty()) return false;
    for (const DecodingState* state : path.states) {
      if (state == nullptr || state->start_vertex >= state->end_vertex) return false;
    }
    next = std::min<int>(next, path.states.front()->end_vertex);
  }
  const Range range = GetStatePathVectorRange(paths);
  if (!IsRangeCompatible(range)) return false;
  ResetSelectionFrom(range.begin + 1);
  for (const StatePath& path : paths) {
    for (const DecodingState* state : path.states) AddState(*state);
  }
  if (next_vertex != nullptr) *next_vertex = next;
  return true;
}

bool StateSelectionManager::SelectRange(const Range& range, int* next_vertex) {
  if (range.begin >= range.end || !IsRangeCompatible(range)) return false;
  ResetSelectionFrom(range.begin + 1);
  int first_selected = -1;
  // End vertices must go upwards: a state is accepted only if its start is already joined to the
  // selection, which depends on states added at earlier vertices.
  for (int32_t i = range.begin + 1; i <= range.end; ++i) {
    // States ending here could not be continued to the range's end, so they would be dead
    // branches.
    if (!VertexReaches(state_lattice_, i, range.end)) continue;
    const auto* states = state_lattice_.in_edges(static_cast<int16_t>(i));
    if (states == nullptr) continue;
    for (const StateLatticeEdge& state : *states) {
      if (!StartsOnSelection(state, range.begin)) continue;
      AddState(state);
      if (first_selected < 0) first_selected = i;
    }
  }
  if (first_selected < 0) return false;
  if (next_vertex != nullptr) *next_vertex = first_selected;
  return true;
}

// Works in two passes over text lengths. For "abc" with states 0-1 "a" and 1-3 "bc", the backward
// pass records suffix length 2 at vertex 1; the forward pass then accepts "a", because prefix 1
// plus suffix 2 covers all 3 bytes.
bool StateSelectionManager::SelectRangeText(const Range& range, std::string_view text,
                                            int* next_vertex) {
  if (range.begin >= range.end || !IsRangeCompatible(range)) return false;
  ResetSelectionFrom(range.begin + 1);
  const auto span = static_cast<size_t>(range.end - range.begin + 1);
  const auto index = [&](int32_t v) { return static_cast<size_t>(v - range.begin); };
  const size_t length = text.size();

  // How many bytes at the end of the text the states from a vertex to the range's end
  // can spell.
  std::vector<std::set<size_t>> suffixes(span);
  suffixes[index(range.end)].insert(0);
  std::string word;
  // Going downwards, the lengths at a vertex are complete before they are read, as they come from
  // states ending later.
  for (int32_t i = range.end; i > range.begin; --i) {
    const auto* states = state_lattice_.in_edges(static_cast<int16_t>(i));
    if (states == nullptr || suffixes[index(i)].empty()) continue;
    for (const StateLatticeEdge& state : *states) {
      if (state.start_vertex < range.begin || !state.GetWord(&word)) continue;
      std::set<size_t>& at_start = suffixes[index(state.start_vertex)];
      std::vector<size_t> fitting;
      for (size_t o : suffixes[index(i)]) {
        // An empty word fits anywhere and passes the length on unchanged. For others the size test
        // comes first, since the unsigned subtraction in the substring position would wrap.
        if (word.empty() ||
            (word.size() <= length - o && text.substr(length - o - word.size(), word.size()) ==
                                              std::string_view(word))) {
          fitting.push_back(o + word.size());
        }
      }
      at_start.insert(fitting.begin(), fitting.end());
    }
  }

  // Forwards, keeping the states whose prefix and the suffix after them spell the text.
  std::vector<std::set<size_t>> prefixes(span);
  prefixes[0].insert(0);
  for (int32_t j = range.begin + 1; j <= range.end; ++j) {
    if (!VertexReaches(state_lattice_, j, range.end)) continue;
    const auto* states = state_lattice_.in_edges(static_cast<int16_t>(j));
    if (states == nullptr) continue;
    for (const StateLatticeEdge& state : *states) {
      if (!StartsOnSelection(state, range.begin) || !state.GetWord(&word)) continue;
      std::vector<size_t> collected;
      bool selected = false;
      for (size_t w : prefixes[index(state.start_vertex)]) {
        if (!word.empty() && text.substr(std::min(w, length), word.size()) != word) continue;
        // Must precede the suffix lookup, whose unsigned subtraction would wrap for a word running
        // past the text.
        if (w + word.size() > length) continue;
        if (suffixes[index(j)].count(length - word.size() - w) == 0) continue;
        // Several prefix lengths may fit one state; it is added once, but each resulting length is
        // carried forward.
        if (!selected) {
          AddState(state);
          selected = true;
        }
        collected.push_back(w + word.size());
      }
      prefixes[index(j)].insert(collected.begin(), collected.end());
    }
  }

  // The range's end is the last selected vertex only if a chain got there; otherwise partial
  // additions are removed.
  if (LastVertex() != range.end) {
    ResetSelectionFrom(range.begin + 1);
    return false;
  }
  for (int32_t v = range.begin + 1; v <= range.end; ++v) {
    if (SelectedAt(v) == nullptr) continue;
    if (next_vertex != nullptr) *next_vertex = v;
    return true;
  }
  return false;
}

bool StateSelectionManager::UnselectRange(const Range& range, int* next_vertex) {
  // Only the tail can be unselected, as a gap would disconnect what follows. With 0-2 and 2-5
  // selected, {2, 5} leaves 0-2 and yields 3.
  if (range.end != LastVertex()) return false;
  if (range.begin < 0 || range.begin > selection_.vertex_count()) return false;
  if (range.begin != 0 && !VertexReaches(selection_, 0, range.begin)) return false;
  if (range.begin < range.end && !VertexReaches(selection_, range.begin, range.end)) {
    return false;
  }
  ResetSelectionFrom(range.begin + 1);
  if (next_vertex != nullptr) *next_vertex = range.begin + 1;
  return true;
}

bool StateSelectionManager::GetSelectedDecodingStates(
    int16_t vertex, std::vector<const DecodingState*>* states) const {
  const auto* selected = SelectedAt(vertex);
  if (selected == nullptr || !VertexReaches(selection_, vertex, LastVertex())) return false;
  // Appends to the caller's vector without clearing it.
  for (const auto& edge : *selected) states->push_back(edge.state);
  return !states->empty();
}

bool StateSelectionManager::IsStateSelected(const DecodingState& state) const {
  if (!VertexReaches(selection_, state.end_vertex, LastVertex())) return false;
  const auto* selected = SelectedAt(state.end_vertex);
  if (selected == nullptr) return false;
  return std::any_of(selected->begin(), selected->end(),
                     [&](const auto& edge) { return edge.state == &state; });
}

bool StateSelectionManager::GetSelectedStatePath(const Range& range, StatePath* path) const {
  if (range.begin >= range.end || range.end > LastVertex()) return false;
  if (range.begin < 0 || range.begin >= selection_.vertex_count()) return false;
  if (range.begin != 0 && !VertexReaches(selection_, 0, range.begin)) return false;
  if (!VertexReaches(selection_, range.begin, range.end)) return false;
  std::vector<const DecodingState*> collected;
  // Walks backwards, taking at each vertex the first listed state whose start is still reachable
  // from the range's start. That test keeps the walk from stepping over the start or into a branch
  // that misses it.
  for (int32_t v = range.end; v != range.begin;) {
    const auto* selected = SelectedAt(v);
    const DecodingState* found = nullptr;
    if (selected != nullptr) {
      for (const auto& edge : *selected) {
        if (edge.start == range.begin ||
            (edge.start > range.begin && VertexReaches(selection_, range.begin, edge.start))) {
          found = edge.state;
          break;
        }
      }
    }
    if (found == nullptr) return false;
    collected.push_back(found);
    v = found->start_vertex;
  }
  // The states were gathered last to first, hence the reverse iterators. `path` is touched only
  // once the whole walk has succeeded.
  path->states.insert(path->states.begin(), collected.rbegin(), collected.rend());
  return true;
}

}  // namespace z18a_vuvir::engine::hmm
