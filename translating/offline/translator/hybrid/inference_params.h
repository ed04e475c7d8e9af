// Normalisation of the interpreter settings of an encoder-decoder model.
#ifndef LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_HYBRID_INFERENCE_PARAMS_H_
#define LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_HYBRID_INFERENCE_PARAMS_H_

#include "translating/offline/translator/hybrid/hybrid_model_params.pb.h"

namespace translating::offline::translator::hybrid {

// Edits `params` in place, before any bound is read from it: in fixed-shape mode
// (`dynamic_shapes` false) with both shape lists empty, the lists become [batch_size] and
// [sequence_length]; both lists are then sorted ascending (duplicates stay); and
// `release_dynamic_tensors` is set to true.
void ProcessInferenceParams(InferenceParams* params);

}  // namespace translating::offline::translator::hybrid

#endif  // LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_HYBRID_INFERENCE_PARAMS_H_
