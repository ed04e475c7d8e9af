// The engine's one custom tensor-inference operator, "RandomUniform": fills its output,
// whose shape its constant int32 input holds, with uniform values in [0, 1] (float32) or
// their quantized image (uint8), drawn from the C library's process-wide generator.
#ifndef LEXORA_QUORREL_DEVICE_OPS_RANDOM_UNIFORM_H_
#define LEXORA_QUORREL_DEVICE_OPS_RANDOM_UNIFORM_H_

#include "tflite/common.h"

namespace quorrel::ops {

// The operator's static registration (init, free, prepare, invoke). Prepare re-seeds the
// process-wide generator with a fixed seed, so every prepared graph starts the same
// sequence as long as nothing else draws from it in between.
TfLiteRegistration* Register_RANDOM_UNIFORM();

}  // namespace quorrel::ops

#endif  // LEXORA_QUORREL_DEVICE_OPS_RANDOM_UNIFORM_H_
