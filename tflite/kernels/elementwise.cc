// Element-wise kernels: broadcasting binary arithmetic, unary activations, softmax.
#include <cmath>
#include <limits>
#include <type_traits>

#include "tflite/kernels/internal.h"
#include "tflite/kernels/register.h"

namespace tflite::ops::builtin {
namespace {

// Computes broadcasting arithmetic on two tensors, float activations and softmax over the last
// axis, as pairs of Prepare and Eval functions. Prepare checks operand counts, types and shapes
// and sizes the output, and Eval relies on that without checking shapes again, so it must come
// second. Binary ops on floats first try whole runs through the active vector kernels; shapes
// those cannot take, and integers, go through a scalar loop. Unary ops and softmax hand the entire
// tensor to one kernel call. The operation is a template argument throughout, so each one gets its
// own instantiation.
enum class BinaryOp { kAdd, kSub, kMul, kDiv, kSquaredDifference };

// Supplies the operator name for error messages; the empty string after the switch is reached just
// for a value outside the enumerators.
const char* BinaryName(BinaryOp op) {
  switch (op) {
    case BinaryOp::kAdd: return "ADD";
    case BinaryOp::kSub: return "SUB";
    case BinaryOp::kMul: return "MUL";
    case BinaryOp::kDiv: return "DIV";
    case BinaryOp::kSquaredDifference: return "SQUARED_DIFFERENCE";
  }
  return "";
}

// Reads the fused activation from the parameter struct that belongs to the op, so kOp must match
// the node's real operator or the cast reads the wrong type. Missing parameters mean no
// activation, and SQUARED_DIFFERENCE reports none without touching builtin_data. Prepare and Eval
// both call this, so the activation that was validated is the one applied.
TfLiteFusedActivation BinaryActivation(BinaryOp op, const TfLiteNode* node) {
  if (node->builtin_data == nullptr) return kTfLiteActNone;
  switch (op) {
    case BinaryOp::kAdd: return static_cast<TfLiteAddParams*>(node->builtin_data)->activation;
    case BinaryOp::kSub: return static_cast<TfLiteSubParams*>(node->builtin_data)->activation;
    case BinaryOp::kMul: return static_cast<TfLiteMulParams*>(node->builtin_data)->activation;
    case BinaryOp::kDiv: return static_cast<TfLiteDivParams*>(node->builtin_data)->activation;
    case BinaryOp::kSquaredDifference: return kTfLiteActNone;
  }
  return kTfLiteActNone;
}

template <BinaryOp kOp>
TfLiteStatus BinaryPrepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 2);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* a;
  const TfLiteTensor* b;
  TfLiteTensor* output;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &a));
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 1, &b));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_TYPES_EQ(context, a->type, b->type);
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, a->type);
  // int32 passes for all five ops, int64 just for ADD, SUB and MUL. BinaryEval can dispatch int64
  // for any op, so this check is what keeps int64 DIV and SQUARED_DIFFERENCE out.
  const bool int_ok = a->type == kTfLiteInt32 ||
                      (a->type == kTfLiteInt64 && kOp != BinaryOp::kDiv &&
                       kOp != BinaryOp::kSquaredDifference);
  if (a->type != kTfLiteFloat32 && !int_ok) {
    LX_TFLITE_UNSUPPORTED_TYPE(context, a->type, BinaryName(kOp));
  }
  const TfLiteFusedActivation activation = BinaryActivation(kOp, node);
  float lo, hi;
  // Only the return value matters here; lo and hi are discarded. Tanh and sigmoid are let through
  // by name because they are curves rather than clamps to a range.
  if (!internal::ActivationRange(activation, &lo, &hi) && activation != kTfLiteActTanh &&
      activation != kTfLiteActSigmoid) {
    TF_LITE_KERNEL_LOG(context, "%s: unsupported fused activation %d.", BinaryName(kOp),
                       static_cast<int>(activation));
    return kTfLiteError;
  }
  TF_LITE_ENSURE(context, a->dims->size <= internal::kMaxRank && b->dims->size <= internal::kMaxRank);
  TfLiteIntArray* shape = nullptr;
  // Incompatible shapes fail here, for example [2,3] against [2,4], while [2,3] against [3] gives
  // [2,3]. ResizeTensor takes ownership of the resulting array, so it is not freed here.
  TF_LITE_ENSURE_OK(context, CalculateShapeForBroadcast(context, a, b, &shape));
  return context->ResizeTensor(context, output, shape);
}

