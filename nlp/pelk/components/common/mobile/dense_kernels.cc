/*
 * Adds selected rows of a matrix, each scaled by its entry of x, into y, and picks the
 * implementation for the running processor once, on the first call.
 */
#include "nlp/pelk/components/common/mobile/dense_kernels.h"

namespace nlp_pelk::mobile::dense_kernels {
namespace baseline {

// y is added to, not cleared, so the caller sets its starting values; a row listed twice counts
// twice.
void AddRows(const float* w, int cols, const float* x, const int* rows, int count, float* y) {
  for (int i = 0; i < count; ++i) {
    const float value = x[rows[i]];
    const float* row = w + static_cast<long>(rows[i]) * cols;
    for (int c = 0; c < cols; ++c) y[c] += value * row[c];
  }
}

}  // namespace baseline

#if !defined(LEXORA_PELK_AVX2_KERNELS)
namespace avx2 {
const AddRowsFn kAddRows = nullptr;
}
#endif

AddRowsFn AddRows() {
  static const AddRowsFn chosen = [] {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    // Whether the operating system saves the wider registers is part of what it reports.
    if (avx2::kAddRows != nullptr && __builtin_cpu_supports("avx2") &&
        __builtin_cpu_supports("fma")) {
      return avx2::kAddRows;
    }
#endif
    return &baseline::AddRows;
  }();
  return chosen;
}

}  // namespace nlp_pelk::mobile::dense_kernels
