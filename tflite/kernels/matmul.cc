// Matrix products: FULLY_CONNECTED (float, and hybrid: float activations with int8
// weights) and BATCH_MATMUL (float or hybrid with a constant int8 right-hand side,
// broadcasting batch dimensions).
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <new>
#include <vector>

#include "tflite/kernels/internal.h"
#include "tflite/kernels/register.h"
#include "tflite/kernels/vector_kernels.h"

namespace tflite::ops::builtin {
namespace {

constexpr int kInput = 0;
constexpr int kWeights = 1;
constexpr int kBias = 2;

// Scratch of the hybrid paths: activations quantised per row, widened to 16 bits for the
// 8-bit product, with each row's scale and zero point, and the 32-bit products.
struct HybridScratch {
  std::vector<int16_t> rows;
  std::vector<float> scales;
  std::vector<int32_t> zero_points;
  std::vector<int32_t> accumulators;
  std::vector<float> column;  // a row of a transposed left-hand side

  void Resize(int row_count, int depth, int units) {
    rows.resize(static_cast<size_t>(row_count) * depth);
    scales.resize(row_count);
    zero_points.resize(row_count);
    accumulators.resize(static_cast<size_t>(row_count) * units);
  }
};

// Sums of the rows of `count` int8 rows of `depth` values: the correction for asymmetric
// activations, sum_d (q - zp) * w = sum_d q * w - zp * sum_d w.
void RowSums(const int8_t* w, int64_t count, int depth, std::vector<int32_t>* sums) {
  sums->assign(count, 0);
  for (int64_t r = 0; r < count; ++r) {
    int32_t sum = 0;
    for (int d = 0; d < depth; ++d) sum += w[r * depth + d];
    (*sums)[r] = sum;
  }
}

// Quantises `row_count` rows of `depth` activations into the scratch, each with its own
// scale and zero point, multiplies them with the int8 weights [units, depth] and scales the
// products back into out [row_count, units]. `row_at(r)` gives row r contiguously.
template <typename RowAt>
void HybridProduct(RowAt row_at, int row_count, int depth, bool asymmetric, const int8_t* weights,
                   int units, const int32_t* row_sums, const float* weight_scales, bool per_unit,
                   HybridScratch* s, float* out) {
  const internal::VectorKernels& kernels = internal::ActiveKernels();
  s->Resize(row_count, depth, units);
  for (int r = 0; r < row_count; ++r) {
    const internal::RowQuantization q = kernels.quantize_row(
        row_at(r), depth, asymmetric, s->rows.data() + static_cast<size_t>(r) * depth);
    s->scales[r] = q.scale;
    s->zero_points[r] = q.zero_point;
  }
  kernels.int8_matmul(weights, units, depth, s->rows.data(), row_count, s->accumulators.data());
  for (int r = 0; r < row_count; ++r) {
    kernels.dequantize_row(s->accumulators.data() + static_cast<size_t>(r) * units, units,
                           s->zero_points[r], row_sums, s->scales[r], weight_scales, per_unit,
                           out + static_cast<int64_t>(r) * units);
  }
}

// Packed weights start at a cache line: a panel's row of floats is then one whole line, and
// no load of the product straddles two.
template <typename T>
struct LineAligned {
  using value_type = T;
  static constexpr std::align_val_t kLine{64};
  LineAligned() = default;
  template <typename U>
  LineAligned(const LineAligned<U>&) {}
  T* allocate(size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), kLine)); }
  void deallocate(T* p, size_t) { ::operator delete(p, kLine); }
  template <typename U>
  bool operator==(const LineAligned<U>&) const {
    return true;
  }
};