// Integer arithmetic wraps as two's complement: it is done in the unsigned type, where
// overflow is defined, so a model's operands never reach signed overflow.
template <BinaryOp kOp, typename T>
inline bool ApplyInteger(T x, T y, T* out) {
  using U = std::make_unsigned_t<T>;
  const U ux = static_cast<U>(x);
  const U uy = static_cast<U>(y);
  switch (kOp) {
    // The sum wraps modulo the type's width: for int32, 2147483647 + 1 is stored as -2147483648.
    case BinaryOp::kAdd: *out = static_cast<T>(ux + uy); return true;
    case BinaryOp::kSub: *out = static_cast<T>(ux - uy); return true;
    case BinaryOp::kMul: *out = static_cast<T>(ux * uy); return true;
    case BinaryOp::kDiv:
      // A false return is the signal for a zero divisor; the caller stops its loop and turns it
      // into an error. The test has to come before the division, which is undefined for integers
      // when y is 0.
      if (y == 0) return false;
      // The lowest value over -1 overflows; its wrapped quotient is the value itself.
      *out = y == -1 ? static_cast<T>(U{0} - ux) : static_cast<T>(x / y);
      return true;
    case BinaryOp::kSquaredDifference: {
      // The sign of the difference does not matter once squared, even after wrapping: for int32 2
      // and 5, d is 4294967293, and d * d reduces to 9.
      const U d = ux - uy;
      *out = static_cast<T>(d * d);
      return true;
    }
  }
  return false;
}

// Translates by name, so the two enums need not share an order or numbering. A new BinaryOp needs
// its own case, otherwise it falls through to addition.
constexpr internal::BinaryFn VectorFn(BinaryOp op) {
  switch (op) {
    case BinaryOp::kAdd: return internal::BinaryFn::kAdd;
    case BinaryOp::kSub: return internal::BinaryFn::kSub;
    case BinaryOp::kMul: return internal::BinaryFn::kMul;
    case BinaryOp::kDiv: return internal::BinaryFn::kDiv;
    case BinaryOp::kSquaredDifference: return internal::BinaryFn::kSquaredDifference;
  }
  return internal::BinaryFn::kAdd;
}

// True when `part`'s shape, leading ones dropped, is the trailing part of `full`'s: `part`
// repeats along the outer axes, as a bias does.
bool IsInnerBroadcast(const TfLiteTensor* full, const TfLiteTensor* part) {
  // Leading ones only pad the rank, so they are skipped before the trailing dimensions are
  // compared. With full [2,3,4], part [1,3,4] leaves [3,4] and matches, while [3,1] fails because
  // 1 differs from 4. A part made of ones alone leaves rank 0 and matches.
  int first = 0;
  while (first < part->dims->size && part->dims->data[first] == 1) ++first;
  const int rank = part->dims->size - first;
  if (rank > full->dims->size) return false;
  for (int i = 0; i < rank; ++i) {
    if (part->dims->data[first + i] != full->dims->data[full->dims->size - rank + i]) {
      return false;
    }
  }
  return true;
}

// True when `part` has `full`'s rank, its leading dimensions and then only ones: one value
// per row of `full`, as a layer norm's mean is.
bool IsRowBroadcast(const TfLiteTensor* full, const TfLiteTensor* part) {
  if (part->dims->size != full->dims->size) return false;
  // Finds where the shared leading dimensions end, after which only ones may follow. With full
  // [2,3,4], part [2,3,1] passes, but [2,1,4] stops at the second axis and then fails on the 4.
  int d = 0;
  while (d < part->dims->size && part->dims->data[d] == full->dims->data[d]) ++d;
  for (; d < part->dims->size; ++d) {
    if (part->dims->data[d] != 1) return false;
  }
  return true;
}

