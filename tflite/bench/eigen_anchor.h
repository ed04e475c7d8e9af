// Plain Eigen products, compiled once per instruction set like the kernels' own variants,
// so that each variant is measured against Eigen built the same way.
#ifndef LEXORA_TFLITE_BENCH_EIGEN_ANCHOR_H_
#define LEXORA_TFLITE_BENCH_EIGEN_ANCHOR_H_

namespace lexora::bench {

struct EigenAnchor {
  const char* name;  // as the kernels' variant: "baseline", "avx2", "avx512"
  // c[m, n] = a[m, k] . w[n, k]^T: the fully-connected layout.
  void (*x_wt)(const float* a, const float* w, int m, int k, int n, float* c);
  // c[m, n] = a[m, k] . b[k, n]: the batch matmul layout without adjoints.
  void (*a_b)(const float* a, const float* b, int m, int k, int n, float* c);
};

// The anchor built for the named variant; nullptr when this build has none.
const EigenAnchor* EigenAnchorFor(const char* name);

}  // namespace lexora::bench

#endif  // LEXORA_TFLITE_BENCH_EIGEN_ANCHOR_H_