// Per-node state of FULLY_CONNECTED: the packed float weights and the hybrid path.
struct FullyConnectedData {
  std::vector<int32_t> weight_row_sums;  // for asymmetric inputs
  const void* row_sums_source = nullptr;
  // Constant float weights as PackWeights arranges them, packed once when the node is
  // prepared instead of by the general product on every call; as halves where every weight
  // is one, since a step streams all its weights from memory and is bound by their bytes.
  std::vector<float, LineAligned<float>> packed;
  std::vector<uint16_t, LineAligned<uint16_t>> packed_half;
  const void* packed_source = nullptr;
  // Where the variant keeps them, the same weights as its general product arranges them for
  // more rows than packed_rows (an encoder's every token): made at the first such call, and
  // again only when a batch of another size blocks them otherwise.
  std::vector<float, LineAligned<float>> general_packed;
  internal::GeneralBlocking general_blocking;
  const internal::VectorKernels* general_kernels = nullptr;
  const void* general_source = nullptr;
  std::vector<float> weight_scales;
  HybridScratch scratch;
};

void* FullyConnectedInit(TfLiteContext*, const char*, size_t) {
  return new FullyConnectedData;
}

void FullyConnectedFree(TfLiteContext*, void* buffer) {
  delete static_cast<FullyConnectedData*>(buffer);
}

TfLiteStatus FullyConnectedPrepare(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const TfLiteFullyConnectedParams*>(node->builtin_data);
  auto* data = static_cast<FullyConnectedData*>(node->user_data);
  TF_LITE_ENSURE(context, params != nullptr && data != nullptr);
  TF_LITE_ENSURE(context, NumInputs(node) == 2 || NumInputs(node) == 3);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input;
  const TfLiteTensor* weights;
  TfLiteTensor* output;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kInput, &input));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, kWeights, &weights));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  const TfLiteTensor* bias = NumInputs(node) == 3 ? GetOptionalInputTensor(context, node, kBias)
                                                  : nullptr;
  TF_LITE_ENSURE_EQ(context, NumDimensions(weights), 2);
  TF_LITE_ENSURE(context, params->weights_format == kTfLiteFullyConnectedWeightsFormatDefault);
  TF_LITE_ENSURE(context, internal::SupportedActivation(params->activation));
  const int units = weights->dims->data[0];
  const int depth = weights->dims->data[1];
  TF_LITE_ENSURE(context, depth > 0);
  const int64_t count = NumElements(input);
  TF_LITE_ENSURE_EQ(context, count % depth, 0);
  TF_LITE_ENSURE_TYPES_EQ(context, input->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, kTfLiteFloat32);
  if (bias != nullptr) {
    TF_LITE_ENSURE_TYPES_EQ(context, bias->type, kTfLiteFloat32);
    TF_LITE_ENSURE_EQ(context, NumElements(bias), units);
  }
  if (weights->type == kTfLiteInt8) {
    // Hybrid: one scale per output unit, or one for all.
    TF_LITE_ENSURE_EQ(context, weights->quantization.type, kTfLiteAffineQuantization);
    const auto* affine = static_cast<const TfLiteAffineQuantization*>(weights->quantization.params);
    TF_LITE_ENSURE(context, affine != nullptr && affine->scale != nullptr);
    TF_LITE_ENSURE(context, affine->scale->size == 1 || affine->scale->size == units);
    if (depth > internal::kMaxInt8Depth) {
      TF_LITE_KERNEL_LOG(context, "FULLY_CONNECTED: 8-bit depth %d exceeds %d.", depth,
                         internal::kMaxInt8Depth);
      return kTfLiteError;
    }
    data->weight_scales.assign(units, affine->scale->data[0]);
    if (affine->scale->size == units) {
      TF_LITE_ENSURE_EQ(context, affine->quantized_dimension, 0);
      data->weight_scales.assign(affine->scale->data, affine->scale->data + units);
    }
  } else if (weights->type != kTfLiteFloat32) {
    LX_TFLITE_UNSUPPORTED_TYPE(context, weights->type, "FULLY_CONNECTED weights");
  } else if (IsConstantTensor(weights) && data->packed_source != weights->data.raw_const) {
    const size_t size = internal::PackedWeightsSize(units, depth);
    data->packed_half.resize(size);
    data->packed.clear();
    if (!internal::PackWeightsHalf(weights->data.f, units, depth, data->packed_half.data())) {
      data->packed_half.clear();
      data->packed.resize(size);
      internal::PackWeights(weights->data.f, units, depth, data->packed.data());
    }
    data->packed_half.shrink_to_fit();
    data->packed.shrink_to_fit();
    data->packed_source = weights->data.raw_const;
  }
  std::vector<int> out_dims;
  if (params->keep_num_dims) {
    out_dims = IntArrayToVector(input->dims);
    TF_LITE_ENSURE(context, !out_dims.empty() && out_dims.back() == depth);
    out_dims.back() = units;
  } else {
    out_dims = {static_cast<int>(count / depth), units};
  }
  return internal::ResizeOutput(context, output, out_dims);
}