// Float cases the vector kernels take whole: equal shapes, a scalar operand, an operand
// repeating along the outer axes, one value per row, or a column against a row. False for
// other broadcasts.
template <BinaryOp kOp>
bool VectorBinary(const TfLiteTensor* a, const TfLiteTensor* b, TfLiteTensor* output,
                  TfLiteFusedActivation activation) {
  const internal::VectorKernels& kernels = internal::ActiveKernels();
  const float* x = a->data.f;
  const float* y = b->data.f;
  float* out = output->data.f;
  const int64_t n = NumElements(output);
  const int64_t na = NumElements(a), nb = NumElements(b);
  // An operand with as many elements as a non-empty output repeats nowhere, so it can be read
  // linearly. This also covers shapes that differ just by ones, such as [4] and [1,4].
  if (na == n && nb == n) {
    kernels.binary(VectorFn(kOp), x, false, y, false, n, out);
  } else if (na == 1 || nb == 1) {
    // The flags mark which side is the single value. Operands keep their sides in this and the
    // following calls, since SUB and DIV depend on order.
    kernels.binary(VectorFn(kOp), x, na == 1, y, nb == 1, n, out);
  } else if (na == n && nb > 0 && IsInnerBroadcast(output, b)) {
    // Each pass combines one block of a with the whole of b. The block size divides n because b
    // matches the trailing dimensions, and the nb > 0 test keeps the step from being zero, which
    // would never end the loop.
    for (int64_t i = 0; i < n; i += nb) {
      kernels.binary(VectorFn(kOp), x + i, false, y, false, nb, out + i);
    }
  } else if (nb == n && na > 0 && IsInnerBroadcast(output, a)) {
    for (int64_t i = 0; i < n; i += na) {
      kernels.binary(VectorFn(kOp), x, false, y + i, false, na, out + i);
    }
  } else if (na == n && nb > 0 && IsRowBroadcast(output, b)) {
    // Number of consecutive output elements sharing one value of b: for output [2,3,4] and b
    // [2,3,1], 24 / 6 = 4.
    const int64_t row = n / nb;
    for (int64_t r = 0; r < nb; ++r) {
      kernels.binary(VectorFn(kOp), x + r * row, false, y + r, true, row, out + r * row);
    }
  } else if (nb == n && na > 0 && IsRowBroadcast(output, a)) {
    const int64_t row = n / na;
    for (int64_t r = 0; r < na; ++r) {
      kernels.binary(VectorFn(kOp), x + r, true, y + r * row, false, row, out + r * row);
    }
  } else if (na > 0 && nb > 0 && na * nb == n && IsRowBroadcast(output, a) &&
             IsInnerBroadcast(output, b)) {
    // A column against a row: each row of the output is one value of a with all of b.
    for (int64_t r = 0; r < na; ++r) {
      // With a [3,1] and b [1,4], n is 12: pass r writes out[4r] to out[4r + 3] from a[r] and all
      // four values of b.
      kernels.binary(VectorFn(kOp), x + r, true, y, false, nb, out + r * nb);
    }
  } else if (na > 0 && nb > 0 && na * nb == n && IsRowBroadcast(output, b) &&
             IsInnerBroadcast(output, a)) {
    for (int64_t r = 0; r < nb; ++r) {
      kernels.binary(VectorFn(kOp), x, false, y + r, true, na, out + r * na);
    }
  } else {
    // Nothing has been written to the output at this point, so the caller can start over with the
    // scalar loop.
    return false;
  }
  // The activation runs once over the finished output, so the scalar path must not apply it again;
  // the true return makes the caller stop there.
  internal::ApplyActivation(kernels, activation, out, n);
  return true;
}

template <BinaryOp kOp, typename T>
inline bool Apply(T x, T y, T* out) {
  // Integers need the wrapping and zero-divisor handling of ApplyInteger. Floats use plain
  // operators and return true even for division by zero, which yields an infinity or NaN, so only
  // integer division can fail.
  if constexpr (std::is_integral_v<T>) {
    return ApplyInteger<kOp>(x, y, out);
  } else {
    switch (kOp) {
      case BinaryOp::kAdd: *out = x + y; return true;
      case BinaryOp::kSub: *out = x - y; return true;
      case BinaryOp::kMul: *out = x * y; return true;
      case BinaryOp::kDiv: *out = x / y; return true;
      case BinaryOp::kSquaredDifference: *out = (x - y) * (x - y); return true;
    }
    return false;
  }
}

