// Reductions over chosen axes: MEAN and SUM.
#include <algorithm>

#include "tflite/kernels/internal.h"
#include "tflite/kernels/register.h"
#include "tflite/kernels/vector_kernels.h"

namespace tflite::ops::builtin {
namespace {

// Axes to reduce, normalised and de-duplicated, as a mask over the input's rank.
TfLiteStatus ReducedAxes(TfLiteContext* context, TfLiteNode* node, std::vector<bool>* mask) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* axes = GetInput(context, node, 1);
  TF_LITE_ENSURE(context, axes != nullptr);
  std::vector<int64_t> values;
  // A scalar axes tensor is read here directly and takes the first element; tensors of rank one or
  // more go through ReadIndexVector.
  if (axes->dims->size == 0) {
    TF_LITE_ENSURE(context, axes->type == kTfLiteInt32 || axes->type == kTfLiteInt64);
    TF_LITE_ENSURE(context, axes->data.raw != nullptr);
    values.push_back(axes->type == kTfLiteInt32 ? axes->data.i32[0] : axes->data.i64[0]);
  } else {
    TF_LITE_ENSURE_OK(context, ReadIndexVector(context, axes, &values));
  }
  const int rank = input->dims->size;
  // A mask makes repeated axes harmless: {1, 1} sets the same entry twice. An empty axes list
  // leaves it all false, so nothing is reduced.
  mask->assign(rank, false);
  for (int64_t v : values) {
    int a;
    TF_LITE_ENSURE(context, internal::NormalizeAxis(v, rank, &a));
    (*mask)[a] = true;
  }
  return kTfLiteOk;
}

// Computes the output dims from the mask, for both Prepare and Eval. Input {2, 3, 4} reduced over
// axis 1 gives {2, 4}, or {2, 1, 4} with keep_dims; missing params count as keep_dims being off.
TfLiteStatus ReduceShape(TfLiteContext* context, TfLiteNode* node, std::vector<int>* dims) {
  const auto* params = static_cast<const TfLiteReducerParams*>(node->builtin_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  std::vector<bool> mask;
  TF_LITE_ENSURE_OK(context, ReducedAxes(context, node, &mask));
  dims->clear();
  for (int d = 0; d < input->dims->size; ++d) {
    if (!mask[d]) {
      dims->push_back(input->dims->data[d]);
    } else if (params != nullptr && params->keep_dims) {
      dims->push_back(1);
    }
  }
  return kTfLiteOk;
}

TfLiteStatus ReducePrepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input;
  const TfLiteTensor* axes;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &axes));
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, input->type);
  if (input->type != kTfLiteFloat32 && input->type != kTfLiteInt32 &&
      input->type != kTfLiteInt64) {
    LX_TFLITE_UNSUPPORTED_TYPE(context, input->type, "reduction");
  }
  TF_LITE_ENSURE(context, NumDimensions(input) <= internal::kMaxRank);
  // The output shape depends on the axis values, so when they are not constant the output is
  // marked dynamic and ReduceEval sizes it.
  if (!IsConstantTensor(axes)) {
    SetTensorToDynamic(output);
    return kTfLiteOk;
  }
  std::vector<int> dims;
  TF_LITE_ENSURE_OK(context, ReduceShape(context, node, &dims));
  return internal::ResizeOutput(context, output, dims);
}

