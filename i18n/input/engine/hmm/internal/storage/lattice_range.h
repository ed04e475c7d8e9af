// Half-open index ranges of the input lattice.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_LATTICE_RANGE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_LATTICE_RANGE_H_

#include <algorithm>
#include <cstdint>

namespace z18a_vuvir::engine::lib::lattice {

// The indices begin .. end - 1.
struct Range {
  int32_t begin = 0;
  int32_t end = 0;
};

// True when the ranges share an index; then `out` (when not null) receives the shared
// range. `out` is untouched otherwise.
inline bool IntersectRange(const Range& a, const Range& b, Range* out) {
  const int32_t begin = std::max(a.begin, b.begin);
  const int32_t end = std::min(a.end, b.end);
  if (begin >= end) return false;
  if (out != nullptr) *out = Range{begin, end};
  return true;
}

}  // namespace z18a_vuvir::engine::lib::lattice

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_LATTICE_RANGE_H_