template <BinaryOp kOp, typename T>
TfLiteStatus BinaryEvalTyped(TfLiteContext* context, const TfLiteTensor* a,
                             const TfLiteTensor* b, TfLiteTensor* output,
                             TfLiteFusedActivation activation) {
  const T* x = reinterpret_cast<const T*>(a->data.raw_const);
  const T* y = reinterpret_cast<const T*>(b->data.raw_const);
  T* out = reinterpret_cast<T*>(output->data.raw);
  const int64_t n = NumElements(output);
  if constexpr (std::is_same_v<T, float>) {
    if (VectorBinary<kOp>(a, b, output, activation)) return kTfLiteOk;
  }
  // Cleared by the first zero divisor, which ends whichever loop is running. Elements before it
  // have already been written, so the output is partly filled when the error is returned.
  bool ok = true;
  auto finish = [&](int64_t i, T value) {
    if constexpr (std::is_same_v<T, float>) {
      out[i] = internal::ApplyActivation(activation, value);
    } else if constexpr (std::is_same_v<T, int32_t>) {
      out[i] = internal::ApplyActivation(activation, value);
    } else {
      out[i] = value;
    }
  };
  if (HaveSameShapes(a, b)) {
    for (int64_t i = 0; i < n && ok; ++i) {
      // Zero-initialised because a failed Apply leaves v unset, yet finish still runs for that
      // element before the loop condition sees the failure.
      T v{};
      ok = Apply<kOp>(x[i], y[i], &v);
      finish(i, v);
    }
  } else if (NumElements(b) == 1) {
    // A one-element operand is read at index 0 whatever its rank, so [1] and [1,1] both land here.
    for (int64_t i = 0; i < n && ok; ++i) {
      T v{};
      ok = Apply<kOp>(x[i], y[0], &v);
      finish(i, v);
    }
  } else if (NumElements(a) == 1) {
    for (int64_t i = 0; i < n && ok; ++i) {
      T v{};
      ok = Apply<kOp>(x[0], y[i], &v);
      finish(i, v);
    }
  } else {
    // General broadcast: walk the output with per-input strides, 0 along broadcast axes.
    const int rank = output->dims->size;
    std::vector<int> out_dims = IntArrayToVector(output->dims);
    std::vector<int64_t> sa(rank, 0), sb(rank, 0);
    // Right-aligns the tensor's axes with the output's and gives size-1 axes stride 0, so moving
    // along them rereads the same element. Axes the tensor lacks keep their initial 0. For output
    // [2,3,4], shape [2,1,4] gets strides [4,0,1] and [3,1] gets [0,1,0].
    auto fill = [rank](const TfLiteTensor* t, std::vector<int64_t>* s) {
      const int r = t->dims->size;
      int64_t stride = 1;
      for (int i = r - 1; i >= 0; --i) {
        const int d = t->dims->data[i];
        (*s)[rank - r + i] = d == 1 ? 0 : stride;
        stride *= d;
      }
    };
    fill(a, &sa);
    fill(b, &sb);
    std::vector<int> index(rank, 0);
    int64_t ia = 0, ib = 0;
    for (int64_t i = 0; i < n && ok; ++i) {
      T v{};
      ok = Apply<kOp>(x[ia], y[ib], &v);
      finish(i, v);
      // Advances like an odometer, last axis first. When an axis reaches its end, its whole
      // contribution is subtracted and the next outer axis moves. With output [2,3,4] and strides
      // [4,0,1], ia goes 0 to 3, steps to 4, drops back to 0 and repeats that row three times
      // before the outermost axis moves it to 4.
      for (int d = rank - 1; d >= 0; --d) {
        ++index[d];
        ia += sa[d];
        ib += sb[d];
        if (index[d] < out_dims[d]) break;
        ia -= sa[d] * out_dims[d];
        ib -= sb[d] * out_dims[d];
        index[d] = 0;
      }
    }
  }
  if (!ok) {
    TF_LITE_KERNEL_LOG(context, "Division by zero");
    return kTfLiteError;
  }
  return kTfLiteOk;
}

template <BinaryOp kOp>
TfLiteStatus BinaryEval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* a = GetInput(context, node, 0);
  const TfLiteTensor* b = GetInput(context, node, 1);
  TfLiteTensor* output = GetOutput(context, node, 0);
  const TfLiteFusedActivation activation = BinaryActivation(kOp, node);
  // Inputs share one type, as Prepare verified, so a's type selects the instantiation for both
  // operands and the output.
  switch (a->type) {
    case kTfLiteFloat32: return BinaryEvalTyped<kOp, float>(context, a, b, output, activation);
    case kTfLiteInt32: return BinaryEvalTyped<kOp, int32_t>(context, a, b, output, activation);
    case kTfLiteInt64: return BinaryEvalTyped<kOp, int64_t>(context, a, b, output, activation);
    default: LX_TFLITE_UNSUPPORTED_TYPE(context, a->type, BinaryName(kOp));
  }
}

// ----- Unary float kernels -----

enum class UnaryOp { kTanh, kLogistic, kRelu, kRsqrt };

