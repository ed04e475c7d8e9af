// Kernels that move elements without arithmetic: reshaping, transposing, joining,
// slicing, splitting, stacking, gathering and slice updates. All work on any element type
// with a fixed size.
#include <cstring>
#include <numeric>

#include "tflite/kernels/internal.h"
#include "tflite/kernels/register.h"

namespace tflite::ops::builtin {
namespace {

using internal::ElementSize;
using internal::NormalizeAxis;
using internal::Product;
using internal::ResizeOutput;

// Reads an index tensor when its values are known before invoking (constant data).
bool KnownAtPrepare(const TfLiteTensor* t) { return IsConstantTensor(t); }

// Output shape functions shared by Prepare (constant operands) and Eval (dynamic output).
using ShapeFn = TfLiteStatus (*)(TfLiteContext*, TfLiteNode*, std::vector<int>*);

// Prepare for kernels whose output shape depends on operand values: static when those
// are constant, else the output becomes dynamic and Eval sizes it.
TfLiteStatus PrepareWithShape(TfLiteContext* context, TfLiteNode* node, ShapeFn shape_fn,
                              std::initializer_list<int> value_inputs) {
  TfLiteTensor* output;
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  // A single operand that is not constant is enough to postpone sizing. The shape function must
  // not run in that case, because it reads the operand's values.
  for (int i : value_inputs) {
    const TfLiteTensor* t = GetInput(context, node, i);
    if (t == nullptr) continue;  // the shape function reports a missing operand
    if (!KnownAtPrepare(t)) {
      SetTensorToDynamic(output);
      return kTfLiteOk;
    }
  }
  std::vector<int> dims;
  TF_LITE_ENSURE_OK(context, shape_fn(context, node, &dims));
  return ResizeOutput(context, output, dims);
}

// Eval-side partner of PrepareWithShape, which needs the same shape function. It does nothing for
// an output sized in Prepare. Call it before taking the output's data pointer or size, since
// resizing can change both.
TfLiteStatus ResizeIfDynamic(TfLiteContext* context, TfLiteNode* node, ShapeFn shape_fn) {
  TfLiteTensor* output = GetOutput(context, node, 0);
  if (!IsDynamicTensor(output)) return kTfLiteOk;
  std::vector<int> dims;
  TF_LITE_ENSURE_OK(context, shape_fn(context, node, &dims));
  return ResizeOutput(context, output, dims);
}

// Shared Eval for the kernels that change the shape and leave the element order alone.
TfLiteStatus CopyWhole(TfLiteContext* context, const TfLiteTensor* input, TfLiteTensor* output) {
  // Equal byte counts are what keeps the copy below inside the output buffer.
  TF_LITE_ENSURE_EQ(context, input->bytes, output->bytes);
  // The copy is skipped for empty tensors and when input and output already share one buffer.
  if (input->bytes > 0 && input->data.raw_const != output->data.raw) {
    std::memmove(output->data.raw, input->data.raw_const, input->bytes);
  }
  return kTfLiteOk;
}

// ----- RESHAPE -----

TfLiteStatus ReshapeShape(TfLiteContext* context, TfLiteNode* node, std::vector<int>* dims) {
  // Resolves the target shape, including one -1 entry, and checks that it holds exactly as many
  // elements as the input.
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* shape = NumInputs(node) == 2 ? GetInput(context, node, 1) : nullptr;
  const auto* params = static_cast<const TfLiteReshapeParams*>(node->builtin_data);
  dims->clear();
  // The shape tensor wins when it has elements. An empty one is used only if the params are
  // missing or their num_dimensions is negative; otherwise the shape stored in the params applies.
  if (shape != nullptr && (NumElements(shape) > 0 || params == nullptr ||
                           params->num_dimensions < 0)) {
    std::vector<int64_t> values;
    TF_LITE_ENSURE_OK(context, ReadIndexVector(context, shape, &values));
    for (int64_t v : values) dims->push_back(static_cast<int>(v));
  } else if (params != nullptr && params->num_dimensions >= 0) {
    dims->assign(params->shape, params->shape + params->num_dimensions);
  } else {
    TF_LITE_KERNEL_LOG(context, "RESHAPE: no target shape.");
    return kTfLiteError;
  }
  int unknown = -1;
  // Starting at 1 makes an empty target shape stand for a scalar, which then matches an input of
  // one element.
  int64_t known = 1;
  for (size_t i = 0; i < dims->size(); ++i) {
    const int d = (*dims)[i];
    if (d == -1) {
      // A second -1 is refused, since the element count could not determine two unknown lengths.
      TF_LITE_ENSURE(context, unknown == -1);
      unknown = static_cast<int>(i);
    } else {
      TF_LITE_ENSURE(context, d >= 0);
      known *= d;
    }
  }
  const int64_t count = NumElements(input);
  if (unknown >= 0) {
    // With 12 elements, {3, -1} has known = 3 and becomes {3, 4}, while {5, -1} fails because 12 %
    // 5 is 2. Testing known > 0 first avoids a modulo by zero and refuses shapes such as {0, -1}.
    TF_LITE_ENSURE(context, known > 0 && count % known == 0);
    (*dims)[unknown] = static_cast<int>(count / known);
  } else {
    TF_LITE_ENSURE_EQ(context, known, count);
  }
  return kTfLiteOk;
}

TfLiteStatus ReshapePrepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE(context, NumInputs(node) == 1 || NumInputs(node) == 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_TYPES_EQ(context, GetOutput(context, node, 0)->type, input->type);
  // Input 1 is the optional shape tensor; the output can be sized now unless that tensor exists
  // and is not constant.
  return PrepareWithShape(context, node, ReshapeShape, {1});
}

TfLiteStatus ReshapeEval(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_OK(context, ResizeIfDynamic(context, node, ReshapeShape));
  return CopyWhole(context, GetInput(context, node, 0), GetOutput(context, node, 0));
}

// ----- EXPAND_DIMS -----

TfLiteStatus ExpandDimsShape(TfLiteContext* context, TfLiteNode* node, std::vector<int>* dims) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* axis_tensor;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &axis_tensor));
  // Exactly one element is required, which is what makes reading axis[0] below valid.
  TF_LITE_ENSURE_EQ(context, NumElements(axis_tensor), 1);
  std::vector<int64_t> axis;
  TF_LITE_ENSURE_OK(context, ReadIndexVector(context, axis_tensor, &axis));
  int a;
  // The new axis may also go after the last one, so there are rank + 1 positions. For {2, 3}, axis
  // 0 gives {1, 2, 3} and axis 2 gives {2, 3, 1}.
  TF_LITE_ENSURE(context, NormalizeAxis(axis[0], input->dims->size + 1, &a));
  *dims = IntArrayToVector(input->dims);
  dims->insert(dims->begin() + a, 1);
  return kTfLiteOk;
}

