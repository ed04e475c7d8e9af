/*
 * Maps floats to unsigned bytes and back around a zero point, and multiplies byte matrices into
 * 32-bit sums through gemmlowp. Parameters come first: the same zero point, scale and narrow_range
 * must be used for quantizing and for interpreting the product.
 */
#include "nlp/nmt/kernels/eight_bit.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include "base/logging.h"
#include "gemmlowp/public/gemmlowp.h"

namespace nlp::nmt {
namespace {

// Storage orders differ: lhs is row-major, while rhs and result are column-major. gemmlowp adds
// the offsets to the entries, so callers pass negated zero points. The optional bias holds m
// values, one per result row.
template <typename BitDepthParams>
void Gemm(int m, int n, int k, const uint8_t* lhs, int lhs_offset, const uint8_t* rhs,
          int rhs_offset, const int* bias, GemmContext* context, int* result) {
  const gemmlowp::MatrixMap<const uint8_t, gemmlowp::MapOrder::RowMajor> lhs_map(lhs, m, k);
  const gemmlowp::MatrixMap<const uint8_t, gemmlowp::MapOrder::ColMajor> rhs_map(rhs, k, n);
  gemmlowp::MatrixMap<int32_t, gemmlowp::MapOrder::ColMajor> result_map(result, m, n);
  if (bias != nullptr) {
    using BiasVector = gemmlowp::VectorMap<const int32_t, gemmlowp::VectorShape::Col>;
    gemmlowp::OutputStageBiasAddition<BiasVector> bias_stage;
    bias_stage.bias_vector = BiasVector(bias, m);
    gemmlowp::GemmWithOutputPipeline<uint8_t, int32_t, BitDepthParams>(
        context, lhs_map, rhs_map, &result_map, lhs_offset, rhs_offset,
        std::make_tuple(bias_stage));
  } else {
    gemmlowp::GemmWithOutputPipeline<uint8_t, int32_t, BitDepthParams>(
        context, lhs_map, rhs_map, &result_map, lhs_offset, rhs_offset, std::tuple<>());
  }
}

}  // namespace

void GetEightBitQuantParams(float real_min, float real_max, bool narrow_range,
                            uint8_t* zero_point, float* scale) {
  // Widening the range to include 0 lets real zero map to a byte. For -1 to 3 without narrow
  // range, the scale is 4 / 255 and the zero point is 63.75, rounded to 64.
  real_min = std::min(real_min, 0.0f);
  real_max = std::max(real_max, 0.0f);
  // After widening, the ends are equal only when both are 0, which would make the scale zero and
  // the division below meaningless.
  LX_CHECK(real_min != real_max) << "real_min != real_max";
  *scale = (real_max - real_min) / (narrow_range ? 254.0f : 255.0f);
  const float qmin = narrow_range ? 1.0f : 0.0f;
  const float zero = qmin - real_min / *scale;
  if (zero < qmin) {
    *zero_point = static_cast<uint8_t>(qmin);
  } else if (zero > 255.0f) {
    *zero_point = 255;
  } else {
    *zero_point = static_cast<uint8_t>(std::round(zero));
  }
}

void QuantizeFloatsToUint8(const float* values, int count, uint8_t zero_point, float scale,
                           bool narrow_range, uint8_t* out) {
  LX_CHECK(scale > 0.0f) << "dequant_factor > 0.0";
  const float qmin = narrow_range ? 1.0f : 0.0f;
  for (int i = 0; i < count; ++i) {
    // Clamped in float so that a value far outside the range never overflows the integer.
    float q = std::trunc(std::round(values[i] / scale) + static_cast<float>(zero_point));
    // The negated comparisons also catch NaN, which ends up as 255. In range, 0.5 with scale 4 /
    // 255 and zero point 64 gives 32 + 64 = 96.
    if (!(q <= 255.0f)) q = 255.0f;
    if (!(q >= qmin)) q = qmin;
    out[i] = static_cast<uint8_t>(q);
  }
}

// No zero point is subtracted, so the integers must already be free of offsets. For a matrix
// product, the scale is the product of both input scales.
void DequantizeIntsToFloat(const int* values, int count, float scale, float* out) {
  for (int i = 0; i < count; ++i) out[i] = static_cast<float>(values[i]) * scale;
}

void EightBitIntGemmInt32(int m, int n, int k, const uint8_t* lhs, int lhs_offset,
                          const uint8_t* rhs, int rhs_offset, const int* bias, bool lhs_nonzero,
                          GemmContext* context, int* result) {
  // This variant lets gemmlowp use faster kernels on the promise that no lhs byte is 0. Quantizing
  // with narrow_range keeps it, since its lowest output is 1.
  if (lhs_nonzero) {
    Gemm<gemmlowp::L8R8WithLhsNonzeroBitDepthParams>(m, n, k, lhs, lhs_offset, rhs, rhs_offset,
                                                     bias, context, result);
  } else {
    Gemm<gemmlowp::DefaultL8R8BitDepthParams>(m, n, k, lhs, lhs_offset, rhs, rhs_offset, bias,
                                              context, result);
  }
}

// Owns one gemmlowp context, whose worker threads and buffers are reused across calls. Concurrent
// multiplications need separate contexts.
OwnedGemmContext::OwnedGemmContext() : context_(new gemmlowp::GemmContext()) {}
OwnedGemmContext::~OwnedGemmContext() { delete context_; }

}  // namespace nlp::nmt
