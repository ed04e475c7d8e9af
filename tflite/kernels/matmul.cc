// Matrix products: FULLY_CONNECTED (float, and hybrid: float activations with int8
// weights) and BATCH_MATMUL (float or hybrid with a constant int8 right-hand side,
// broadcasting batch dimensions).
#include <cmath>
#include <memory>

#include "Eigen/Core"
#include "tflite/kernels/hybrid_gemm.h"
#include "tflite/kernels/internal.h"
#include "tflite/kernels/register.h"

namespace tflite::ops::builtin {
namespace {

using RowMajorMatrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using ConstRowMap = Eigen::Map<const RowMajorMatrix>;
using RowMap = Eigen::Map<RowMajorMatrix>;

constexpr int kInput = 0;
constexpr int kWeights = 1;
constexpr int kBias = 2;

// Per-node state of the hybrid path: the weights shifted to uint8 once (the 8-bit product
// works on unsigned operands with offsets) and scratch for the quantized activations.
struct FullyConnectedData {
  std::vector<uint8_t> weights_u8;       // made on the first large batch
  const void* weights_source = nullptr;  // the weights the copy was made from
  std::vector<int32_t> weight_row_sums;  // for asymmetric inputs
  const void* row_sums_source = nullptr;
  std::vector<int8_t> input_i8;
  std::vector<uint8_t> input_u8;
  std::vector<int32_t> accumulators;
  std::vector<float> weight_scales;
  internal::HybridGemm gemm;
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
    data->weight_scales.assign(units, affine->scale->data[0]);
    if (affine->scale->size == units) {
      TF_LITE_ENSURE_EQ(context, affine->quantized_dimension, 0);
      data->weight_scales.assign(affine->scale->data, affine->scale->data + units);
    }
  } else if (weights->type != kTfLiteFloat32) {
    LX_TFLITE_UNSUPPORTED_TYPE(context, weights->type, "FULLY_CONNECTED weights");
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
  for (int b = 0; b < batches; ++b) {
    float* row = out + static_cast<int64_t>(b) * units;
    if (bias != nullptr) {
      for (int u = 0; u < units; ++u) row[u] += bias->data.f[u];
    }
    internal::ApplyActivation(activation, row, units);
  }
}

// Below this many rows the product runs as direct dot products; from it on the 8-bit GEMM
// (which needs a shifted copy of the weights, made once) is faster.
constexpr int kGemmMinBatches = 8;

void PrepareGemmWeights(FullyConnectedData* data, const TfLiteTensor* weights, int units,
                        int depth) {
  if (data->weights_source == weights->data.raw_const &&
      data->weights_u8.size() == static_cast<size_t>(units) * depth) {
    return;
  }
  data->weights_u8.resize(static_cast<size_t>(units) * depth);
  for (size_t i = 0; i < data->weights_u8.size(); ++i) {
    data->weights_u8[i] = static_cast<uint8_t>(weights->data.int8[i] + 128);
  }
  data->weights_source = weights->data.raw_const;
}

void PrepareRowSums(FullyConnectedData* data, const TfLiteTensor* weights, int units, int depth) {
  if (data->row_sums_source == weights->data.raw_const &&
      data->weight_row_sums.size() == static_cast<size_t>(units)) {
    return;
  }
  data->weight_row_sums.assign(units, 0);
  for (int u = 0; u < units; ++u) {
    for (int d = 0; d < depth; ++d) {
      data->weight_row_sums[u] += weights->data.int8[static_cast<int64_t>(u) * depth + d];
    }
  }
  data->row_sums_source = weights->data.raw_const;
}

TfLiteStatus FullyConnectedHybrid(TfLiteContext* context, const TfLiteFullyConnectedParams& params,
                                  FullyConnectedData* data, const TfLiteTensor* input,
                                  const TfLiteTensor* weights, float* out, int batches, int units,
                                  int depth) {
  if (params.asymmetric_quantize_inputs) PrepareRowSums(data, weights, units, depth);
  data->input_u8.resize(static_cast<size_t>(batches) * depth);
  data->input_i8.resize(depth);
  data->accumulators.resize(static_cast<size_t>(batches) * units);
  std::vector<float> scales(batches, 0.0f);
  std::vector<int32_t> zero_points(batches, 0);
  for (int b = 0; b < batches; ++b) {
    const float* x = input->data.f + static_cast<int64_t>(b) * depth;
    uint8_t* q = data->input_u8.data() + static_cast<size_t>(b) * depth;
    if (params.asymmetric_quantize_inputs) {
      float lo = 0.0f, hi = 0.0f;
      for (int d = 0; d < depth; ++d) {
        lo = std::min(lo, x[d]);
        hi = std::max(hi, x[d]);
      }
      if (lo == hi) {
        std::fill(q, q + depth, static_cast<uint8_t>(128));
        continue;
      }
      const float scale = (hi - lo) / 255.0f;
      const float zp_real = -128.0f - lo / scale;
      const int32_t zp = static_cast<int32_t>(
          std::round(std::min(127.0f, std::max(-128.0f, zp_real))));
      scales[b] = scale;
      zero_points[b] = zp;
      for (int d = 0; d < depth; ++d) {
        const int32_t v = static_cast<int32_t>(std::round(x[d] / scale)) + zp;
        q[d] = static_cast<uint8_t>(std::min(127, std::max(-128, v)) + 128);
      }
    } else {
      float max_abs = 0.0f;
      for (int d = 0; d < depth; ++d) max_abs = std::max(max_abs, std::fabs(x[d]));
      if (max_abs == 0.0f) {
        std::fill(q, q + depth, static_cast<uint8_t>(128));
        continue;
      }
      const float scale = max_abs / 127.0f;
      scales[b] = scale;
      for (int d = 0; d < depth; ++d) {
        const int32_t v = static_cast<int32_t>(std::round(x[d] / scale));
        q[d] = static_cast<uint8_t>(std::min(127, std::max(-127, v)) + 128);
      }
    }
  }
  // accumulators[b][u] = sum_d w[u][d] * q[b][d], exact in 32 bits.
  if (batches < kGemmMinBatches) {
    // Few rows (decoder steps): direct dot products over the weights in place.
    for (int b = 0; b < batches; ++b) {
      const uint8_t* q = data->input_u8.data() + static_cast<size_t>(b) * depth;
      for (int d = 0; d < depth; ++d) data->input_i8[d] = static_cast<int8_t>(q[d] - 128);
      internal::HybridGemm::MultiplyRow(weights->data.int8, units, depth, data->input_i8.data(),
                                        data->accumulators.data() + static_cast<size_t>(b) * units);
    }
  } else {
    PrepareGemmWeights(data, weights, units, depth);
    data->gemm.Multiply(data->weights_u8.data(), units, depth, data->input_u8.data(), batches,
                        data->accumulators.data());
  }
  for (int b = 0; b < batches; ++b) {
    for (int u = 0; u < units; ++u) {
      int64_t acc = data->accumulators[static_cast<size_t>(b) * units + u];
      if (zero_points[b] != 0) {
        acc -= static_cast<int64_t>(zero_points[b]) * data->weight_row_sums[u];
      }
      out[static_cast<int64_t>(b) * units + u] =
          static_cast<float>(acc) * scales[b] * data->weight_scales[u];
    }
  }
  (void)context;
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
  if (weights->type == kTfLiteFloat32) {
    ConstRowMap x(input->data.f, batches, depth);
    ConstRowMap w(weights->data.f, units, depth);
    RowMap y(out, batches, units);
    y.noalias() = x * w.transpose();
  } else {
    TF_LITE_ENSURE_OK(context, FullyConnectedHybrid(context, *params, data, input, weights, out,
                                                    batches, units, depth));
  }
  AddBiasAndActivate(bias, params->activation, batches, units, out);
  return kTfLiteOk;
}

// ----- BATCH_MATMUL -----

struct MatMulShape {
  std::vector<int> batch;  // broadcast batch dims of the output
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
  shape->batch.assign(batch_rank, 1);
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
  TF_LITE_ENSURE(context, params != nullptr);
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
  std::vector<int> dims = shape.batch;
  dims.push_back(shape.m);
  dims.push_back(shape.n);
  return internal::ResizeOutput(context, output, dims);
}

// Offset of the matrix selected by an output batch index in a tensor whose batch dims
// broadcast against the output's.
int64_t BatchOffset(const TfLiteTensor* t, const std::vector<int>& batch_index, int64_t matrix) {
  const int rank = t->dims->size;
  const int batch_rank = rank - 2;
  int64_t offset = 0, stride = 1;
  for (int i = batch_rank - 1; i >= 0; --i) {
    const int d = t->dims->data[i];
    const int idx = batch_index[batch_index.size() - batch_rank + i];
    offset += (d == 1 ? 0 : idx) * stride;
    stride *= d;
  }
  return offset * matrix;
}

// One hybrid product: rows of lhs quantized to int8 on the fly (per row, symmetric or
// asymmetric), exact 32-bit accumulation against the int8 rhs, then scaled back.
void HybridMatMul(const float* l, const int8_t* r, float rhs_scale, const MatMulShape& shape,
                  const TfLiteBatchMatMulParams& params, float* out) {
  const int m = shape.m, k = shape.k, n = shape.n;
  std::vector<int32_t> row(k);
  for (int i = 0; i < m; ++i) {
    auto lhs_at = [&](int kk) { return params.adj_x ? l[kk * m + i] : l[i * k + kk]; };
    float scale = 0.0f;
    int32_t zero_point = 0;
    if (params.asymmetric_quantize_inputs) {
      float lo = 0.0f, hi = 0.0f;
      for (int kk = 0; kk < k; ++kk) {
        lo = std::min(lo, lhs_at(kk));
        hi = std::max(hi, lhs_at(kk));
      }
      if (hi > lo) {
        scale = (hi - lo) / 255.0f;
        zero_point = static_cast<int32_t>(
            std::round(std::min(127.0f, std::max(-128.0f, -128.0f - lo / scale))));
      }
    } else {
      float max_abs = 0.0f;
      for (int kk = 0; kk < k; ++kk) max_abs = std::max(max_abs, std::fabs(lhs_at(kk)));
      scale = max_abs / 127.0f;
    }
    for (int kk = 0; kk < k; ++kk) {
      const int32_t q =
          scale == 0.0f ? 0 : static_cast<int32_t>(std::round(lhs_at(kk) / scale)) + zero_point;
      row[kk] = std::min(127, std::max(params.asymmetric_quantize_inputs ? -128 : -127, q));
    }
    for (int j = 0; j < n; ++j) {
      int64_t acc = 0, column_sum = 0;
      for (int kk = 0; kk < k; ++kk) {
        const int32_t w = params.adj_y ? r[j * k + kk] : r[kk * n + j];
        acc += row[kk] * w;
        column_sum += w;
      }
      out[i * n + j] = static_cast<float>(acc - zero_point * column_sum) * scale * rhs_scale;
    }
  }
}

TfLiteStatus BatchMatMulEval(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const TfLiteBatchMatMulParams*>(node->builtin_data);
  const TfLiteTensor* lhs = GetInput(context, node, 0);
  const TfLiteTensor* rhs = GetInput(context, node, 1);
  TfLiteTensor* output = GetOutput(context, node, 0);
  MatMulShape shape;
  TF_LITE_ENSURE_OK(context, BatchMatMulShape(context, lhs, rhs, *params, &shape));
  const int m = shape.m, k = shape.k, n = shape.n;
  const int64_t batches = internal::Product(shape.batch, 0, shape.batch.size());
  std::vector<int> index(shape.batch.size(), 0);
  for (int64_t b = 0; b < batches; ++b) {
    const float* l = lhs->data.f + BatchOffset(lhs, index, static_cast<int64_t>(m) * k);
    const int64_t r_offset = BatchOffset(rhs, index, static_cast<int64_t>(k) * n);
    const float* r = rhs->data.f + r_offset;
    RowMap out(output->data.f + b * m * n, m, n);
    if (rhs->type == kTfLiteInt8) {
      const auto* affine =
          static_cast<const TfLiteAffineQuantization*>(rhs->quantization.params);
      HybridMatMul(l, rhs->data.int8 + r_offset, affine->scale->data[0], shape, *params,
                   output->data.f + b * m * n);
    } else if (!params->adj_x && !params->adj_y) {
      out.noalias() = ConstRowMap(l, m, k) * ConstRowMap(r, k, n);
    } else if (params->adj_x && !params->adj_y) {
      out.noalias() = ConstRowMap(l, k, m).transpose() * ConstRowMap(r, k, n);
    } else if (!params->adj_x && params->adj_y) {
      out.noalias() = ConstRowMap(l, m, k) * ConstRowMap(r, n, k).transpose();
    } else {
      out.noalias() = ConstRowMap(l, k, m).transpose() * ConstRowMap(r, n, k).transpose();
    }
    for (int d = static_cast<int>(index.size()) - 1; d >= 0; --d) {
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

LX_TFLITE_REGISTRATION(BATCH_MATMUL, BatchMatMulPrepare, BatchMatMulEval)

}  // namespace tflite::ops::builtin