// The checks are the same for each unary op, so kOp does not affect the body and the error text
// stays generic.
template <UnaryOp kOp>
TfLiteStatus UnaryPrepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input;
  TfLiteTensor* output;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, input->type);
  if (input->type != kTfLiteFloat32) {
    LX_TFLITE_UNSUPPORTED_TYPE(context, input->type, "unary operator");
  }
  // The shape is copied because ResizeTensor takes ownership of the array it is given, while
  // input->dims still belongs to the input tensor.
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

template <UnaryOp kOp>
TfLiteStatus UnaryEval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  // Resolved at compile time. The last branch catches whatever is not listed above it, so a new
  // UnaryOp needs its own branch or it would run as kRsqrt.
  constexpr internal::UnaryFn kFn = kOp == UnaryOp::kTanh       ? internal::UnaryFn::kTanh
                                    : kOp == UnaryOp::kLogistic ? internal::UnaryFn::kLogistic
                                    : kOp == UnaryOp::kRelu     ? internal::UnaryFn::kRelu
                                                                : internal::UnaryFn::kRsqrt;
  internal::ActiveKernels().unary(kFn, input->data.f, NumElements(input), output->data.f);
  return kTfLiteOk;
}

// ----- Softmax and log-softmax over the last axis -----

template <bool kLog>
TfLiteStatus SoftmaxPrepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input;
  TfLiteTensor* output;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, input->type);
  if (input->type != kTfLiteFloat32) {
    LX_TFLITE_UNSUPPORTED_TYPE(context, input->type, kLog ? "LOG_SOFTMAX" : "SOFTMAX");
  }
  // A scalar has no last axis; SoftmaxEval indexes dims at size - 1 and depends on this check.
  TF_LITE_ENSURE(context, NumDimensions(input) >= 1);
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

template <bool kLog>
TfLiteStatus SoftmaxEval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  // beta is taken from the node for plain softmax only; log-softmax, or a node without parameters,
  // uses 1.
  const float beta =
      (!kLog && node->builtin_data != nullptr)
          ? static_cast<TfLiteSoftmaxParams*>(node->builtin_data)->beta
          : 1.0f;
  const int depth = input->dims->data[input->dims->size - 1];
  // An empty last axis means there are no elements to write, and returning here also avoids
  // dividing by zero on the next line.
  if (depth == 0) return kTfLiteOk;
  // All outer axes are flattened into independent rows: [2,3,4] becomes 6 rows of depth 4.
  const int64_t rows = NumElements(input) / depth;
  internal::ActiveKernels().softmax(input->data.f, rows, depth, beta, kLog, output->data.f);
  return kTfLiteOk;
}

}  // namespace

// Prepare and Eval in an entry must carry the same template argument, since Eval relies on the
// type and activation checks made for that particular op.
LX_TFLITE_REGISTRATION(ADD, BinaryPrepare<BinaryOp::kAdd>, BinaryEval<BinaryOp::kAdd>)
LX_TFLITE_REGISTRATION(SUB, BinaryPrepare<BinaryOp::kSub>, BinaryEval<BinaryOp::kSub>)
LX_TFLITE_REGISTRATION(MUL, BinaryPrepare<BinaryOp::kMul>, BinaryEval<BinaryOp::kMul>)
LX_TFLITE_REGISTRATION(DIV, BinaryPrepare<BinaryOp::kDiv>, BinaryEval<BinaryOp::kDiv>)
LX_TFLITE_REGISTRATION(SQUARED_DIFFERENCE, BinaryPrepare<BinaryOp::kSquaredDifference>,
                       BinaryEval<BinaryOp::kSquaredDifference>)
LX_TFLITE_REGISTRATION(TANH, UnaryPrepare<UnaryOp::kTanh>, UnaryEval<UnaryOp::kTanh>)
LX_TFLITE_REGISTRATION(LOGISTIC, UnaryPrepare<UnaryOp::kLogistic>, UnaryEval<UnaryOp::kLogistic>)
LX_TFLITE_REGISTRATION(RELU, UnaryPrepare<UnaryOp::kRelu>, UnaryEval<UnaryOp::kRelu>)
LX_TFLITE_REGISTRATION(RSQRT, UnaryPrepare<UnaryOp::kRsqrt>, UnaryEval<UnaryOp::kRsqrt>)
LX_TFLITE_REGISTRATION(SOFTMAX, SoftmaxPrepare<false>, SoftmaxEval<false>)
LX_TFLITE_REGISTRATION(LOG_SOFTMAX, SoftmaxPrepare<true>, SoftmaxEval<true>)

}  // namespace tflite::ops::builtin
