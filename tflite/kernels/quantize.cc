// Type conversions: CAST between numeric types, QUANTIZE (float to affine integers) and
// DEQUANTIZE (affine integers or half floats to float).
#include <cmath>
#include <limits>

#include "Eigen/Core"
#include "tflite/kernels/internal.h"
#include "tflite/kernels/register.h"

namespace tflite::ops::builtin {
namespace {

// Converts one value; float to integer saturates (NaN gives 0) so that no input value
// has undefined behaviour.
template <typename To, typename From>
To Convert(From v) {
  // bool has to be tested before the integral case, since std::is_integral_v is true for bool as
  // well. Here a fraction such as 0.25 becomes true, and so does NaN, because NaN compares unequal
  // to 0.
  if constexpr (std::is_same_v<To, bool>) {
    return v != From(0);
  } else if constexpr (std::is_integral_v<To> && std::is_floating_point_v<From>) {
    if (std::isnan(v)) return 0;
    // The limits are compared in double because float cannot hold the int32 maximum exactly. For
    // int64 even double rounds the maximum up to 2^63, and the >= below still catches that value,
    // so the final cast sees values that fit the target.
    const double d = static_cast<double>(v);
    if (d <= static_cast<double>(std::numeric_limits<To>::lowest())) {
      return std::numeric_limits<To>::lowest();
    }
    if (d >= static_cast<double>(std::numeric_limits<To>::max())) {
      return std::numeric_limits<To>::max();
    }
    // What is left lies strictly between the limits, and the cast drops the fraction towards zero:
    // 2.9 gives 2 and -2.9 gives -2.
    return static_cast<To>(v);
  } else {
    // Integer to integer does not saturate: an int32 of 300 cast to uint8 gives 44, the low eight
    // bits.
    return static_cast<To>(v);
  }
}

template <typename To, typename From>
void CastAll(const void* in, void* out, int64_t n) {
  const From* x = static_cast<const From*>(in);
  To* y = static_cast<To*>(out);
  for (int64_t i = 0; i < n; ++i) y[i] = Convert<To>(x[i]);
}

// Second half of the dispatch: From is already fixed and the target type picks the loop. False
// means that no loop ran and the output was left untouched.
template <typename From>
bool CastFrom(TfLiteType to, const void* in, void* out, int64_t n) {
  switch (to) {
    case kTfLiteFloat32: CastAll<float, From>(in, out, n); return true;
    case kTfLiteFloat64: CastAll<double, From>(in, out, n); return true;
    case kTfLiteInt32: CastAll<int32_t, From>(in, out, n); return true;
    case kTfLiteInt64: CastAll<int64_t, From>(in, out, n); return true;
    case kTfLiteInt16: CastAll<int16_t, From>(in, out, n); return true;
    case kTfLiteUInt16: CastAll<uint16_t, From>(in, out, n); return true;
    case kTfLiteUInt32: CastAll<uint32_t, From>(in, out, n); return true;
    case kTfLiteUInt8: CastAll<uint8_t, From>(in, out, n); return true;
    case kTfLiteInt8: CastAll<int8_t, From>(in, out, n); return true;
    case kTfLiteBool: CastAll<bool, From>(in, out, n); return true;
    default: return false;
  }
}

// First half of the dispatch: picks From, then hands over to CastFrom. Ten source types times ten
// target types give a hundred instantiations of CastAll.
bool Cast(TfLiteType from, TfLiteType to, const void* in, void* out, int64_t n) {
  switch (from) {
    case kTfLiteFloat32: return CastFrom<float>(to, in, out, n);
    case kTfLiteFloat64: return CastFrom<double>(to, in, out, n);
    case kTfLiteInt32: return CastFrom<int32_t>(to, in, out, n);
    case kTfLiteInt64: return CastFrom<int64_t>(to, in, out, n);
    case kTfLiteInt16: return CastFrom<int16_t>(to, in, out, n);
    case kTfLiteUInt16: return CastFrom<uint16_t>(to, in, out, n);
    case kTfLiteUInt32: return CastFrom<uint32_t>(to, in, out, n);
    case kTfLiteUInt8: return CastFrom<uint8_t>(to, in, out, n);
    case kTfLiteInt8: return CastFrom<int8_t>(to, in, out, n);
    case kTfLiteBool: return CastFrom<bool>(to, in, out, n);
    default: return false;
  }
}

// This list has to match the cases in Cast and CastFrom. A type added here alone would pass
// CastPrepare and then fail in CastEval; one added there alone would be refused by CastPrepare.
bool CastSupported(TfLiteType t) {
  switch (t) {
    case kTfLiteFloat32: case kTfLiteFloat64: case kTfLiteInt32: case kTfLiteInt64:
    case kTfLiteInt16: case kTfLiteUInt16: case kTfLiteUInt32: case kTfLiteUInt8:
    case kTfLiteInt8: case kTfLiteBool:
      return true;
    default:
      return false;
  }
}

TfLiteStatus CastPrepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input;
  TfLiteTensor* output;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  if (!CastSupported(input->type)) LX_TFLITE_UNSUPPORTED_TYPE(context, input->type, "CAST");
  if (!CastSupported(output->type)) LX_TFLITE_UNSUPPORTED_TYPE(context, output->type, "CAST");
  // ResizeTensor takes ownership of the array it is given, so the input's dims are copied rather
  // than passed directly.
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

TfLiteStatus CastEval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  // Cast reports an unhandled type by returning false, which the macro turns into an error status
  // for the interpreter.
  TF_LITE_ENSURE(context, Cast(input->type, output->type, input->data.raw_const,
                               output->data.raw, NumElements(input)));
  return kTfLiteOk;
}

// Affine parameters of a tensor, one (scale, zero point) per channel along `dimension`
// (a single channel for per-tensor quantization).
struct Affine {
  // Both arrays are borrowed from the tensor's quantization parameters, so an Affine must not
  // outlive them. It is rebuilt in Prepare and in Eval instead of being stored on the node.
  const float* scales;
  const int* zero_points;
  int channels;
  int dimension;
};

// Validates a tensor's quantization and exposes it as an Affine. Both Prepare functions call it
// just for the checks; both Eval functions call it again for the values.
TfLiteStatus GetAffine(TfLiteContext* context, const TfLiteTensor* t, Affine* affine) {
  if (t->quantization.type != kTfLiteAffineQuantization || t->quantization.params == nullptr) {
    TF_LITE_KERNEL_LOG(context, "Tensor %s has no quantization parameters.",
                       t->name != nullptr ? t->name : "");
    return kTfLiteError;
  }
  const auto* q = static_cast<const TfLiteAffineQuantization*>(t->quantization.params);
  TF_LITE_ENSURE(context, q->scale != nullptr && q->zero_point != nullptr);
  // With at least one scale and as many zero points, a single channel index below the size is
  // valid for both arrays.
  TF_LITE_ENSURE(context, q->scale->size >= 1 && q->scale->size == q->zero_point->size);
  affine->scales = q->scale->data;
  affine->zero_points = q->zero_point->data;
  affine->channels = q->scale->size;
  affine->dimension = q->quantized_dimension;
  // The dimension matters for several channels alone, because InnerSize and the conversion loops
  // ignore it when there is one. Here the axis must exist and its length must equal the number of
  // scales, so that a computed channel belongs to a real slice.
  if (affine->channels > 1) {
    TF_LITE_ENSURE(context, affine->dimension >= 0 && affine->dimension < t->dims->size);
    TF_LITE_ENSURE_EQ(context, t->dims->data[affine->dimension], affine->channels);
  }
  // Rejects zero, which QuantizeAll would divide by, and also negative and NaN scales, since NaN >
  // 0 is false.
  for (int c = 0; c < affine->channels; ++c) TF_LITE_ENSURE(context, affine->scales[c] > 0.0f);
  return kTfLiteOk;
}

// Channel of each flat element: (i / inner) % channels.
int64_t InnerSize(const TfLiteTensor* t, const Affine& affine) {
  // Counts the elements that follow one another within the same channel. For dims {2, 3, 4}
  // quantized along axis 1 it is 4, so flat element 17 falls in channel (17 / 4) % 3 = 1.
  if (affine.channels == 1) return 1;
  return internal::Product(IntArrayToVector(t->dims), affine.dimension + 1, t->dims->size);
}

// The scale and zero point come from the output, since the float input has none.
TfLiteStatus QuantizePrepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input;
  TfLiteTensor* output;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_TYPES_EQ(context, input->type, kTfLiteFloat32);
  if (output->type != kTfLiteInt8 && output->type != kTfLiteUInt8 &&
      output->type != kTfLiteInt16) {
    LX_TFLITE_UNSUPPORTED_TYPE(context, output->type, "QUANTIZE");
  }
  // The resize has to come before GetAffine, which compares the channel count with the output's
  // own dims.
  TF_LITE_ENSURE_OK(context, context->ResizeTensor(context, output,
                                                   TfLiteIntArrayCopy(input->dims)));
  Affine affine;
  return GetAffine(context, output, &affine);
}

