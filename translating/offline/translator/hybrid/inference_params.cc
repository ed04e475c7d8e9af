/*
 * Gives a single fixed shape the same form as a list of shapes, so later readers need only the
 * lists.
 */
#include "translating/offline/translator/hybrid/inference_params.h"

#include <algorithm>

namespace translating::offline::translator::hybrid {

void ProcessInferenceParams(InferenceParams* params) {
  // One non-empty list is enough to skip the fill: batch sizes [2] without lengths leave the
  // lengths empty.
  if (!params->dynamic_shapes() && params->supported_batch_sizes().empty() &&
      params->supported_sequence_lengths().empty()) {
    params->add_supported_batch_sizes(params->batch_size());
    params->add_supported_sequence_lengths(params->sequence_length());
  }
  std::sort(params->mutable_supported_batch_sizes()->begin(),
            params->mutable_supported_batch_sizes()->end());
  std::sort(params->mutable_supported_sequence_lengths()->begin(),
            params->mutable_supported_sequence_lengths()->end());
  params->set_release_dynamic_tensors(true);
}

}  // namespace translating::offline::translator::hybrid