void AddBiasAndActivate(const TfLiteTensor* bias, TfLiteFusedActivation activation, int batches,
                        int units, float* out) {
  const internal::VectorKernels& kernels = internal::ActiveKernels();
  if (bias != nullptr) {
    for (int b = 0; b < batches; ++b) {
      float* row = out + static_cast<int64_t>(b) * units;
      kernels.binary(internal::BinaryFn::kAdd, row, false, bias->data.f, false, units, row);
    }
  }
  internal::ApplyActivation(kernels, activation, out, static_cast<int64_t>(batches) * units);
}

// The general product of the float weights; constant ones in the variant's own arrangement
// where it keeps one, which gives the same bits without rearranging them at every call.
void GeneralProduct(FullyConnectedData* data, const float* x, const TfLiteTensor* weights,
                    int batches, int depth, int units, float* out) {
  const internal::VectorKernels& kernels = internal::ActiveKernels();
  if (kernels.general_packed_matmul != nullptr &&
      data->packed_source == weights->data.raw_const) {
    const internal::GeneralBlocking blocking = kernels.general_blocking(batches, depth, units);
    if (blocking.packed_size > 0) {
      if (data->general_kernels != &kernels || data->general_source != weights->data.raw_const ||
          !(data->general_blocking == blocking)) {
        data->general_packed.resize(blocking.packed_size);
        kernels.pack_general(weights->data.f, depth, units, blocking, data->general_packed.data());
        data->general_kernels = &kernels;
        data->general_source = weights->data.raw_const;
        data->general_blocking = blocking;
      }
      if (kernels.general_packed_matmul(x, batches, depth, data->general_packed.data(), blocking,
                                        units, out)) {
        return;
      }
    }
  }
  kernels.matmul(x, false, weights->data.f, true, batches, depth, units, out);
}

TfLiteStatus FullyConnectedHybrid(const TfLiteFullyConnectedParams& params,
                                  FullyConnectedData* data, const TfLiteTensor* input,
                                  const TfLiteTensor* weights, float* out, int batches, int units,
                                  int depth) {
  const bool asymmetric = params.asymmetric_quantize_inputs;
  if (asymmetric && (data->row_sums_source != weights->data.raw_const ||
                     data->weight_row_sums.size() != static_cast<size_t>(units))) {
    RowSums(weights->data.int8, units, depth, &data->weight_row_sums);
    data->row_sums_source = weights->data.raw_const;
  }
  const float* x = input->data.f;
  HybridProduct([x, depth](int r) { return x + static_cast<int64_t>(r) * depth; }, batches, depth,
                asymmetric, weights->data.int8, units, data->weight_row_sums.data(),
                data->weight_scales.data(), /*per_unit=*/true, &data->scratch, out);
  return kTfLiteOk;
}

