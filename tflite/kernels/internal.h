// Shared pieces of the builtin kernels. Internal to tflite/kernels.
#ifndef LEXORA_TFLITE_KERNELS_INTERNAL_H_
#define LEXORA_TFLITE_KERNELS_INTERNAL_H_

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tflite/builtin_op_data.h"
#include "tflite/common.h"
#include "tflite/kernels/kernel_util.h"
#include "tflite/kernels/vector_kernels.h"

namespace tflite::ops::builtin::internal {

inline constexpr int kMaxRank = 8;

// Returns from the enclosing function, so it fits functions that return TfLiteStatus. The do-while
// makes it one statement, which keeps it usable after an unbraced if.
#define LX_TFLITE_UNSUPPORTED_TYPE(context, type, op)                                      \
  do {                                                                                     \
    TF_LITE_KERNEL_LOG((context), "%s: type %s is not supported.", (op),                   \
                       TfLiteTypeGetName(type));                                           \
    return kTfLiteError;                                                                   \
  } while (false)

// Defines Register_<name>() over a prepare and an eval function.
#define LX_TFLITE_REGISTRATION(name, prepare, eval)                   \
  TfLiteRegistration* Register_##name() {                             \
    static TfLiteRegistration r = {nullptr, nullptr, prepare, eval};  \
    return &r;                                                        \
  }

// By the TFLite contract ResizeTensor takes over the array it is given, so the one allocated here
// is not freed here.
inline TfLiteStatus ResizeOutput(TfLiteContext* context, TfLiteTensor* output,
                                 const std::vector<int>& dims) {
  return context->ResizeTensor(context, output, VectorToIntArray(dims));
}

// Range of a fused activation (float).
inline bool ActivationRange(TfLiteFusedActivation activation, float* lo, float* hi) {
  *lo = -INFINITY;
  *hi = INFINITY;
  // Both bounds were set before the switch, so a false return leaves them infinite rather than
  // unset.
  switch (activation) {
    case kTfLiteActNone: return true;
    case kTfLiteActRelu: *lo = 0.0f; return true;
    case kTfLiteActReluN1To1: *lo = -1.0f; *hi = 1.0f; return true;
    case kTfLiteActRelu6: *lo = 0.0f; *hi = 6.0f; return true;
    // Tanh and sigmoid end here: they are not clamps, so no pair of bounds describes them.
    default: return false;
  }
}

// Wider than ActivationRange: tanh and sigmoid pass here although they have no range.
inline bool SupportedActivation(TfLiteFusedActivation activation) {
  return activation == kTfLiteActNone || activation == kTfLiteActRelu ||
         activation == kTfLiteActReluN1To1 || activation == kTfLiteActRelu6 ||
         activation == kTfLiteActTanh || activation == kTfLiteActSigmoid;
}

inline float ApplyActivation(TfLiteFusedActivation activation, float x) {
  switch (activation) {
    case kTfLiteActNone: return x;
    case kTfLiteActRelu: return std::max(0.0f, x);
    case kTfLiteActReluN1To1: return std::min(1.0f, std::max(-1.0f, x));
    case kTfLiteActRelu6: return std::min(6.0f, std::max(0.0f, x));
    case kTfLiteActTanh: return std::tanh(x);
    case kTfLiteActSigmoid: return 1.0f / (1.0f + std::exp(-x));
    // An activation without a case passes x through unreported; SupportedActivation is what tells
    // such values apart.
    default: return x;
  }
}

inline void ApplyActivation(TfLiteFusedActivation activation, float* data, int64_t n) {
  // Saves a pass that would write the same values back.
  if (activation == kTfLiteActNone) return;
  for (int64_t i = 0; i < n; ++i) data[i] = ApplyActivation(activation, data[i]);
}

// The same in place over n values, through the vector kernels.
inline void ApplyActivation(const VectorKernels& kernels, TfLiteFusedActivation activation,
                            float* data, int64_t n) {
  // Source and destination are the same array, so the unary kernels have to work in place.
  switch (activation) {
    case kTfLiteActRelu: return kernels.unary(UnaryFn::kRelu, data, n, data);
    case kTfLiteActReluN1To1: return kernels.unary(UnaryFn::kReluN1To1, data, n, data);
    case kTfLiteActRelu6: return kernels.unary(UnaryFn::kRelu6, data, n, data);
    case kTfLiteActTanh: return kernels.unary(UnaryFn::kTanh, data, n, data);
    case kTfLiteActSigmoid: return kernels.unary(UnaryFn::kLogistic, data, n, data);
    default: return;
  }
}

// Unlike the float overloads, tanh and sigmoid fall to the default here and leave x unchanged.
inline int32_t ApplyActivation(TfLiteFusedActivation activation, int32_t x) {
  switch (activation) {
    case kTfLiteActRelu: return std::max<int32_t>(0, x);
    case kTfLiteActReluN1To1: return std::min<int32_t>(1, std::max<int32_t>(-1, x));
    case kTfLiteActRelu6: return std::min<int32_t>(6, std::max<int32_t>(0, x));
    default: return x;
  }
}

// Normalises a possibly negative axis against rank; false when out of range.
inline bool NormalizeAxis(int64_t axis, int rank, int* out) {
  // Rank 3 accepts -3 to 2: -1 becomes 2 and -3 becomes 0. The test is on the 64-bit value, before
  // narrowing, so a huge axis cannot wrap into range. Rank 0 accepts no axis.
  if (axis < -rank || axis >= rank) return false;
  *out = static_cast<int>(axis < 0 ? axis + rank : axis);
  return true;
}

// Strides (in elements) of a row-major shape.
inline std::vector<int64_t> Strides(const std::vector<int>& dims) {
  std::vector<int64_t> strides(dims.size(), 1);
  // Runs backwards because each stride needs the one after it: {2, 3, 4} gives {12, 4, 1}. The
  // size is cast to int before subtracting, so an empty shape starts at -2 and skips the loop
  // instead of wrapping.
  for (int i = static_cast<int>(dims.size()) - 2; i >= 0; --i) {
    strides[i] = strides[i + 1] * dims[i + 1];
  }
  return strides;
}

// The range is half open and cut at the rank; an empty one gives 1. For {2, 3, 4}, begin 1 and end
// 3 give 12.
inline int64_t Product(const std::vector<int>& dims, size_t begin, size_t end) {
  int64_t p = 1;
  for (size_t i = begin; i < end && i < dims.size(); ++i) p *= dims[i];
  return p;
}

// Element size, reporting types without one.
inline TfLiteStatus ElementSize(TfLiteContext* context, const TfLiteTensor* t, size_t* size) {
  *size = TfLiteTypeGetSize(t->type);
  // Size 0 marks a type without fixed-width elements; let through, it would turn later byte counts
  // into 0.
  if (*size == 0) {
    TF_LITE_KERNEL_LOG(context, "Tensor %s has type %s without a fixed element size.",
                       t->name != nullptr ? t->name : "", TfLiteTypeGetName(t->type));
    return kTfLiteError;
  }
  return kTfLiteOk;
}

}  // namespace tflite::ops::builtin::internal

#endif  // LEXORA_TFLITE_KERNELS_INTERNAL_H_