// Sums, or averages when kMean is set, into an output that already has its final size. Trailing
// reductions take the fast path over contiguous rows; other masks take a general walk that
// scatters input elements into accumulators.
template <typename T, bool kMean>
void Reduce(const TfLiteTensor* input, const std::vector<bool>& mask, TfLiteTensor* output) {
  const std::vector<int> dims = IntArrayToVector(input->dims);
  const int rank = static_cast<int>(dims.size());
  // Output strides over the kept axes, 0 along reduced ones.
  std::vector<int64_t> strides(rank, 0);
  // Built from the last axis backwards. For dims {2, 3, 4} with axis 1 reduced the strides are {4,
  // 0, 1}, so moving along axis 1 stays on the same output element.
  int64_t stride = 1;
  for (int d = rank - 1; d >= 0; --d) {
    if (!mask[d]) {
      strides[d] = stride;
      stride *= dims[d];
    }
  }
  const int64_t out_count = NumElements(output);
  using Acc = std::conditional_t<std::is_floating_point_v<T>, double, int64_t>;
  const T* in = reinterpret_cast<const T*>(input->data.raw_const);
  const int64_t n = NumElements(input);
  T* out = reinterpret_cast<T*>(output->data.raw);
  // Only trailing axes reduced (a layer norm's mean over the last one): each output sums one
  // contiguous run, integers in the order the walk below would add them, floats in vector
  // lanes.
  int kept = rank;
  while (kept > 0 && mask[kept - 1]) --kept;
  // After trailing reduced axes are stripped, no reduced axis may remain among the first kept
  // ones. Requiring out_count > 0 also protects the division below.
  if (out_count > 0 && std::none_of(mask.begin(), mask.begin() + kept, [](bool m) { return m; })) {
    // For {2, 3, 4} reduced over axis 2 this is 24 / 6 = 4. It is 0 when a reduced axis is empty,
    // which is why the mean tests row > 0.
    const int64_t row = n / out_count;
    if constexpr (std::is_same_v<T, float>) {
      internal::ActiveKernels().row_sums(in, out_count, row, kMean, out);
    } else {
      for (int64_t i = 0; i < out_count; ++i) {
        Acc sum = 0;
        for (const T* v = in + i * row; v < in + (i + 1) * row; ++v) sum += *v;
        // The integer mean truncates towards zero: a sum of -7 over 2 elements gives -3. Summing
        // in int64 lets int32 inputs exceed the int32 range until this cast.
        out[i] = kMean && row > 0 ? static_cast<T>(sum / static_cast<Acc>(row))
                                  : static_cast<T>(sum);
      }
    }
    return;
  }
  // Accumulators are wider than the element type: double for float and int64 for the integers.
  std::vector<Acc> acc(out_count, 0);
  std::vector<int> index(rank, 0);
  int64_t dst = 0;
  for (int64_t i = 0; i < n; ++i) {
    acc[dst] += in[i];
    // Advances the input index like an odometer while keeping dst in step; a full axis is rewound
    // and carries outwards. For dims {2, 3} with axis 0 reduced, dst runs 0, 1, 2, 0, 1, 2.
    for (int d = rank - 1; d >= 0; --d) {
      dst += strides[d];
      if (++index[d] < dims[d]) break;
      dst -= strides[d] * dims[d];
      index[d] = 0;
    }
  }
  // Number of inputs behind one output. If it is 0 because a reduced axis is empty, the mean skips
  // the division and writes the zero sum.
  const int64_t reduced = out_count == 0 ? 0 : n / out_count;
  for (int64_t i = 0; i < out_count; ++i) {
    out[i] = kMean && reduced > 0 ? static_cast<T>(acc[i] / static_cast<Acc>(reduced))
                                  : static_cast<T>(acc[i]);
  }
}

template <bool kMean>
TfLiteStatus ReduceEval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  // A dynamic output must be resized before Reduce runs, since Reduce takes its element count and
  // data pointer from it.
  if (IsDynamicTensor(output)) {
    std::vector<int> dims;
    TF_LITE_ENSURE_OK(context, ReduceShape(context, node, &dims));
    TF_LITE_ENSURE_OK(context, internal::ResizeOutput(context, output, dims));
  }
  std::vector<bool> mask;
  TF_LITE_ENSURE_OK(context, ReducedAxes(context, node, &mask));
  switch (input->type) {
    case kTfLiteFloat32: Reduce<float, kMean>(input, mask, output); break;
    case kTfLiteInt32: Reduce<int32_t, kMean>(input, mask, output); break;
    case kTfLiteInt64: Reduce<int64_t, kMean>(input, mask, output); break;
    default: LX_TFLITE_UNSUPPORTED_TYPE(context, input->type, "reduction");
  }
  return kTfLiteOk;
}

}  // namespace

// Both operators share ReducePrepare because their shape and type rules are the same; they differ
// in the kMean argument alone.
LX_TFLITE_REGISTRATION(MEAN, ReducePrepare, ReduceEval<true>)
LX_TFLITE_REGISTRATION(SUM, ReducePrepare, ReduceEval<false>)

}  // namespace tflite::ops::builtin
