// 8-bit quantisation and the 8-bit integer matrix product of the older recurrent decoder.
//
// A real x maps to a code q with scale s and zero point z: q ~ x / s + z, x ~ s * (q - z).
// Narrow-range codes use 1 to 255, full-range codes 0 to 255.
//
// Thread safety: the functions keep no state; a GemmContext belongs to one caller at a time.
#ifndef LEXORA_NLP_NMT_KERNELS_EIGHT_BIT_H_
#define LEXORA_NLP_NMT_KERNELS_EIGHT_BIT_H_

#include <cstdint>

#include "Eigen/Core"

namespace gemmlowp {
class GemmContext;
}  // namespace gemmlowp

namespace nlp::nmt {

// Row-major, as every kernel here reads and writes them; one row per sentence of a batch.
using MatrixXf = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using MatrixXi = Eigen::Matrix<int, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using VectorXf = Eigen::VectorXf;
using GemmContext = gemmlowp::GemmContext;

// The scale and zero point of [real_min, real_max] widened to include 0.
// REQUIRES: the widened bounds differ (check "real_min != real_max").
void GetEightBitQuantParams(float real_min, float real_max, bool narrow_range,
                            uint8_t* zero_point, float* scale);

// out[i] = round_half_away(values[i] / scale) + zero_point, clamped to the code range.
// REQUIRES: scale > 0 (check "dequant_factor > 0.0").
void QuantizeFloatsToUint8(const float* values, int count, uint8_t zero_point, float scale,
                           bool narrow_range, uint8_t* out);

// out[i] = values[i] * scale.
void DequantizeIntsToFloat(const int* values, int count, float scale, float* out);

// result (m x n, column-major: result[i + j * m]) = sum over l < k of
// (lhs[i * k + l] + lhs_offset) * (rhs[j * k + l] + rhs_offset), plus bias[i] when bias is
// given. lhs is m x k row-major, rhs k x n column-major. lhs_nonzero promises lhs codes in
// 1 to 255, which allows a faster product; callers that cannot promise it pass false.
void EightBitIntGemmInt32(int m, int n, int k, const uint8_t* lhs, int lhs_offset,
                          const uint8_t* rhs, int rhs_offset, const int* bias, bool lhs_nonzero,
                          GemmContext* context, int* result);

// A GemmContext owned by the caller (the type is incomplete outside eight_bit.cc).
class OwnedGemmContext {
 public:
  OwnedGemmContext();
  ~OwnedGemmContext();
  OwnedGemmContext(const OwnedGemmContext&) = delete;
  OwnedGemmContext& operator=(const OwnedGemmContext&) = delete;
  GemmContext* get() const { return context_; }

 private:
  GemmContext* context_;
};

}  // namespace nlp::nmt

#endif  // LEXORA_NLP_NMT_KERNELS_EIGHT_BIT_H_