TfLiteStatus FullyConnectedEval(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const TfLiteFullyConnectedParams*>(node->builtin_data);
  auto* data = static_cast<FullyConnectedData*>(node->user_data);
  const TfLiteTensor* input = GetInput(context, node, kInput);
  const TfLiteTensor* weights = GetInput(context, node, kWeights);
  const TfLiteTensor* bias = NumInputs(node) == 3 ? GetOptionalInputTensor(context, node, kBias)
                                                  : nullptr;
  TfLiteTensor* output = GetOutput(context, node, 0);
  const int units = weights->dims->data[0];
  const int depth = weights->dims->data[1];
  const int batches = static_cast<int>(NumElements(input) / depth);
  float* out = output->data.f;
  // Larger batches (an encoder's every token) go to the general product.
  if (weights->type == kTfLiteFloat32 && data->packed_source == weights->data.raw_const &&
      batches <= internal::ActiveKernels().packed_rows) {
    if (data->packed_half.empty()) {
      internal::ActiveKernels().packed_matmul(input->data.f, batches, depth,
                                              data->packed.data(), units, out);
    } else {
      internal::ActiveKernels().packed_half_matmul(input->data.f, batches, depth,
                                                   data->packed_half.data(), units, out);
    }
  } else if (weights->type == kTfLiteFloat32) {
    GeneralProduct(data, input->data.f, weights, batches, depth, units, out);
  } else {
    TF_LITE_ENSURE_OK(context, FullyConnectedHybrid(*params, data, input, weights, out, batches,
                                                    units, depth));
  }
  AddBiasAndActivate(bias, params->activation, batches, units, out);
  return kTfLiteOk;
}

// ----- BATCH_MATMUL -----

// Its batch dims in place, off the heap: a step runs dozens of these products of a few
// hundred nanoseconds each.
struct MatMulShape {
  int batch[internal::kMaxRank];  // broadcast batch dims of the output
  int batch_rank;
  int m, k, n;
};

TfLiteStatus BatchMatMulShape(TfLiteContext* context, const TfLiteTensor* lhs,
                              const TfLiteTensor* rhs, const TfLiteBatchMatMulParams& params,
                              MatMulShape* shape) {
  const int lr = lhs->dims->size;
  const int rr = rhs->dims->size;
  TF_LITE_ENSURE(context, lr >= 2 && rr >= 2);
  TF_LITE_ENSURE(context, lr <= internal::kMaxRank && rr <= internal::kMaxRank);
  const int* l = lhs->dims->data;
  const int* r = rhs->dims->data;
  shape->m = params.adj_x ? l[lr - 1] : l[lr - 2];
  shape->k = params.adj_x ? l[lr - 2] : l[lr - 1];
  const int rk = params.adj_y ? r[rr - 1] : r[rr - 2];
  shape->n = params.adj_y ? r[rr - 2] : r[rr - 1];
  TF_LITE_ENSURE_EQ(context, shape->k, rk);
  const int batch_rank = std::max(lr, rr) - 2;
  shape->batch_rank = batch_rank;
  for (int i = 0; i < batch_rank; ++i) {
    const int li = lr - 3 - i, ri = rr - 3 - i;
    const int ld = li >= 0 ? l[li] : 1;
    const int rd = ri >= 0 ? r[ri] : 1;
    if (ld != rd && ld != 1 && rd != 1) {
      TF_LITE_KERNEL_LOG(context, "BATCH_MATMUL: batch dimensions %d and %d do not broadcast.",
                         ld, rd);
      return kTfLiteError;
    }
    shape->batch[batch_rank - 1 - i] = ld == 1 ? rd : ld;
  }
  return kTfLiteOk;
}

TfLiteStatus BatchMatMulPrepare(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const TfLiteBatchMatMulParams*>(node->builtin_data);
  TF_LITE_ENSURE(context, params != nullptr && node->user_data != nullptr);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* lhs;
  const TfLiteTensor* rhs;
  TfLiteTensor* output;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &lhs));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &rhs));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_TYPES_EQ(context, lhs->type, kTfLiteFloat32);
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, kTfLiteFloat32);
  if (rhs->type == kTfLiteInt8) {
    // Hybrid: constant 8-bit right-hand side with one scale.
    TF_LITE_ENSURE(context, IsConstantTensor(rhs));
    TF_LITE_ENSURE_EQ(context, rhs->quantization.type, kTfLiteAffineQuantization);
    const auto* affine = static_cast<const TfLiteAffineQuantization*>(rhs->quantization.params);
    TF_LITE_ENSURE(context, affine != nullptr && affine->scale != nullptr &&
                                affine->scale->size == 1);
  } else {
    TF_LITE_ENSURE_TYPES_EQ(context, rhs->type, kTfLiteFloat32);
  }
  MatMulShape shape;
  TF_LITE_ENSURE_OK(context, BatchMatMulShape(context, lhs, rhs, *params, &shape));
  if (rhs->type == kTfLiteInt8 && shape.k > internal::kMaxInt8Depth) {
    TF_LITE_KERNEL_LOG(context, "BATCH_MATMUL: 8-bit depth %d exceeds %d.", shape.k,
                       internal::kMaxInt8Depth);
    return kTfLiteError;
  }
  std::vector<int> dims(shape.batch, shape.batch + shape.batch_rank);
  dims.push_back(shape.m);
  dims.push_back(shape.n);
  return internal::ResizeOutput(context, output, dims);
}

