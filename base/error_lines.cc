/*
 * Keeps each thread's living collectors as a chain from the innermost outward, so that a logged
 * line lands in the newest one.
 */
#include "base/error_lines.h"

#include "absl/strings/str_join.h"

namespace lexora {
namespace {

thread_local ErrorLineCollector* innermost = nullptr;

}  // namespace

ErrorLineCollector::ErrorLineCollector() : outer_(innermost) { innermost = this; }

// Collectors must be destroyed in the reverse order of their creation, or `innermost` would end up
// pointing at a dead one.
ErrorLineCollector::~ErrorLineCollector() { innermost = outer_; }

std::string ErrorLineCollector::Joined(std::string_view otherwise) const {
  if (lines_.empty()) return std::string(otherwise);
  return absl::StrJoin(lines_, "; ");
}

bool CollectErrorLine(std::string_view message) {
  if (innermost == nullptr) return false;
  innermost->lines_.emplace_back(message);
  return true;
}

}  // namespace lexora
