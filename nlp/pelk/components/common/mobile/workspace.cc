/*
 * Numbers workspace classes, lists what a registry was asked for, and shapes a WorkspaceSet to
 * match it.
 */
#include "nlp/pelk/components/common/mobile/workspace.h"

#include <atomic>

namespace nlp_pelk::mobile {

int GetFreshTypeId() {
  static std::atomic<int> next_id{0};
  return next_id.fetch_add(1);
}

std::string WorkspaceRegistry::DebugString() const {
  std::string text;
  for (const auto& [id, names] : workspace_names_) {
    // The lookup cannot miss, because Request enters each id in both maps.
    auto type = types_.find(id);
    for (const std::string& name : names) {
      text += "\n  " + type->second + " :: " + name;
    }
  }
  return text;
}

void WorkspaceSet::Reset(const WorkspaceRegistry& registry) {
  slots_.clear();
  // Rows are indexed by type id, so ids not requested here keep empty rows: if only id 2 was
  // requested, rows 0 and 1 have no slots.
  slots_.resize(registry.max_type_id() + 1);
  for (const auto& [id, names] : registry.WorkspaceNames()) slots_[id].resize(names.size());
}

}  // namespace nlp_pelk::mobile