// Offset of the matrix selected by an output batch index in a tensor whose batch dims
// broadcast against the output's.
int64_t BatchOffset(const TfLiteTensor* t, const int* batch_index, int index_rank,
                    int64_t matrix) {
  const int rank = t->dims->size;
  const int batch_rank = rank - 2;
  int64_t offset = 0, stride = 1;
  for (int i = batch_rank - 1; i >= 0; --i) {
    const int d = t->dims->data[i];
    const int idx = batch_index[index_rank - batch_rank + i];
    offset += (d == 1 ? 0 : idx) * stride;
    stride *= d;
  }
  return offset * matrix;
}

// Right-hand matrices up to this size are fetched ahead of their product.
constexpr int64_t kPrefetchBytes = 64 * 1024;

// Per-node state of the hybrid BATCH_MATMUL path: the constant int8 right-hand side as
// [matrices][n][k] (its transpose, made once, when stored [k][n]) and its row sums.
struct BatchMatMulData {
  std::vector<int8_t> rhs_rows;
  std::vector<int32_t> rhs_row_sums;
  const void* source = nullptr;
  bool source_adj_y = false;
  HybridScratch scratch;
};

void* BatchMatMulInit(TfLiteContext*, const char*, size_t) { return new BatchMatMulData; }

void BatchMatMulFree(TfLiteContext*, void* buffer) {
  delete static_cast<BatchMatMulData*>(buffer);
}

// The right-hand side's matrices as rows of k values, in place when stored that way.
const int8_t* HybridRhsRows(BatchMatMulData* data, const TfLiteTensor* rhs, bool adj_y, int k,
                            int n, bool asymmetric) {
  const int64_t matrices = NumElements(rhs) / (static_cast<int64_t>(k) * n);
  if (data->source != rhs->data.raw_const || data->source_adj_y != adj_y) {
    data->rhs_rows.clear();
    data->rhs_row_sums.clear();
    if (!adj_y) {
      data->rhs_rows.resize(static_cast<size_t>(NumElements(rhs)));
      for (int64_t b = 0; b < matrices; ++b) {
        const int8_t* from = rhs->data.int8 + b * k * n;
        int8_t* to = data->rhs_rows.data() + b * k * n;
        for (int kk = 0; kk < k; ++kk) {
          for (int j = 0; j < n; ++j) {
            to[static_cast<int64_t>(j) * k + kk] = from[static_cast<int64_t>(kk) * n + j];
          }
        }
      }
    }
    data->source = rhs->data.raw_const;
    data->source_adj_y = adj_y;
  }
  const int8_t* rows = adj_y ? rhs->data.int8 : data->rhs_rows.data();
  if (asymmetric && data->rhs_row_sums.empty()) RowSums(rows, matrices * n, k, &data->rhs_row_sums);
  return rows;
}