TfLiteStatus ExpandDimsPrepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  return PrepareWithShape(context, node, ExpandDimsShape, {1});
}

// Inserting an axis of length 1 does not move elements, so once the size is settled a plain copy
// is enough.
TfLiteStatus ExpandDimsEval(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_OK(context, ResizeIfDynamic(context, node, ExpandDimsShape));
  return CopyWhole(context, GetInput(context, node, 0), GetOutput(context, node, 0));
}

// ----- SQUEEZE -----

TfLiteStatus SqueezePrepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  const auto* params = static_cast<const TfLiteSqueezeParams*>(node->builtin_data);
  const int rank = input->dims->size;
  std::vector<bool> squeeze(rank, false);
  // Without a list, axes of length 1 are dropped: {1, 3, 1} becomes {3}. With the list {0} the
  // same input becomes {3, 1}.
  if (params == nullptr || params->num_squeeze_dims == 0) {
    for (int i = 0; i < rank; ++i) squeeze[i] = input->dims->data[i] == 1;
  } else {
    for (int i = 0; i < params->num_squeeze_dims; ++i) {
      int a;
      TF_LITE_ENSURE(context, NormalizeAxis(params->squeeze_dims[i], rank, &a));
      // Dropping a longer axis would change the element count, and CopyWhole would then find
      // unequal byte sizes. Naming an axis twice is harmless, as the flag is just set again.
      TF_LITE_ENSURE_EQ(context, input->dims->data[a], 1);
      squeeze[a] = true;
    }
  }
  std::vector<int> dims;
  for (int i = 0; i < rank; ++i) {
    if (!squeeze[i]) dims.push_back(input->dims->data[i]);
  }
  return ResizeOutput(context, GetOutput(context, node, 0), dims);
}

TfLiteStatus SqueezeEval(TfLiteContext* context, TfLiteNode* node) {
  return CopyWhole(context, GetInput(context, node, 0), GetOutput(context, node, 0));
}

// ----- TRANSPOSE -----

TfLiteStatus ReadPermutation(TfLiteContext* context, TfLiteNode* node, std::vector<int>* perm) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  std::vector<int64_t> values;
  TF_LITE_ENSURE_OK(context, ReadIndexVector(context, GetInput(context, node, 1), &values));
  const int rank = input->dims->size;
  TF_LITE_ENSURE_EQ(context, static_cast<int>(values.size()), rank);
  std::vector<bool> seen(rank, false);
  perm->clear();
  for (int64_t v : values) {
    int a;
    TF_LITE_ENSURE(context, NormalizeAxis(v, rank, &a));
    // With exactly rank entries and no repeats, each input axis appears once. A repeated axis
    // would leave another one out.
    TF_LITE_ENSURE(context, !seen[a]);
    seen[a] = true;
    perm->push_back(a);
  }
  return kTfLiteOk;
}

TfLiteStatus TransposeShape(TfLiteContext* context, TfLiteNode* node, std::vector<int>* dims) {
  std::vector<int> perm;
  TF_LITE_ENSURE_OK(context, ReadPermutation(context, node, &perm));
  const TfLiteTensor* input = GetInput(context, node, 0);
  dims->clear();
  // Output axis i takes the length of input axis perm[i]: {2, 3, 4} with perm {2, 0, 1} gives {4,
  // 2, 3}.
  for (int p : perm) dims->push_back(input->dims->data[p]);
  return kTfLiteOk;
}

TfLiteStatus TransposePrepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE(context, NumDimensions(input) <= internal::kMaxRank);
  TF_LITE_ENSURE_TYPES_EQ(context, GetOutput(context, node, 0)->type, input->type);
  return PrepareWithShape(context, node, TransposeShape, {1});
}

// Writes the output in order while src jumps through the input.
TfLiteStatus TransposeEval(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_OK(context, ResizeIfDynamic(context, node, TransposeShape));
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  size_t element;
  TF_LITE_ENSURE_OK(context, ElementSize(context, input, &element));
  std::vector<int> perm;
  TF_LITE_ENSURE_OK(context, ReadPermutation(context, node, &perm));
  const std::vector<int> in_dims = IntArrayToVector(input->dims);
  const std::vector<int64_t> in_strides = internal::Strides(in_dims);
  const int rank = static_cast<int>(perm.size());
  std::vector<int> out_dims(rank);
  std::vector<int64_t> strides(rank);  // input stride per output axis
  for (int i = 0; i < rank; ++i) {
    out_dims[i] = in_dims[perm[i]];
    // Permuting the strides lets the walk below step along output axes directly. Dims {2, 3} have
    // strides {3, 1}, which perm {1, 0} turns into {1, 3}.
    strides[i] = in_strides[perm[i]];
  }
  const int64_t n = NumElements(output);
  std::vector<int> index(rank, 0);
  // src counts elements, not bytes, and is multiplied by the element size at the copy.
  int64_t src = 0;
  const char* in = input->data.raw_const;
  char* out = output->data.raw;
  for (int64_t i = 0; i < n; ++i) {
    std::memcpy(out + i * element, in + src * element, element);
    // Moves to the next output index, innermost axis first. An axis that reaches its end takes
    // back the distance it covered and carries to the axis outside it. For dims {2, 3} with perm
    // {1, 0}, src runs 0, 3, 1, 4, 2, 5.
    for (int d = rank - 1; d >= 0; --d) {
      src += strides[d];
      if (++index[d] < out_dims[d]) break;
      src -= strides[d] * out_dims[d];
      index[d] = 0;
    }
  }
  return kTfLiteOk;
}

