// Hooks through which the encoder-decoder back ends would hand their graphs to an
// accelerator delegate. This build carries no delegate, so both hooks refuse.
#ifndef LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_HYBRID_DELEGATES_H_
#define LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_HYBRID_DELEGATES_H_

#include "absl/status/status.h"
#include "translating/offline/translator/hybrid/hybrid_model_params.pb.h"

namespace tflite::impl {
class Interpreter;
}  // namespace tflite::impl

namespace translating::offline::translator::hybrid {

// Always UNAVAILABLE; `interpreter` is not touched.
absl::Status DelegateToFennic(tflite::impl::Interpreter* interpreter, const FennicParams& params);

// Always UNAVAILABLE; `interpreter` is not touched.
absl::Status DelegateToCoreML(tflite::impl::Interpreter* interpreter, const CoreMLParams& params);

}  // namespace translating::offline::translator::hybrid

#endif  // LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_HYBRID_DELEGATES_H_
