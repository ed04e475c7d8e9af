// The hot inner loops of the builtin kernels (float and 8-bit matrix products, element-wise
// arithmetic, activations, row sums, softmax), compiled once per instruction set. The rest of
// the library is built for the baseline processor; the widest variant the processor supports
// is chosen once, on first use, so the same binary runs on a processor without AVX2.
// Internal to tflite/kernels (and its tests and benchmarks).
//
// The variants live in vector_kernels_impl.inc, which includes nothing that other
// translation units instantiate too: an inline function compiled with wider instructions
// must never be the copy the linker keeps for the baseline code.
#ifndef LEXORA_TFLITE_KERNELS_VECTOR_KERNELS_H_
#define LEXORA_TFLITE_KERNELS_VECTOR_KERNELS_H_

#include <cstddef>
#include <cstdint>

namespace tflite::ops::builtin::internal {

enum class Isa { kBaseline, kAvx2, kAvx512 };

enum class BinaryFn { kAdd, kSub, kMul, kDiv, kSquaredDifference };

enum class UnaryFn { kRelu, kReluN1To1, kRelu6, kTanh, kLogistic, kRsqrt };

// Depth up to which the 8-bit products, and their corrections for asymmetric activations,
// fit 32 bits: 2 * 128 * 128 per pair of values.
inline constexpr int kMaxInt8Depth = 65536;

struct RowQuantization {
  float scale;         // 0 for a row of zeros, NaN for a row with non-finite values
  int32_t zero_point;  // 0 unless asymmetric
};

// Units per panel of the packed float weights (PackWeights), the same for every variant.
inline constexpr int kPackedPanel = 16;

// Weights from one panel's start to the next: the panel, then 32 unused (two cache lines of
// floats, one of halves). A panel of a usual depth is a whole number of 4 KB pages, so
// without the gap the panels a pass reads side by side would all fall into the same sets
// of the first-level cache, together with the lines fetched ahead of them, and evict each
// other before use.
inline size_t PackedPanelStride(int k) {
  return static_cast<size_t>(k) * kPackedPanel + 32;
}

// Weights PackWeights and PackWeightsHalf write for weights of n units by depth k.
inline size_t PackedWeightsSize(int n, int k) {
  return static_cast<size_t>((n + kPackedPanel - 1) / kPackedPanel) * PackedPanelStride(k);
}

// Weights [n, k] (one row per output unit) rearranged for `packed_matmul`: panel p, from
// p * PackedPanelStride(k) on, holds for each depth d in turn the kPackedPanel weights of
// units p * kPackedPanel... at d; the last panel is padded with zero units, and the gaps
// between panels are left as they were.
void PackWeights(const float* b, int n, int k, float* packed);

// Half-precision weights in the same layout, for weights every one of which a half holds
// exactly (as those exported in half precision are): the same products from half the bytes.
// False, with `packed` left partly written, when some weight is not exactly a half.
bool PackWeightsHalf(const float* b, int n, int k, uint16_t* packed);

// The value of the half-precision number with these bits.
float HalfToFloat(uint16_t bits);

// Bytes of one core's second-level cache, read from the processor once (256 KB where it
// does not say).
size_t SecondLevelCacheBytes();

// How the general product blocks c[m, n] = a[m, k] . b[n, k]^T: b's units in blocks of
// `units`, its depth in blocks of `depth`, and the floats b takes so arranged; all 0 where
// the product arranges nothing (one row or unit, or too small a product).
struct GeneralBlocking {
  int64_t units = 0;
  int64_t depth = 0;
  size_t packed_size = 0;
  bool operator==(const GeneralBlocking&) const = default;
};

struct VectorKernels {
  Isa isa;
  const char* name;  // "baseline", "avx2", "avx512"

  // Rows up to which packed_matmul outruns matmul on the same weights; the general product's
  // blocking pays for its packing over more rows.
  int packed_rows;

  // c[m, n] = op(a) . op(b), all row-major: a is [m, k], or [k, m] when transpose_a;
  // b is [k, n], or [n, k] when transpose_b.
  void (*matmul)(const float* a, bool transpose_a, const float* b, bool transpose_b, int m,
                 int k, int n, float* c);

  // c[m, n] = a[m, k] . b[n, k]^T, from b as PackWeights packed it: the weights are read
  // panel by panel, each panel serving every row from the cache while it is there, and
  // nothing is rearranged per call.
  void (*packed_matmul)(const float* a, int m, int k, const float* packed, int n, float* c);