// ----- CONCATENATION -----

TfLiteStatus ConcatenationPrepare(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const TfLiteConcatenationParams*>(node->builtin_data);
  TF_LITE_ENSURE(context, params != nullptr);
  TF_LITE_ENSURE(context, NumInputs(node) >= 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* first;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &first));
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, first->type);
  const int rank = first->dims->size;
  int axis = 0;
  TF_LITE_ENSURE(context, NormalizeAxis(params->axis, rank, &axis));
  // An activation is accepted for float tensors alone, because ConcatenationEval applies it to
  // float data.
  TF_LITE_ENSURE(context, params->activation == kTfLiteActNone || first->type == kTfLiteFloat32);
  TF_LITE_ENSURE(context, internal::SupportedActivation(params->activation));
  std::vector<int> dims = IntArrayToVector(first->dims);
  // The joined length starts at 0 because the loop adds the first input as well: {2, 3} and {2, 5}
  // on axis 1 give {2, 8}.
  dims[axis] = 0;
  for (int i = 0; i < NumInputs(node); ++i) {
    const TfLiteTensor* t;
    TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, i, &t));
    TF_LITE_ENSURE_TYPES_EQ(context, t->type, first->type);
    TF_LITE_ENSURE_EQ(context, t->dims->size, rank);
    for (int d = 0; d < rank; ++d) {
      if (d != axis) TF_LITE_ENSURE_EQ(context, t->dims->data[d], first->dims->data[d]);
    }
    dims[axis] += t->dims->data[axis];
  }
  return ResizeOutput(context, output, dims);
}

TfLiteStatus ConcatenationEval(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const TfLiteConcatenationParams*>(node->builtin_data);
  TfLiteTensor* output = GetOutput(context, node, 0);
  size_t element;
  TF_LITE_ENSURE_OK(context, ElementSize(context, output, &element));
  const std::vector<int> out_dims = IntArrayToVector(output->dims);
  int axis = 0;
  // The result can be ignored: ConcatenationPrepare accepted this axis for the inputs' rank, and
  // the output has the same rank.
  NormalizeAxis(params->axis, static_cast<int>(out_dims.size()), &axis);
  const int64_t outer = Product(out_dims, 0, axis);
  char* out = output->data.raw;
  // For each index of the axes before the join axis, one chunk per input is appended. With {2, 3}
  // and {2, 5} on axis 1, outer is 2 and the output receives runs of 3, 5, 3 and 5 elements.
  for (int64_t o = 0; o < outer; ++o) {
    for (int i = 0; i < NumInputs(node); ++i) {
      const TfLiteTensor* t = GetInput(context, node, i);
      const std::vector<int> dims = IntArrayToVector(t->dims);
      // The chunk covers the join axis and the axes after it, so its size differs between inputs
      // and is worked out for each one.
      const size_t chunk = static_cast<size_t>(Product(dims, axis, dims.size())) * element;
      std::memcpy(out, t->data.raw_const + o * chunk, chunk);
      out += chunk;
    }
  }
  // The activation runs in place over the joined output, after the copies are complete.
  if (output->type == kTfLiteFloat32) {
    internal::ApplyActivation(params->activation, output->data.f, NumElements(output));
  }
  return kTfLiteOk;
}

// ----- Strided copies (SLICE, STRIDED_SLICE) -----

// Copies input[begin[d] + i*stride[d]] for i < size[d] along every axis, row-major.
void StridedCopy(const TfLiteTensor* input, size_t element, const std::vector<int64_t>& begin,
                 const std::vector<int64_t>& stride, const std::vector<int64_t>& size,
                 char* out) {
  // The caller must pass ranges that lie inside the input, since nothing is checked here. begin,
  // stride and size each need one entry per input axis.
  const int rank = static_cast<int>(begin.size());
  int64_t total = 1;
  for (int64_t s : size) total *= s;
  // Leaving early is needed for empty results: the division by the last size below would otherwise
  // be by zero, and begin may then point one past the end of an axis.
  if (total == 0) return;
  const std::vector<int64_t> in_strides = internal::Strides(IntArrayToVector(input->dims));
  std::vector<int64_t> index(rank, 0);
  int64_t src = 0;
  // Flat element offset of the first element to read; the walk below moves relative to it.
  for (int d = 0; d < rank; ++d) src += begin[d] * in_strides[d];
  const char* in = input->data.raw_const;
  // A last axis read with stride 1 is one contiguous run per index of the outer axes.
  const bool runs = rank > 0 && stride[rank - 1] == 1;
  const int outer = runs ? rank - 1 : rank;
  // In the run case a whole last axis is copied at once and the odometer covers the outer axes;
  // otherwise single elements are copied and the odometer covers every axis.
  const size_t run = runs ? static_cast<size_t>(size[rank - 1]) * element : element;
  const int64_t count = runs ? total / size[rank - 1] : total;
  for (int64_t i = 0; i < count; ++i) {
    std::memcpy(out + i * run, in + src * element, run);
    // Strides may be negative, in which case src moves backwards. With begin 4, stride -2 and size
    // 3 on a single axis, src reads 4, 2, 0.
    for (int d = outer - 1; d >= 0; --d) {
      src += stride[d] * in_strides[d];
      if (++index[d] < size[d]) break;
      src -= stride[d] * in_strides[d] * size[d];
      index[d] = 0;
    }
  }
}

