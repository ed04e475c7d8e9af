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
    // Named, so that they stay in registers at any optimisation level.
    __m256 a0 = _mm256_loadu_ps(y + c), a1 = _mm256_loadu_ps(y + c + 8);
    __m256 a2 = _mm256_loadu_ps(y + c + 16), a3 = _mm256_loadu_ps(y + c + 24);
    __m256 a4 = _mm256_loadu_ps(y + c + 32), a5 = _mm256_loadu_ps(y + c + 40);
    __m256 a6 = _mm256_loadu_ps(y + c + 48), a7 = _mm256_loadu_ps(y + c + 56);
    for (int i = 0; i < count; ++i) {
      const __m256 v = _mm256_set1_ps(x[rows[i]]);
      const float* row = w + static_cast<long>(rows[i]) * cols + c;
      a0 = _mm256_fmadd_ps(v, _mm256_loadu_ps(row), a0);
      a1 = _mm256_fmadd_ps(v, _mm256_loadu_ps(row + 8), a1);
      a2 = _mm256_fmadd_ps(v, _mm256_loadu_ps(row + 16), a2);
      a3 = _mm256_fmadd_ps(v, _mm256_loadu_ps(row + 24), a3);
      a4 = _mm256_fmadd_ps(v, _mm256_loadu_ps(row + 32), a4);
      a5 = _mm256_fmadd_ps(v, _mm256_loadu_ps(row + 40), a5);
      a6 = _mm256_fmadd_ps(v, _mm256_loadu_ps(row + 48), a6);
      a7 = _mm256_fmadd_ps(v, _mm256_loadu_ps(row + 56), a7);
    }
    _mm256_storeu_ps(y + c, a0);
    _mm256_storeu_ps(y + c + 8, a1);
    _mm256_storeu_ps(y + c + 16, a2);
    _mm256_storeu_ps(y + c + 24, a3);
    _mm256_storeu_ps(y + c + 32, a4);
    _mm256_storeu_ps(y + c + 40, a5);
    _mm256_storeu_ps(y + c + 48, a6);
    _mm256_storeu_ps(y + c + 56, a7);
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