  // The same from weights PackWeightsHalf packed: bit for bit the product of packed_matmul
  // on the weights as floats.
  void (*packed_half_matmul)(const float* a, int m, int k, const uint16_t* packed, int n,
                             float* c);

  // The general product from weights arranged ahead as it arranges them itself at every
  // call (nullptr in variants whose FULLY_CONNECTED does not keep such weights):
  // general_blocking gives the arrangement of a shape, pack_general writes b [n, k] in it,
  // and general_packed_matmul gives, bit for bit, matmul's c[m, n] = a[m, k] . b[n, k]^T
  // from it, or false, computing nothing, where the shape's arrangement is not `blocking`.
  GeneralBlocking (*general_blocking)(int m, int k, int n);
  void (*pack_general)(const float* b, int k, int n, GeneralBlocking blocking, float* packed);
  bool (*general_packed_matmul)(const float* a, int m, int k, const float* packed,
                                GeneralBlocking blocking, int n, float* c);

  // out[r * units + u] = sum_d weights[u * depth + d] * rows[r * depth + d], exact in 32
  // bits: int8 weights in place, activations already quantised and widened to 16 bits
  // (values in [-128, 127]).
  void (*int8_matmul)(const int8_t* weights, int units, int depth, const int16_t* rows,
                      int row_count, int32_t* out);

  // Quantises a row of n activations to 8-bit values (widened to 16 bits): symmetric in
  // [-127, 127] with zero point 0, or asymmetric in [-128, 127] over the row's range
  // widened to include 0; rounding halves away from zero. A row of zeros (the one row whose
  // range is empty) gets scale 0 and zeros, so its products are exactly 0 whatever the
  // weights. A row holding an infinity or NaN gets scale NaN and zeros: its products are
  // NaN.
  RowQuantization (*quantize_row)(const float* x, int n, bool asymmetric, int16_t* q);

  // out[u] = (acc[u] - zero_point * sums[u]) * scale * weight_scales[per_unit ? u : 0];
  // sums is read only when zero_point != 0.
  void (*dequantize_row)(const int32_t* acc, int units, int32_t zero_point,
                         const int32_t* sums, float scale, const float* weight_scales,
                         bool per_unit, float* out);

  // out[i] = x[i] fn y[i] for i < n; a scalar operand repeats its one value.
  void (*binary)(BinaryFn fn, const float* x, bool x_scalar, const float* y, bool y_scalar,
                 int64_t n, float* out);

  // y[i] = fn(x[i]); y may be x.
  void (*unary)(UnaryFn fn, const float* x, int64_t n, float* y);

  // out[r] = the sum of row r's `depth` values, accumulated in double (as the reductions'
  // scalar path does, so that the order of the additions almost never shows), divided by
  // depth when `mean` and depth > 0, for `rows` rows.
  void (*row_sums)(const float* x, int64_t rows, int64_t depth, bool mean, float* out);

  // Softmax (exp(beta * (x - max)) normalised) or log-softmax (beta ignored) of each of
  // `rows` rows of `depth` values; y may be x.
  void (*softmax)(const float* x, int64_t rows, int depth, float beta, bool log, float* y);
};

// The variant the kernels run: the widest the processor supports, or the one the
// environment variable LEXORA_TFLITE_KERNELS names ("baseline", "avx2", "avx512") where the
// processor supports it, chosen on first use, unless a ScopedKernelVariant is alive.
const VectorKernels& ActiveKernels();

// Every variant this build has and the processor supports, baseline first, widest last.
int SupportedKernelCount();
const VectorKernels& SupportedKernels(int index);

// Tests and benchmarks: runs a given variant while alive (not thread-safe against
// kernels running on other threads).
class ScopedKernelVariant {
 public:
  explicit ScopedKernelVariant(const VectorKernels& kernels);
  ~ScopedKernelVariant();
  ScopedKernelVariant(const ScopedKernelVariant&) = delete;
  ScopedKernelVariant& operator=(const ScopedKernelVariant&) = delete;

 private:
  const VectorKernels* previous_;
};

}  // namespace tflite::ops::builtin::internal

#endif  // LEXORA_TFLITE_KERNELS_VECTOR_KERNELS_H_