// Reads begin and size and resolves them in place, so callers get checked values with no -1 left.
// SliceShape and SliceEval both go through it.
TfLiteStatus SliceSpec(TfLiteContext* context, TfLiteNode* node, std::vector<int64_t>* begin,
                       std::vector<int64_t>* size) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  TF_LITE_ENSURE_OK(context, ReadIndexVector(context, GetInput(context, node, 1), begin));
  TF_LITE_ENSURE_OK(context, ReadIndexVector(context, GetInput(context, node, 2), size));
  const int rank = input->dims->size;
  TF_LITE_ENSURE_EQ(context, static_cast<int>(begin->size()), rank);
  TF_LITE_ENSURE_EQ(context, static_cast<int>(size->size()), rank);
  for (int d = 0; d < rank; ++d) {
    const int64_t dim = input->dims->data[d];
    int64_t& b = (*begin)[d];
    int64_t& s = (*size)[d];
    // begin may equal the length, which allows an empty slice at the end. This check comes first
    // because the size rules below rely on dim - b being non-negative.
    TF_LITE_ENSURE(context, b >= 0 && b <= dim);
    // -1 means the rest of the axis: length 5 with begin 2 gives size 3.
    if (s == -1) s = dim - b;
    // Comparing s with dim - b, instead of b + s with dim, cannot overflow for a very large s.
    TF_LITE_ENSURE(context, s >= 0 && s <= dim - b);
  }
  return kTfLiteOk;
}

TfLiteStatus SliceShape(TfLiteContext* context, TfLiteNode* node, std::vector<int>* dims) {
  std::vector<int64_t> begin, size;
  TF_LITE_ENSURE_OK(context, SliceSpec(context, node, &begin, &size));
  dims->assign(size.begin(), size.end());
  return kTfLiteOk;
}

TfLiteStatus SlicePrepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 3);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE(context, NumDimensions(input) <= internal::kMaxRank);
  TF_LITE_ENSURE_TYPES_EQ(context, GetOutput(context, node, 0)->type, input->type);
  // Both begin and size must be constant for static sizing. A size of -1 depends on begin, and
  // SliceSpec checks the two together.
  return PrepareWithShape(context, node, SliceShape, {1, 2});
}

TfLiteStatus SliceEval(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_OK(context, ResizeIfDynamic(context, node, SliceShape));
  const TfLiteTensor* input = GetInput(context, node, 0);
  size_t element;
  TF_LITE_ENSURE_OK(context, ElementSize(context, input, &element));
  std::vector<int64_t> begin, size;
  TF_LITE_ENSURE_OK(context, SliceSpec(context, node, &begin, &size));
  // A slice is a strided copy with stride 1 on every axis, so StridedCopy can move whole runs of
  // the last axis.
  StridedCopy(input, element, begin, std::vector<int64_t>(begin.size(), 1), size,
              GetOutput(context, node, 0)->data.raw);
  return kTfLiteOk;
}

// Result of resolving the masks. The per-axis vectors drive StridedCopy, and output_dims gives the
// shape; their ranks may differ, because a shrunk axis has size 1 here but no output dim, and a
// new axis has an output dim alone.
struct StridedSliceSpec {
  std::vector<int64_t> begin, stride, size;  // per input axis
  std::vector<int> output_dims;
};

