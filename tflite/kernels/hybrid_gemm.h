// 8-bit matrix product of the hybrid FULLY_CONNECTED path, kept in its own translation
// unit: it is compiled with the widest SIMD level the build targets, and nothing else in
// the library shares its instantiations. Internal to tflite/kernels.
#ifndef LEXORA_TFLITE_KERNELS_HYBRID_GEMM_H_
#define LEXORA_TFLITE_KERNELS_HYBRID_GEMM_H_

#include <cstdint>
#include <memory>

namespace tflite::ops::builtin::internal {

// Reusable state of the product (one per node; not thread-safe).
class HybridGemm {
 public:
  HybridGemm();
  ~HybridGemm();

  // result[b * units + u] = sum_d (lhs[u * depth + d] - 128) * (rhs[b * depth + d] - 128):
  // weights [units, depth] and activations [batches, depth], both shifted to unsigned.
  void Multiply(const uint8_t* lhs, int units, int depth, const uint8_t* rhs, int batches,
                int32_t* result);

  // result[u] = sum_d weights[u * depth + d] * row[d]: one activation row against the
  // signed weights in place (no shifted copy), for products with few rows.
  static void MultiplyRow(const int8_t* weights, int units, int depth, const int8_t* row,
                          int32_t* result);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tflite::ops::builtin::internal

#endif  // LEXORA_TFLITE_KERNELS_HYBRID_GEMM_H_