// Computes round(x / scale) + zero point, clamped to the range of T. If a trailing axis is empty,
// inner can be 0, but n is then 0 too and the division by inner is not reached.
template <typename T>
void QuantizeAll(const float* x, T* q, int64_t n, const Affine& affine, int64_t inner) {
  for (int64_t i = 0; i < n; ++i) {
    const int c = affine.channels == 1 ? 0 : static_cast<int>((i / inner) % affine.channels);
    // std::round takes halves away from zero: with scale 0.5 and zero point 3, x = 1.25 gives 2.5,
    // rounds to 3 and is stored as 6.
    const float v = std::round(x[i] / affine.scales[c]);
    const float lo = static_cast<float>(std::numeric_limits<T>::min());
    const float hi = static_cast<float>(std::numeric_limits<T>::max());
    // NaN is replaced explicitly; otherwise std::max(lo, NaN) would return lo and NaN would be
    // stored as the minimum of T.
    const float shifted = std::isnan(v) ? 0.0f : v + static_cast<float>(affine.zero_points[c]);
    // Clamping happens in float before the cast, because casting a float outside the range of T is
    // undefined. For int8 a shifted value of 200 becomes 127, and infinities end at the limits.
    q[i] = static_cast<T>(std::min(hi, std::max(lo, shifted)));
  }
}