// Turns the sparse begin, end and stride entries into one range per input axis. A first pass
// counts the entries that consume an axis, which the second pass needs to know how far an ellipsis
// reaches.
TfLiteStatus ComputeStridedSlice(TfLiteContext* context, TfLiteNode* node,
                                 StridedSliceSpec* spec) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  const auto* params = static_cast<const TfLiteStridedSliceParams*>(node->builtin_data);
  TF_LITE_ENSURE(context, params != nullptr);
  std::vector<int64_t> begin, end, strides;
  TF_LITE_ENSURE_OK(context, ReadIndexVector(context, GetInput(context, node, 1), &begin));
  TF_LITE_ENSURE_OK(context, ReadIndexVector(context, GetInput(context, node, 2), &end));
  TF_LITE_ENSURE_OK(context, ReadIndexVector(context, GetInput(context, node, 3), &strides));
  TF_LITE_ENSURE(context, begin.size() == end.size() && begin.size() == strides.size());
  const int rank = input->dims->size;
  int sparse = static_cast<int>(begin.size());
  TF_LITE_ENSURE(context, sparse <= 31);
  int ellipsis_mask = params->ellipsis_mask;
  // Without an ellipsis the unspecified trailing axes are taken whole, as if one stood last.
  if ((ellipsis_mask & ((1 << sparse) - 1)) == 0) {
    // The values appended below are placeholders that keep the vectors as long as sparse; the
    // ellipsis branch does not read them.
    ellipsis_mask |= 1 << sparse;
    begin.push_back(0);
    end.push_back(0);
    strides.push_back(1);
    ++sparse;
  }
  int new_axes_after_ellipsis = 0;
  bool seen_ellipsis = false;
  int real_entries = 0;  // sparse entries that consume an input axis
  for (int i = 0; i < sparse; ++i) {
    // The order of the tests sets the priority: an ellipsis bit beats a new-axis bit, and both
    // beat shrink. The second pass tests in the same order, and the two must agree for the count
    // to be right.
    if (ellipsis_mask & (1 << i)) {
      if (seen_ellipsis) {
        TF_LITE_KERNEL_LOG(context, "STRIDED_SLICE: more than one ellipsis.");
        return kTfLiteError;
      }
      seen_ellipsis = true;
    } else if (params->new_axis_mask & (1 << i)) {
      if (seen_ellipsis) ++new_axes_after_ellipsis;
    } else {
      ++real_entries;
    }
  }
  // More consuming entries than input axes would run past the input's dims.
  TF_LITE_ENSURE(context, real_entries <= rank);
  spec->begin.assign(rank, 0);
  spec->stride.assign(rank, 1);
  spec->size.assign(rank, 0);
  spec->output_dims.clear();
  // Next input axis to fill. It moves separately from i, since an ellipsis can cover several axes
  // and a new axis covers none.
  int axis = 0;
  auto full_axis = [&](int a) {
    spec->begin[a] = 0;
    spec->stride[a] = 1;
    spec->size[a] = input->dims->data[a];
    spec->output_dims.push_back(input->dims->data[a]);
  };
  for (int i = 0; i < sparse; ++i) {
    const int bit = 1 << i;
    if (ellipsis_mask & bit) {
      // Consuming entries still to come after the ellipsis: the total less those before position
      // i.
      const int entries_after = real_entries - [&] {
        int before = 0;
        for (int j = 0; j < i; ++j) {
          if (!(ellipsis_mask & (1 << j)) && !(params->new_axis_mask & (1 << j))) ++before;
        }
        return before;
      }();
      // The ellipsis fills axes up to the ones reserved for later entries. For rank 4 and entries
      // [index, ellipsis, index], one entry follows, stop is 3 and axes 1 and 2 are taken whole.
      // If stop equals axis it covers nothing.
      const int stop = rank - entries_after;
      while (axis < stop) full_axis(axis++);
      continue;
    }
    // A new axis adds a length of 1 to the output and consumes no input axis, so axis stays where
    // it is.
    if (params->new_axis_mask & bit) {
      spec->output_dims.push_back(1);
      continue;
    }
    TF_LITE_ENSURE(context, axis < rank);
    const int64_t dim = input->dims->data[axis];
    const int64_t stride = strides[i];
    if (stride == 0) {
      TF_LITE_KERNEL_LOG(context, "STRIDED_SLICE: stride must be non-zero.");
      return kTfLiteError;
    }
    // Shrinking picks one index and drops the axis from output_dims. Unlike a range, the index is
    // not clamped: for length 5, -1 selects 4, while 5 is an error. The end value is ignored.
    if (params->shrink_axis_mask & bit) {
      int64_t b = begin[i] < 0 ? begin[i] + dim : begin[i];
      TF_LITE_ENSURE(context, b >= 0 && b < dim);
      spec->begin[axis] = b;
      spec->stride[axis] = 1;
      spec->size[axis] = 1;
      ++axis;
      continue;
    }
    // Counts negative values from the end, then limits them to positions valid for the direction.
    // Going forward the range is 0 to dim; going backward it is -1 to dim - 1, where -1 stands for
    // just before the first element. For length 5 and a negative stride, 10 becomes 4 and -7
    // becomes -1.
    auto clamp = [&](int64_t v) {
      if (v < 0) v += dim;
      return stride > 0 ? std::min(std::max<int64_t>(v, 0), dim)
                        : std::min(std::max<int64_t>(v, -1), dim - 1);
    };
    int64_t b = (params->begin_mask & bit) ? (stride > 0 ? 0 : dim - 1) : clamp(begin[i]);
    int64_t e;
    if (params->end_mask & bit) {
      // The backward end is set to -1 directly, because clamp would read -1 as the last element.
      e = stride > 0 ? dim : -1;
    } else if (params->offset) {
      e = clamp(begin[i] + end[i]);
    } else {
      e = clamp(end[i]);
    }
    // Stays 0 when the range is empty or runs against the stride, which gives an empty output axis
    // and no error.
    int64_t size = 0;
    // Division rounded up: begin 1, end 8, stride 3 gives (7 + 2) / 3 = 3, for positions 1, 4 and
    // 7.
    if (stride > 0 && e > b) size = (e - b + stride - 1) / stride;
    // The same with signs turned: begin 4, end -1, stride -2 gives (5 + 2 - 1) / 2 = 3, for
    // positions 4, 2 and 0.
    if (stride < 0 && e < b) size = (b - e + (-stride) - 1) / (-stride);
    spec->begin[axis] = b;
    spec->stride[axis] = stride;
    spec->size[axis] = size;
    spec->output_dims.push_back(static_cast<int>(size));
    ++axis;
  }
  while (axis < rank) full_axis(axis++);
  return kTfLiteOk;
}

TfLiteStatus StridedSliceShape(TfLiteContext* context, TfLiteNode* node, std::vector<int>* dims) {
  StridedSliceSpec spec;
  TF_LITE_ENSURE_OK(context, ComputeStridedSlice(context, node, &spec));
  *dims = spec.output_dims;
  return kTfLiteOk;
}

TfLiteStatus StridedSlicePrepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 4);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE(context, NumDimensions(input) <= internal::kMaxRank);
  TF_LITE_ENSURE_TYPES_EQ(context, GetOutput(context, node, 0)->type, input->type);
  // begin, end and strides all influence the output size, so one of them being variable makes the
  // output dynamic.
  return PrepareWithShape(context, node, StridedSliceShape, {1, 2, 3});
}

TfLiteStatus StridedSliceEval(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_OK(context, ResizeIfDynamic(context, node, StridedSliceShape));
  const TfLiteTensor* input = GetInput(context, node, 0);
  size_t element;
  TF_LITE_ENSURE_OK(context, ElementSize(context, input, &element));
  StridedSliceSpec spec;
  // The spec is computed again here, because Prepare keeps only the shape, and for a dynamic
  // output the operand values were not known then.
  TF_LITE_ENSURE_OK(context, ComputeStridedSlice(context, node, &spec));
  StridedCopy(input, element, spec.begin, spec.stride, spec.size,
              GetOutput(context, node, 0)->data.raw);
  return kTfLiteOk;
}

// ----- SPLIT -----

TfLiteStatus SplitAxis(TfLiteContext* context, TfLiteNode* node, int* axis) {
  const TfLiteTensor* axis_tensor = GetInput(context, node, 0);
  const TfLiteTensor* input = GetInput(context, node, 1);
  TF_LITE_ENSURE_EQ(context, NumElements(axis_tensor), 1);
  std::vector<int64_t> value;
  TF_LITE_ENSURE_OK(context, ReadIndexVector(context, axis_tensor, &value));
  TF_LITE_ENSURE(context, NormalizeAxis(value[0], input->dims->size, axis));
  // The axis must divide evenly among the outputs. SplitPrepare has already required at least one
  // output, so the modulo is not by zero.
  TF_LITE_ENSURE_EQ(context, input->dims->data[*axis] % NumOutputs(node), 0);
  return kTfLiteOk;
}

