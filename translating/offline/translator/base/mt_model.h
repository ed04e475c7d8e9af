// The one interface through which the translator drives a model back end.
#ifndef LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_BASE_MT_MODEL_H_
#define LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_BASE_MT_MODEL_H_

#include <vector>

#include "absl/status/status.h"
#include "quorrel/device/mt/embedded/batch.h"
#include "quorrel/device/mt/embedded/decoded_sequence.h"

namespace translating::offline::translator::base {

// A translation model. An instance is driven by one thread at a time.
class MTModel {
 public:
  virtual ~MTModel() = default;

  // Translates the sentences of `batch`. On success `results` holds exactly one entry per
  // sentence added to the batch (not per slot), in the order of addition; each entry lists
  // hypotheses best first. An entry may be empty: the search finished no hypothesis for that
  // sentence, which callers must treat as a failed sentence, not as a translation.
  virtual absl::Status Run(
      const quorrel::device::mt::embedded::Batch& batch,
      std::vector<std::vector<quorrel::device::mt::embedded::DecodedSequence>>* results) = 0;
};

}  // namespace translating::offline::translator::base

#endif  // LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_BASE_MT_MODEL_H_
