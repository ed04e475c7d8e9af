/*
 * Compares a state's word with the text of the selected states that cover the same input.
 * Positions come first: a state starting at the selection's end needs no text check, one starting
 * later is refused, and one starting earlier is compared over the part up to that end. The text is
 * joined from the selected states' words and cached.
 */
#include "i18n/input/engine/hmm/internal/decoder/state_compatible_filter.h"

#include <algorithm>

namespace z18a_vuvir::engine::hmm {

using lib::lattice::Range;

const std::string& StateCompatibleFilter::GetSelectedRangeString(const Range& range) const {
  const auto found = selected_texts_.find(range.begin);
  if (found != selected_texts_.end()) return found->second;
  // The entry is made before the lookup, so a failure is remembered as empty text until Reset. The
  // returned reference survives later insertions, as map nodes do not move.
  std::string& text = selected_texts_[range.begin];
  StateSelectionManager::StatePath path;
  if (!selection_->GetSelectedStatePath(range, &path)) return text;
  std::string word;
  for (const DecodingState* state : path.states) {
    if (!state->GetWord(&word)) {
      text.clear();
      break;
    }
    text += word;
  }
  return text;
}

bool StateCompatibleFilter::IsStateCompatible(const DecodingState& state, bool exact) const {
  if (selection_ == nullptr) return false;
  const int32_t start = state.start_vertex;
  const int32_t end = state.end_vertex;
  const int32_t selection_end = SelectionEnd();
  if (start == selection_end) return true;
  if (start > selection_end) return false;
  if (!selection_->IsRangeCompatible(Range{start, end})) return false;
  if (ignore_overlapped_) return true;
  const std::string& selected = GetSelectedRangeString(Range{start, std::min(end, selection_end)});
  std::string word;
  if (selected.empty() || !state.GetWord(&word)) return false;
  if (exact) return word == selected && end <= selection_end;
  if (!word.starts_with(selected)) return false;
  // With the selection ending at 3 and "ab" selected from 2, a state over 2 to 5 passes with "abc"
  // but not with "ab", which adds no text for the extra input.
  return word.size() > selected.size() || end <= selection_end;
}

std::string StateCompatibleFilter::GetStateCompatibleString(const DecodingState& state) const {
  std::string word;
  if (selection_ == nullptr || !state.GetWord(&word)) return "";
  const int32_t selection_end = SelectionEnd();
  if (ignore_overlapped_ || state.start_vertex >= selection_end) return word;
  const std::string& selected = GetSelectedRangeString(
      Range{state.start_vertex, std::min<int32_t>(state.end_vertex, selection_end)});
  if (selected.empty() || !word.starts_with(selected)) return "";
  // "abcd" over a selected "ab" gives "cd". A word equal to the selected text gives "", the same
  // answer as a mismatch.
  return word.substr(selected.size());
}

std::string StateCompatibleFilter::GetSelectedCompatibleStringInRange(const Range& range) const {
  if (selection_ == nullptr || range.begin >= range.end ||
      !selection_->IsRangeCompatible(range)) {
    return "";
  }
  return GetSelectedRangeString(range);
}

}  // namespace z18a_vuvir::engine::hmm