TfLiteStatus ResizeSplitOutputs(TfLiteContext* context, TfLiteNode* node) {
  int axis = 0;
  TF_LITE_ENSURE_OK(context, SplitAxis(context, node, &axis));
  const TfLiteTensor* input = GetInput(context, node, 1);
  std::vector<int> dims = IntArrayToVector(input->dims);
  // All outputs share one shape: {4, 6} split on axis 1 into three gives {4, 2} each.
  dims[axis] /= NumOutputs(node);
  for (int i = 0; i < NumOutputs(node); ++i) {
    TF_LITE_ENSURE_OK(context, ResizeOutput(context, GetOutput(context, node, i), dims));
  }
  return kTfLiteOk;
}

TfLiteStatus SplitPrepare(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const TfLiteSplitParams*>(node->builtin_data);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
  TF_LITE_ENSURE(context, NumOutputs(node) >= 1);
  // A num_splits of 0 counts as unspecified, and the number of outputs then decides.
  if (params != nullptr && params->num_splits != 0) {
    TF_LITE_ENSURE_EQ(context, NumOutputs(node), params->num_splits);
  }
  const TfLiteTensor* input;
  const TfLiteTensor* axis;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &axis));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &input));
  for (int i = 0; i < NumOutputs(node); ++i) {
    TfLiteTensor* output;
    TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, i, &output));
    TF_LITE_ENSURE_TYPES_EQ(context, output->type, input->type);
  }
  if (!KnownAtPrepare(axis)) {
    // The outputs are marked dynamic together, which lets SplitEval test the first one on behalf
    // of the rest.
    for (int i = 0; i < NumOutputs(node); ++i) SetTensorToDynamic(GetOutput(context, node, i));
    return kTfLiteOk;
  }
  return ResizeSplitOutputs(context, node);
}

TfLiteStatus SplitEval(TfLiteContext* context, TfLiteNode* node) {
  if (IsDynamicTensor(GetOutput(context, node, 0))) {
    TF_LITE_ENSURE_OK(context, ResizeSplitOutputs(context, node));
  }
  int axis = 0;
  TF_LITE_ENSURE_OK(context, SplitAxis(context, node, &axis));
  const TfLiteTensor* input = GetInput(context, node, 1);
  size_t element;
  TF_LITE_ENSURE_OK(context, ElementSize(context, input, &element));
  const std::vector<int> dims = IntArrayToVector(input->dims);
  const int64_t outer = Product(dims, 0, axis);
  // Bytes that one output receives per outer index. For {4, 6} on axis 1 with three outputs that
  // is 6 / 3 = 2 elements, and outer is 4.
  const size_t piece =
      static_cast<size_t>(Product(dims, axis, dims.size()) / NumOutputs(node)) * element;
  const char* in = input->data.raw_const;
  // The input is read straight through, dealing one piece to each output in turn; o * piece is
  // where the current piece belongs in its output.
  for (int64_t o = 0; o < outer; ++o) {
    for (int i = 0; i < NumOutputs(node); ++i) {
      std::memcpy(GetOutput(context, node, i)->data.raw + o * piece, in, piece);
      in += piece;
    }
  }
  return kTfLiteOk;
}

// ----- PACK / UNPACK -----

TfLiteStatus PackPrepare(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const TfLitePackParams*>(node->builtin_data);
  TF_LITE_ENSURE(context, params != nullptr);
  TF_LITE_ENSURE(context, NumInputs(node) >= 1);
  // The values_count in the params must equal the real number of inputs, since the new axis gets
  // that length.
  TF_LITE_ENSURE_EQ(context, NumInputs(node), params->values_count);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* first;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &first));
  int axis = 0;
  // The new axis may stand before, between or after the existing ones, hence rank + 1 positions.
  // Scalars can be packed too, giving a vector.
  TF_LITE_ENSURE(context, NormalizeAxis(params->axis, first->dims->size + 1, &axis));
  for (int i = 1; i < NumInputs(node); ++i) {
    const TfLiteTensor* t;
    TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, i, &t));
    TF_LITE_ENSURE_TYPES_EQ(context, t->type, first->type);
    TF_LITE_ENSURE(context, HaveSameShapes(t, first));
  }
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, first->type);
  std::vector<int> dims = IntArrayToVector(first->dims);
  // Three inputs of shape {2, 4} packed on axis 1 give {2, 3, 4}.
  dims.insert(dims.begin() + axis, NumInputs(node));
  return ResizeOutput(context, output, dims);
}

TfLiteStatus PackEval(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const TfLitePackParams*>(node->builtin_data);
  const TfLiteTensor* first = GetInput(context, node, 0);
  size_t element;
  TF_LITE_ENSURE_OK(context, ElementSize(context, first, &element));
  const std::vector<int> dims = IntArrayToVector(first->dims);
  int axis = 0;
  NormalizeAxis(params->axis, static_cast<int>(dims.size()) + 1, &axis);
  const int64_t outer = Product(dims, 0, axis);
  // Bytes taken from one input per outer index. For three {2, 4} inputs on axis 1, outer is 2 and
  // inner is 4 elements, so the output interleaves the rows of the inputs.
  const size_t inner = static_cast<size_t>(Product(dims, axis, dims.size())) * element;
  char* out = GetOutput(context, node, 0)->data.raw;
  for (int64_t o = 0; o < outer; ++o) {
    for (int i = 0; i < NumInputs(node); ++i) {
      std::memcpy(out, GetInput(context, node, i)->data.raw_const + o * inner, inner);
      out += inner;
    }
  }
  return kTfLiteOk;
}

