/*
 * Keeps the token choices made for ranges of the lattice and tells which token edges agree with
 * them. A selection is stored at its end vertex, so a vertex holds at most one, and PrepareEntry
 * admits a new one only if it overlaps no other visible selection. An entry without text or a
 * nonzero token code counts as no selection, which lets UnselectRange clear entries in place. Edge
 * queries check the range first and then the token, by its value or by its string.
 */
#include "i18n/input/engine/hmm/internal/decoder/token_selection_manager.h"

#include <algorithm>

namespace z18a_vuvir::engine::hmm {
namespace {

bool SameValue(const TokenValue& a, const TokenValue& b) {
  return a.token_code == b.token_code && a.language == b.language && a.flag == b.flag;
}

bool SameRange(const lib::lattice::Range& a, const lib::lattice::Range& b) {
  return a.begin == b.begin && a.end == b.end;
}

lib::lattice::Range RangeOf(const TokenEdge& edge) { return {edge.start, edge.end}; }

}  // namespace

bool SelectedTokenInfo::IsValid() const {
  if (!text.empty()) return true;
  return std::any_of(values.begin(), values.end(),
                     [](const TokenValue& v) { return v.token_code != 0; });
}

void SelectedTokenInfo::AddTokenValueIfNoExist(const TokenValue& value) {
  if (value.token_code == 0 || ContainsTokenValue(value)) return;
  values.push_back(value);
}

bool SelectedTokenInfo::ContainsTokenValue(const TokenValue& value) const {
  return std::any_of(values.begin(), values.end(), [&value](const TokenValue& v) {
    return v.token_code != 0 && SameValue(v, value);
  });
}

const SelectedTokenInfo* TokenSelectionManager::EntryAt(int32_t v) const {
  if (v < 0 || static_cast<size_t>(v) >= selected_.size()) return nullptr;
  return &selected_[v];
}

const SelectedTokenInfo* TokenSelectionManager::ValidEntryAt(int32_t v) const {
  const SelectedTokenInfo* entry = EntryAt(v);
  return entry != nullptr && entry->IsValid() ? entry : nullptr;
}

int32_t TokenSelectionManager::VisibleEntryCount() const {
  // selected_ can be longer than the lattice; entries at or past the vertex count take no part in
  // the scans.
  return static_cast<int32_t>(
      std::min<int64_t>(token_lattice_->vertex_count(), static_cast<int64_t>(selected_.size())));
}

bool TokenSelectionManager::IsRangeSelected(const lib::lattice::Range& range) const {
  const SelectedTokenInfo* entry = ValidEntryAt(range.end);
  return entry != nullptr && SameRange(entry->range, range);
}

bool TokenSelectionManager::HasSelectedRange() const {
  return std::any_of(selected_.begin(), selected_.end(),
                     [](const SelectedTokenInfo& entry) { return entry.IsValid(); });
}

bool TokenSelectionManager::IsRangeCompatible(const lib::lattice::Range& range) const {
  if (IsRangeSelected(range)) return true;
  const int32_t n = VisibleEntryCount();
  // A selection that ends inside the range.
  for (int32_t i = std::max(range.begin + 1, 0); i <= range.end && i < n; ++i) {
    if (ValidEntryAt(i) != nullptr) return false;
  }
  // The first selection that ends after it must not begin before its end.
  for (int32_t j = std::max(range.end + 1, 0); j < n; ++j) {
    // Selections do not overlap, so later ones begin later still and need no check. With [4, 6)
    // selected, [2, 4) passes as 4 >= 4, while [2, 5) fails as 4 < 5.
    if (const SelectedTokenInfo* entry = ValidEntryAt(j)) return entry->range.begin >= range.end;
  }
  return true;
}

SelectedTokenInfo* TokenSelectionManager::PrepareEntry(const lib::lattice::Range& range) {
  // An empty, reversed or negative range selects nothing.
  if (range.begin < 0 || range.begin >= range.end) return nullptr;
  if (range.end > token_lattice_->last_vertex() || !IsRangeCompatible(range)) return nullptr;
  // A range selected before keeps its entry, so further SelectToken calls add their values as
  // alternatives.
  if (!IsRangeSelected(range)) {
    if (selected_.size() <= static_cast<size_t>(range.end)) selected_.resize(range.end + 1);
    selected_[range.end] = SelectedTokenInfo{range, {}, {}};
  }
  return &selected_[range.end];
}

bool TokenSelectionManager::SelectToken(const lib::lattice::Range& range,
                                        const TokenValue& value) {
  SelectedTokenInfo* entry = PrepareEntry(range);
  if (entry == nullptr) return false;
  entry->AddTokenValueIfNoExist(value);
  return true;
}

bool TokenSelectionManager::SelectTokenByString(const lib::lattice::Range& range,
                                                std::string_view text) {
  SelectedTokenInfo* entry = PrepareEntry(range);
  if (entry == nullptr) return false;
  entry->text = std::string(text);
  return true;
}

bool TokenSelectionManager::UnselectRange(const lib::lattice::Range& range, int* rerun_from) {
  if (range.end > token_lattice_->last_vertex() || range.begin >= range.end) return false;
  std::vector<SelectedTokenInfo*> collected;
  const int32_t n = VisibleEntryCount();
  for (int32_t i = std::max(range.begin + 1, 0); i < n; ++i) {
    SelectedTokenInfo& entry = selected_[i];
    if (!entry.IsValid()) continue;
    if (lib::lattice::IntersectRange(entry.range, range, nullptr)) collected.push_back(&entry);
    // Entries are visited by rising end and do not overlap, so those after this one cannot begin
    // before range.end.
    if (entry.range.begin >= range.end) break;
  }
  if (collected.empty()) return false;
  // An edge that runs into the first cleared selection ends after its begin, so begin + 1 is the
  // earliest end vertex whose edges can change: clearing [2, 5) gives 3.
  if (rerun_from != nullptr) *rerun_from = collected.front()->range.begin + 1;
  for (SelectedTokenInfo* entry : collected) {
    entry->values.clear();
    entry->text.clear();
  }
  return true;
}

void TokenSelectionManager::ResetFrom(int16_t v) {
  const size_t keep = static_cast<size_t>(std::max<int16_t>(v, 0));
  // A selection that ends at v or later goes, even if it begins before v; a negative v drops them
  // all.
  if (keep < selected_.size()) selected_.resize(keep);
}

bool TokenSelectionManager::ContainsTokenEdge(const TokenEdge& edge) const {
  // The start is not compared here; IsTokenEdgeSelected and IsTokenEdgeCompatible check the range
  // first.
  if (edge.end < 0 || static_cast<size_t>(edge.end) >= selected_.size()) return false;
  SelectedTokenInfo& entry = selected_[edge.end];
  if (entry.ContainsTokenValue(edge.original_value)) return true;
  if (entry.text.empty() || token_string_provider_ == nullptr) return false;
  if (token_string_provider_->GetTokenEdgeString(edge) != entry.text) return false;
  // Storing the value lets the next edge that has it match without fetching the string, so this
  // const method can change the entry.
  entry.AddTokenValueIfNoExist(edge.original_value);
  return true;
}

bool TokenSelectionManager::IsTokenEdgeSelected(const TokenEdge& edge) const {
  return IsRangeSelected(RangeOf(edge)) && ContainsTokenEdge(edge);
}

bool TokenSelectionManager::IsTokenEdgeCompatible(const TokenEdge& edge) const {
  const lib::lattice::Range range = RangeOf(edge);
  // On a selected range only the chosen tokens pass. With [0, 2) selected, an edge from 0 to 1
  // fails because it cuts the selection, while one from 2 to 3 is not affected by it.
  return IsRangeSelected(range) ? ContainsTokenEdge(edge) : IsRangeCompatible(range);
}

}  // namespace z18a_vuvir::engine::hmm