TfLiteStatus QuantizeEval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  Affine affine;
  TF_LITE_ENSURE_OK(context, GetAffine(context, output, &affine));
  const int64_t inner = InnerSize(output, affine);
  const int64_t n = NumElements(input);
  switch (output->type) {
    case kTfLiteInt8: QuantizeAll(input->data.f, output->data.int8, n, affine, inner); break;
    case kTfLiteUInt8: QuantizeAll(input->data.f, output->data.uint8, n, affine, inner); break;
    case kTfLiteInt16: QuantizeAll(input->data.f, output->data.i16, n, affine, inner); break;
    default: LX_TFLITE_UNSUPPORTED_TYPE(context, output->type, "QUANTIZE");
  }
  return kTfLiteOk;
}

TfLiteStatus DequantizePrepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  const TfLiteTensor* input;
  TfLiteTensor* output;
  TF_LITE_ENSURE_OK(context, GetInputSafe(context, node, 0, &input));
  TF_LITE_ENSURE_OK(context, GetOutputSafe(context, node, 0, &output));
  TF_LITE_ENSURE_TYPES_EQ(context, output->type, kTfLiteFloat32);
  // Integer inputs need valid parameters, and the input's dims are already known, so they can be
  // checked before the output is sized. Half floats carry their value directly and skip this
  // check.
  if (input->type == kTfLiteInt8 || input->type == kTfLiteUInt8 || input->type == kTfLiteInt16) {
    Affine affine;
    TF_LITE_ENSURE_OK(context, GetAffine(context, input, &affine));
  } else if (input->type != kTfLiteFloat16) {
    LX_TFLITE_UNSUPPORTED_TYPE(context, input->type, "DEQUANTIZE");
  }
  return context->ResizeTensor(context, output, TfLiteIntArrayCopy(input->dims));
}

// Inverse of QuantizeAll apart from rounding and clamping, with the same channel rule. With zero
// point 127 and scale 0.5, an int8 of -128 gives (-128 - 127) * 0.5 = -127.5.
template <typename T>
void DequantizeAll(const T* q, float* x, int64_t n, const Affine& affine, int64_t inner) {
  for (int64_t i = 0; i < n; ++i) {
    const int c = affine.channels == 1 ? 0 : static_cast<int>((i / inner) % affine.channels);
    x[i] = static_cast<float>(static_cast<int32_t>(q[i]) - affine.zero_points[c]) *
           affine.scales[c];
  }
}

TfLiteStatus DequantizeEval(TfLiteContext* context, TfLiteNode* node) {
  const TfLiteTensor* input = GetInput(context, node, 0);
  TfLiteTensor* output = GetOutput(context, node, 0);
  const int64_t n = NumElements(input);
  // Half floats are handled and returned first, because GetAffine below fails for a tensor without
  // affine parameters.
  if (input->type == kTfLiteFloat16) {
    for (int64_t i = 0; i < n; ++i) {
      // The tensor stores raw 16-bit patterns, so they are reinterpreted as Eigen::half before
      // widening. A numeric conversion would turn the pattern 0x3C00 into 15360 instead of 1.0.
      output->data.f[i] = static_cast<float>(
          Eigen::numext::bit_cast<Eigen::half>(input->data.f16[i].data));
    }
    return kTfLiteOk;
  }
  Affine affine;
  TF_LITE_ENSURE_OK(context, GetAffine(context, input, &affine));
  const int64_t inner = InnerSize(input, affine);
  switch (input->type) {
    case kTfLiteInt8: DequantizeAll(input->data.int8, output->data.f, n, affine, inner); break;
    case kTfLiteUInt8: DequantizeAll(input->data.uint8, output->data.f, n, affine, inner); break;
    case kTfLiteInt16: DequantizeAll(input->data.i16, output->data.f, n, affine, inner); break;
    default: LX_TFLITE_UNSUPPORTED_TYPE(context, input->type, "DEQUANTIZE");
  }
  return kTfLiteOk;
}

}  // namespace

// Prepare is passed before Eval. The Eval functions rely on the type checks and output sizes their
// Prepare has established, so the pairs must stay together.
LX_TFLITE_REGISTRATION(CAST, CastPrepare, CastEval)
LX_TFLITE_REGISTRATION(QUANTIZE, QuantizePrepare, QuantizeEval)
LX_TFLITE_REGISTRATION(DEQUANTIZE, DequantizePrepare, DequantizeEval)

}  // namespace tflite::ops::builtin
