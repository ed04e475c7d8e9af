/*
 * Computes 8-bit matrix products in two ways: Multiply hands shifted unsigned matrices to gemmlowp
 * through a context kept between calls, while MultiplyRow is a plain loop over signed values that
 * touches no object state. Both leave raw int32 sums, without scaling or clamping.
 */
#include "tflite/kernels/hybrid_gemm.h"

#include <tuple>

#include "gemmlowp/public/gemmlowp.h"

namespace tflite::ops::builtin::internal {

struct HybridGemm::Impl {
  gemmlowp::GemmContext context;
};

HybridGemm::HybridGemm() : impl_(std::make_unique<Impl>()) {
  // The engine gives the library one kernel thread; gemmlowp must not start its own.
  impl_->context.set_max_num_threads(1);
}

HybridGemm::~HybridGemm() = default;

void HybridGemm::Multiply(const uint8_t* lhs, int units, int depth, const uint8_t* rhs,
                          int batches, int32_t* result) {
  gemmlowp::MatrixMap<const uint8_t, gemmlowp::MapOrder::RowMajor> l(lhs, units, depth);
  gemmlowp::MatrixMap<const uint8_t, gemmlowp::MapOrder::ColMajor> r(rhs, depth, batches);
  gemmlowp::MatrixMap<int32_t, gemmlowp::MapOrder::ColMajor> out(result, units, batches);
  const std::tuple<> no_output_stages;
  // gemmlowp adds these offsets to the entries, so -128 on each side undoes the shift to unsigned;
  // with no output stage the sums stay int32.
  gemmlowp::GemmWithOutputPipeline<uint8_t, int32_t, gemmlowp::DefaultL8R8BitDepthParams>(
      &impl_->context, l, r, &out, -128, -128, no_output_stages);
}

void HybridGemm::MultiplyRow(const int8_t* weights, int units, int depth, const int8_t* row,
                             int32_t* result) {
  for (int u = 0; u < units; ++u) {
    // Widened before multiplying, so that a row offset past the int range still comes out right.
    const int8_t* w = weights + static_cast<int64_t>(u) * depth;
    int32_t acc = 0;
    for (int d = 0; d < depth; ++d) acc += static_cast<int16_t>(w[d]) * static_cast<int16_t>(row[d]);
    result[u] = acc;
  }
}

}  // namespace tflite::ops::builtin::internal
