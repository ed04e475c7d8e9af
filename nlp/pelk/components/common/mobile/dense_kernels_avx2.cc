// Compiled with AVX2 and FMA: includes nothing whose inline functions other translation
// units instantiate too, so no wider copy can replace a baseline one at link time.
#include <immintrin.h>

#include "nlp/pelk/components/common/mobile/dense_kernels.h"

namespace nlp_pelk::mobile::dense_kernels::avx2 {
namespace {

// 64 outputs stay in eight registers while every contributing row passes over them.
void AddRowsAvx2(const float* w, int cols, const float* x, const int* rows, int count,
                 float* y) {
  int c = 0;
  for (; c + 64 <= cols; c += 64) {
    __m256 acc[8];
    for (int j = 0; j < 8; ++j) acc[j] = _mm256_loadu_ps(y + c + 8 * j);
    for (int i = 0; i < count; ++i) {
      const __m256 value = _mm256_set1_ps(x[rows[i]]);
      const float* row = w + static_cast<long>(rows[i]) * cols + c;
      for (int j = 0; j < 8; ++j) {
        acc[j] = _mm256_fmadd_ps(value, _mm256_loadu_ps(row + 8 * j), acc[j]);
      }
    }
    for (int j = 0; j < 8; ++j) _mm256_storeu_ps(y + c + 8 * j, acc[j]);
  }
  for (; c + 8 <= cols; c += 8) {
    __m256 acc = _mm256_loadu_ps(y + c);
    for (int i = 0; i < count; ++i) {
      const float* row = w + static_cast<long>(rows[i]) * cols + c;
      acc = _mm256_fmadd_ps(_mm256_set1_ps(x[rows[i]]), _mm256_loadu_ps(row), acc);
    }
    _mm256_storeu_ps(y + c, acc);
  }
  for (; c < cols; ++c) {
    float sum = y[c];
    for (int i = 0; i < count; ++i) {
      sum = _mm_cvtss_f32(_mm_fmadd_ss(_mm_set_ss(x[rows[i]]),
                                       _mm_set_ss(w[static_cast<long>(rows[i]) * cols + c]),
                                       _mm_set_ss(sum)));
    }
    y[c] = sum;
  }
}

}  // namespace

const AddRowsFn kAddRows = &AddRowsAvx2;

}  // namespace nlp_pelk::mobile::dense_kernels::avx2