// One hybrid product: rows of lhs quantised on the fly, exact 32-bit products against the
// int8 rhs (as rows of k values), then scaled back.
void HybridMatMul(const float* l, const int8_t* r_rows, const int32_t* r_row_sums,
                  float rhs_scale, const MatMulShape& shape, const TfLiteBatchMatMulParams& params,
                  HybridScratch* s, float* out) {
  const int m = shape.m, k = shape.k;
  auto row_at = [&](int i) -> const float* {
    if (!params.adj_x) return l + static_cast<int64_t>(i) * k;
    s->column.resize(k);
    for (int kk = 0; kk < k; ++kk) s->column[kk] = l[static_cast<int64_t>(kk) * m + i];
    return s->column.data();
  };
  HybridProduct(row_at, m, k, params.asymmetric_quantize_inputs, r_rows, shape.n, r_row_sums,
                &rhs_scale, /*per_unit=*/false, s, out);
}

TfLiteStatus BatchMatMulEval(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const TfLiteBatchMatMulParams*>(node->builtin_data);
  auto* data = static_cast<BatchMatMulData*>(node->user_data);
  const TfLiteTensor* lhs = GetInput(context, node, 0);
  const TfLiteTensor* rhs = GetInput(context, node, 1);
  TfLiteTensor* output = GetOutput(context, node, 0);
  MatMulShape shape;
  TF_LITE_ENSURE_OK(context, BatchMatMulShape(context, lhs, rhs, *params, &shape));
  const int m = shape.m, k = shape.k, n = shape.n;
  int64_t batches = 1;
  for (int d = 0; d < shape.batch_rank; ++d) batches *= shape.batch[d];
  const bool hybrid = rhs->type == kTfLiteInt8;
  const int8_t* rhs_rows = nullptr;
  float rhs_scale = 0.0f;
  if (hybrid) {
    rhs_rows = HybridRhsRows(data, rhs, params->adj_y, k, n, params->asymmetric_quantize_inputs);
    rhs_scale = static_cast<const TfLiteAffineQuantization*>(rhs->quantization.params)
                    ->scale->data[0];
  }
  const internal::VectorKernels& kernels = internal::ActiveKernels();
  int index[internal::kMaxRank] = {};
  const int rank = shape.batch_rank;
  for (int64_t b = 0; b < batches; ++b) {
    const float* l = lhs->data.f + BatchOffset(lhs, index, rank, static_cast<int64_t>(m) * k);
    // Offset of the right-hand matrix in elements of whichever type it holds.
    const int64_t r_offset = BatchOffset(rhs, index, rank, static_cast<int64_t>(k) * n);
    float* out = output->data.f + b * m * n;
    if (hybrid) {
      const int32_t* sums =
          data->rhs_row_sums.empty() ? nullptr : data->rhs_row_sums.data() + r_offset / k;
      HybridMatMul(l, rhs_rows + r_offset, sums, rhs_scale, shape, *params, &data->scratch, out);
    } else {
      // A decoder step's matrices (its caches) come from beyond the core's cache, one small
      // product each: the next one's loads start while this one runs.
      const int64_t matrix_bytes = int64_t{k} * n * static_cast<int64_t>(sizeof(float));
      const int64_t next = (r_offset + int64_t{k} * n) * static_cast<int64_t>(sizeof(float));
      if (b + 1 < batches && matrix_bytes <= kPrefetchBytes &&
          next + matrix_bytes <= static_cast<int64_t>(rhs->bytes)) {
        for (int64_t at = 0; at < matrix_bytes; at += 64) {
          __builtin_prefetch(rhs->data.raw_const + next + at);
        }
      }
      kernels.matmul(l, params->adj_x, rhs->data.f + r_offset, params->adj_y, m, k, n, out);
    }
    for (int d = rank - 1; d >= 0; --d) {
      if (++index[d] < shape.batch[d]) break;
      index[d] = 0;
    }
  }
  return kTfLiteOk;
}

}  // namespace

TfLiteRegistration* Register_FULLY_CONNECTED() {
  static TfLiteRegistration r = {FullyConnectedInit, FullyConnectedFree, FullyConnectedPrepare,
                                 FullyConnectedEval};
  return &r;
}

TfLiteRegistration* Register_BATCH_MATMUL() {
  static TfLiteRegistration r = {BatchMatMulInit, BatchMatMulFree, BatchMatMulPrepare,
                                 BatchMatMulEval};
  return &r;
}

}  // namespace tflite::ops::builtin
