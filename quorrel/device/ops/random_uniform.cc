/*
 * Implements a tensor kernel that fills its output with numbers from std::rand. Prepare does the
 * checking: it validates the tensors, restarts the generator and gives the output the shape stored
 * in the input. Invoke then relies on those checks and only draws one number per element, writing
 * it as a float or mapping it through the scale and zero point to uint8. The node's own data
 * carries no state; what links one run to the next is the process-wide generator.
 */
#include "quorrel/device/ops/random_uniform.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "tflite/kernels/kernel_util.h"

namespace quorrel::ops {
namespace {

using ::tflite::GetInput;
using ::tflite::GetOutput;
using ::tflite::IsConstantTensor;
using ::tflite::NumDimensions;
using ::tflite::NumInputs;
using ::tflite::NumOutputs;

constexpr unsigned int kSeed = 0xdeadbeef;
// rand() yields 0 .. 2^31 - 1.
constexpr float kRandScale = 1.0f / 2147483648.0f;

struct OpData {
  int32_t unused = 0;
};

void* Init(TfLiteContext*, const char*, size_t) { return new OpData; }

void Free(TfLiteContext*, void* buffer) { delete static_cast<OpData*>(buffer); }

TfLiteStatus Prepare(TfLiteContext* context, TfLiteNode* node) {
  TF_LITE_ENSURE_EQ(context, NumInputs(node), 1);
  TF_LITE_ENSURE_EQ(context, NumOutputs(node), 1);
  // Runs before the tensor checks below, so a Prepare that fails there has restarted the sequence
  // too.
  std::srand(kSeed);
  const TfLiteTensor* input = GetInput(context, node, 0);
  TF_LITE_ENSURE(context, input != nullptr);
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, output != nullptr);
  TF_LITE_ENSURE_EQ(context, input->type, kTfLiteInt32);
  TF_LITE_ENSURE_EQ(context, NumDimensions(input), 1);
  TF_LITE_ENSURE(context, output->type == kTfLiteFloat32 || output->type == kTfLiteUInt8);
  if (output->type == kTfLiteUInt8) {
    TF_LITE_ENSURE(context, output->params.scale > 0.0);
  }
  // The output shape is read here, so it must be known before the graph runs; a shape
  // from model data must also be one that can be allocated.
  const int rank = input->dims->data[0];
  // An empty shape vector means a scalar output and has no data to read, hence the exception for
  // rank 0 here and below.
  TF_LITE_ENSURE(context, rank == 0 || IsConstantTensor(input));
  TF_LITE_ENSURE(context, input->data.i32 != nullptr || rank == 0);
  TF_LITE_ENSURE(context, input->bytes >= static_cast<size_t>(rank) * sizeof(int32_t));
  TfLiteIntArray* shape = TfLiteIntArrayCreate(rank);
  int64_t elements = 1;
  for (int i = 0; i < rank; ++i) {
    const int32_t dim = input->data.i32[i];
    // Dividing the limit avoids overflow in the product: for 65536 x 65536, 65536 exceeds
    // 2147483647 / 65536 = 32767 and is refused. A zero dimension skips the division and leaves
    // `elements` at 0.
    const bool fits = dim >= 0 && (dim == 0 || elements <= std::numeric_limits<int32_t>::max() / dim);
    if (!fits) {
      // Still owned here; on success ResizeTensor takes the array over.
      TfLiteIntArrayFree(shape);
      TF_LITE_KERNEL_LOG(context, "%s:%d invalid output dimension %d at %d.", __FILE__, __LINE__,
                         dim, i);
      return kTfLiteError;
    }
    elements *= dim;
    shape->data[i] = dim;
  }
  return context->ResizeTensor(context, output, shape);
}

TfLiteStatus Invoke(TfLiteContext* context, TfLiteNode* node) {
  TfLiteTensor* output = GetOutput(context, node, 0);
  TF_LITE_ENSURE(context, output != nullptr);
  const int64_t count = tflite::NumElements(output);
  if (output->type == kTfLiteFloat32) {
    float* values = output->data.f;
    for (int64_t i = 0; i < count; ++i) {
      // Draws close to 2^31 - 1 round up to 2^31 as floats, so 1.0 itself can occur.
      values[i] = static_cast<float>(std::rand()) * kRandScale;
    }
    return kTfLiteOk;
  }
  const int32_t zero_point = output->params.zero_point;
  // 1 / scale may exceed every integer type for a tiny scale: limit it before converting.
  const double inverse = std::min(1.0 / static_cast<double>(output->params.scale), 512.0);
  // The quantized image of 1.0, capped at what uint8 holds. Scale 1/16 with zero point 200 gives
  // 216; scale 1/256 with zero point 0 gives 256, cut to 255.
  const int64_t top = std::min<int64_t>(zero_point + static_cast<int64_t>(inverse), 255);
  const float span =
      top < zero_point ? 0.0f : static_cast<float>(static_cast<uint32_t>(top - zero_point));
  const float offset = static_cast<float>(zero_point);
  uint8_t* values = output->data.uint8;
  for (int64_t i = 0; i < count; ++i) {
    const float unit = static_cast<float>(std::rand()) * kRandScale;
    // The cast drops the fraction. With zero point 200 and span 16, a draw of 0.5 gives 208 and
    // one of 0.99 gives 215.84, stored as 215.
    values[i] = static_cast<uint8_t>(static_cast<int32_t>(std::fma(unit, span, offset)));
  }
  return kTfLiteOk;
}

}  // namespace

TfLiteRegistration* Register_RANDOM_UNIFORM() {
  static TfLiteRegistration registration = {Init, Free, Prepare, Invoke};
  return &registration;
}

}  // namespace quorrel::ops