TfLiteStatus UnpackPrepare(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const TfLiteUnpackParams*>(node->builtin_data);
  TF_LITE_ENSURE(context, params != nullptr);
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  const TfLiteTensor* input;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  int axis = 0;
  TF_LITE_ENSURE(context, NormalizeAxis(params->axis, input->dims->size, &axis));
  // One output per index along the axis, so the axis length has to equal the output count. The
  // optional num in the params must agree when it is not 0.
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), input->dims->data[axis]);
  if (params->num != 0) TF_LITE_ENSURE_EQ(context, NumOutputs(node), params->num);
  std::vector<int> dims = IntArrayToVector(input->dims);
  // The unpacked axis disappears: {2, 3, 4} on axis 1 gives three outputs of {2, 4}.
  dims.erase(dims.begin() + axis);
  for (int i = 0; i < NumOutputs(node); ++i) {
    TfLiteTensor* output;
    TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, i, &output));
    TF_LITE_ENSURE_TYPES_EQ(context, output->type, input->type);
    TF_LITE_ENSURE_OK(context, ResizeOutput(context, output, dims));
  }
  return kTfLiteOk;
}

TfLiteStatus UnpackEval(TfLiteContext* context, TfLiteNode* node) {
  const auto* params = static_cast<const TfLiteUnpackParams*>(node->builtin_data);
  const TfLiteTensor* input = GetInput(context, node, 0);
  size_t element;
  TF_LITE_ENSURE_OK(context, ElementSize(context, input, &element));
  const std::vector<int> dims = IntArrayToVector(input->dims);
  int axis = 0;
  NormalizeAxis(params->axis, static_cast<int>(dims.size()), &axis);
  const int64_t outer = Product(dims, 0, axis);
  // Starts after the axis, since each output holds a single index of it. For {2, 3, 4} on axis 1,
  // inner is 4 elements and outer is 2.
  const size_t inner = static_cast<size_t>(Product(dims, axis + 1, dims.size())) * element;
  const char* in = input->data.raw_const;
  // Mirror image of the loop in PackEval: the input is read in order and its runs are dealt out to
  // the outputs.
  for (int64_t o = 0; o < outer; ++o) {
    for (int i = 0; i < NumOutputs(node); ++i) {
      std::memcpy(GetOutput(context, node, i)->data.raw + o * inner, in, inner);
      in += inner;
    }
  }
  return kTfLiteOk;
}

// ----- GATHER -----

struct GatherShape {
  int axis = 0;
  int batch_dims;
};

// Resolves the axis and batch_dims for both GatherPrepare and GatherEval, so the shape and the
// copy use the same values.
TfLiteStatus GatherParams(TfLiteContext* context, TfLiteNode* node, GatherShape* shape) {
  const auto* params = static_cast<const TfLiteGatherParams*>(node->builtin_data);
  TF_LITE_ENSURE(context, params != nullptr);
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* positions = GetInput(context, node, 1);
  const int rank = input->dims->size;
  TF_LITE_ENSURE(context, NormalizeAxis(params->axis, rank, &shape->axis));
  int batch_dims = params->batch_dims;
  // A negative batch_dims counts from the rank of the positions tensor, not of the input: with
  // positions of rank 2, -1 becomes 1.
  if (batch_dims < 0) batch_dims += positions->dims->size;
  // Batch axes have to lie before the gather axis and exist in positions. Together with the equal
  // lengths checked below, this lets both tensors be walked batch by batch.
  TF_LITE_ENSURE(context, batch_dims >= 0 && batch_dims <= shape->axis &&
                              batch_dims <= positions->dims->size);
  for (int i = 0; i < batch_dims; ++i) {
    TF_LITE_ENSURE_EQ(context, input->dims->data[i], positions->dims->data[i]);
  }
  shape->batch_dims = batch_dims;
  return kTfLiteOk;
}

TfLiteStatus GatherPrepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input;
  const TfLiteTensor* positions;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &positions));
  // The index type is settled here, so GatherEval only has to tell int32 from int64.
  TF_LITE_ENSURE(context, positions->type == kTfLiteInt32 || positions->type == kTfLiteInt64);
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, input->type);
  // Quantized tables keep their parameters on the gathered rows.
  GatherShape shape;
  TF_LITE_ENSURE_OK(context, GatherParams(context, node, &shape));
  std::vector<int> dims;
  // The output takes the input axes before the gather axis, then the positions axes after the
  // batch ones, then the remaining input axes. Input {2, 5, 8} with positions {2, 3}, axis 1 and
  // one batch axis gives {2, 3, 8}. Index values play no part, so the output can be sized here.
  for (int i = 0; i < shape.axis; ++i) dims.push_back(input->dims->data[i]);
  for (int i = shape.batch_dims; i < positions->dims->size; ++i) {
    dims.push_back(positions->dims->data[i]);
  }
  for (int i = shape.axis + 1; i < input->dims->size; ++i) dims.push_back(input->dims->data[i]);
  return ResizeOutput(context, output, dims);
}

TfLiteStatus GatherEval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  const TfLiteTensor* positions = GetInput(context, node, 1);
  TfLiteTensor* output = GetOutput(context, node, 0);
  size_t element;
  TF_LITE_ENSURE_OK(context, ElementSize(context, input, &element));
  GatherShape shape;
  TF_LITE_ENSURE_OK(context, GatherParams(context, node, &shape));
  const std::vector<int> in_dims = IntArrayToVector(input->dims);
  const std::vector<int> pos_dims = IntArrayToVector(positions->dims);
  // The input is viewed as batches x outer x axis_size x inner, and positions as batches x count.
  // One copy moves the inner part.
  const int64_t batches = Product(in_dims, 0, shape.batch_dims);
  const int64_t outer = Product(in_dims, shape.batch_dims, shape.axis);
  const int64_t axis_size = in_dims[shape.axis];
  const int64_t inner = Product(in_dims, shape.axis + 1, in_dims.size());
  const int64_t count = Product(pos_dims, shape.batch_dims, pos_dims.size());
  const size_t row = static_cast<size_t>(inner) * element;
  const char* in = input->data.raw_const;
  char* out = output->data.raw;
  for (int64_t b = 0; b < batches; ++b) {
    for (int64_t o = 0; o < outer; ++o) {
      for (int64_t c = 0; c < count; ++c) {
        // Positions depend on the batch alone, so the same count indices are used again for every
        // outer index within it.
        const int64_t p = b * count + c;
        const int64_t index = positions->type == kTfLiteInt32 ? positions->data.i32[p]
                                                              : positions->data.i64[p];
        // Indices are checked while copying, so a bad one ends the call with part of the output
        // already written. Negative indices are errors and do not count from the end.
        if (index < 0 || index >= axis_size) {
          TF_LITE_KERNEL_LOG(context, "GATHER: index %lld out of range [0, %lld).",
                             static_cast<long long>(index), static_cast<long long>(axis_size));
          return kTfLiteError;
        }
        // For input {2, 5, 8} with one batch axis and gather axis 1, batch 1 and index 3 give ((1
        // * 1 + 0) * 5 + 3) * 8 = 64.
        const int64_t src = ((b * outer + o) * axis_size + index) * inner;
        std::memcpy(out, in + src * element, row);
        out += row;
      }
    }
  }
  return kTfLiteOk;
}

// ----- DYNAMIC_UPDATE_SLICE -----

TfLiteStatus DynamicUpdateSlicePrepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 3);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* operand;
  const TfLiteTensor* update;
  const TfLiteTensor* start;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &operand));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &update));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 2, &start));
  TF_LITE_ENSURE_TYPES_EQ(context, update->type, operand->type);
  TF_LITE_ENSURE(context, start->type == kTfLiteInt32 || start->type == kTfLiteInt64);
  TF_LITE_ENSURE_EQ(context, NumDimensions(start), 1);
  // One start value is needed per operand axis, because DynamicUpdateSliceEval indexes start by
  // axis.
  TF_LITE_ENSURE_EQ(context, SizeOfDimension(start, 0), NumDimensions(operand));
  TF_LITE_ENSURE_EQ(context, NumDimensions(update), NumDimensions(operand));
  TF_LITE_ENSURE(context, NumDimensions(operand) <= internal::kMaxRank);
  for (int d = 0; d < NumDimensions(operand); ++d) {
    // The update may not be longer than the operand on any axis; this keeps the limit used for
    // clamping from going negative.
    TF_LITE_ENSURE(context, update->dims->data[d] <= operand->dims->data[d]);
  }
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, operand->type);
  // The output has the operand's shape whatever the start values are, so it can be sized here even
  // when start is not constant.
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(operand->dims));
}

TfLiteStatus DynamicUpdateSliceEval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* operand = GetInput(context, node, 0);
  const TfLiteTensor* update = GetInput(context, node, 1);
  TfLiteTensor* output = GetOutput(context, node, 0);
  size_t element;
  TF_LITE_ENSURE_OK(context, ElementSize(context, operand, &element));
  std::vector<int64_t> start;
  TF_LITE_ENSURE_OK(context, ReadIndexVector(context, GetInput(context, node, 2), &start));
  // The operand is copied in full first and the update is then written over it; the other order
  // would wipe out the update. If both share a buffer, CopyWhole skips the copy.
  TF_LITE_ENSURE_OK(context, CopyWhole(context, operand, output));
  const int rank = operand->dims->size;
  // Starts are clamped so that the update lies inside the operand.
  for (int d = 0; d < rank; ++d) {
    // Last start at which the update still fits: with operand length 10 and update length 4 the
    // limit is 6, so a start of 8 becomes 6 and -2 becomes 0.
    const int64_t limit = operand->dims->data[d] - update->dims->data[d];
    start[d] = std::min(std::max<int64_t>(start[d], 0), limit);
  }
  const int64_t n = NumElements(update);
  // Besides saving work, this keeps the loop below from running with an inner_dim of 0, which
  // would not advance i.
  if (n == 0) return kTfLiteOk;
  const std::vector<int64_t> out_strides = internal::Strides(IntArrayToVector(operand->dims));
  // Rows of the last axis are contiguous in both tensors, so each is copied in one go. A scalar is
  // treated as a row of one element.
  const int inner_dim = rank > 0 ? update->dims->data[rank - 1] : 1;
  const size_t run = static_cast<size_t>(inner_dim) * element;
  std::vector<int> index(rank, 0);
  const char* src = update->data.raw_const;
  for (int64_t i = 0; i < n; i += inner_dim) {
    int64_t dst = 0;
    // The row's offset is computed afresh from the clamped start. The last entry of index stays 0,
    // since a whole row is written at a time.
    for (int d = 0; d < rank; ++d) dst += (start[d] + index[d]) * out_strides[d];
    std::memcpy(output->data.raw + dst * element, src, run);
    src += run;
    // Carrying starts at the second last axis because the copy has already covered the last one.
    for (int d = rank - 2; d >= 0; --d) {
      if (++index[d] < update->dims->data[d]) break;
      index[d] = 0;
    }
  }
  return kTfLiteOk;
}

}  // namespace

// The Eval functions trust what their Prepare has checked, such as types, ranks and axes, so each
// operator must keep its own pair.
LX_TFLITE_REGISTRATION(RESHAPE, ReshapePrepare, ReshapeEval)
LX_TFLITE_REGISTRATION(EXPAND_DIMS, ExpandDimsPrepare, ExpandDimsEval)
LX_TFLITE_REGISTRATION(SQUEEZE, SqueezePrepare, SqueezeEval)
LX_TFLITE_REGISTRATION(TRANSPOSE, TransposePrepare, TransposeEval)
LX_TFLITE_REGISTRATION(CONCATENATION, ConcatenationPrepare, ConcatenationEval)
LX_TFLITE_REGISTRATION(SLICE, SlicePrepare, SliceEval)
LX_TFLITE_REGISTRATION(STRIDED_SLICE, StridedSlicePrepare, StridedSliceEval)
LX_TFLITE_REGISTRATION(SPLIT, SplitPrepare, SplitEval)
LX_TFLITE_REGISTRATION(PACK, PackPrepare, PackEval)
LX_TFLITE_REGISTRATION(UNPACK, UnpackPrepare, UnpackEval)
LX_TFLITE_REGISTRATION(GATHER, GatherPrepare, GatherEval)
LX_TFLITE_REGISTRATION(DYNAMIC_UPDATE_SLICE, DynamicUpdateSlicePrepare, DynamicUpdateSliceEval)

}  // namespace tflite::ops::builtin
