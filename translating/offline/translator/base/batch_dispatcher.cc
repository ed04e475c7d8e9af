/*
 * Derives the bounds a BatchDispatcher is built from and refuses those that its constructor would
 * fail a check on. MakeBatchDispatcherSpec reads the bounds from whichever parameter block is set
 * and passes them through ValidateBatchDispatcherSpec before returning them.
 * BatchDispatcher::Create runs the same validation, so specs built by hand meet the same rules.
 */
#include "translating/offline/translator/base/batch_dispatcher.h"

#include <iterator>

#include "absl/strings/str_cat.h"

namespace translating::offline::translator::base {

absl::Status ValidateBatchDispatcherSpec(const BatchDispatcherSpec& spec) {
  if (spec.batch_size_ub <= 0) {
    return absl::InvalidArgumentError(
        absl::StrCat("Batch size bound must be above 0: ", spec.batch_size_ub));
  }
  if (spec.length_ub <= 0) {
    return absl::InvalidArgumentError(
        absl::StrCat("Sequence length bound must be above 0: ", spec.length_ub));
  }
  // Follows the constructor's walk: a bound is compared with its predecessor only while that
  // predecessor is below length_ub. With length_ub 12 and bounds {10, 14, 13}, 10 < 14 passes and
  // the loop stops at 14. Keep the two in step, or a spec could pass here and still fail a check
  // there.
  for (size_t i = 1; i < spec.bucket_length_ub.size(); ++i) {
    if (spec.bucket_length_ub[i - 1] >= spec.length_ub) break;
    if (spec.bucket_length_ub[i - 1] >= spec.bucket_length_ub[i]) {
      return absl::InvalidArgumentError(absl::StrCat(
          "Bucket length bounds are not strictly ascending: ", spec.bucket_length_ub[i - 1],
          " then ", spec.bucket_length_ub[i]));
    }
  }
  return absl::OkStatus();
}

absl::StatusOr<BatchDispatcherSpec> MakeBatchDispatcherSpec(
    const quorrel::device::mt::embedded::TranslationModelSpec& spec) {
  BatchDispatcherSpec batch_spec;
  batch_spec.bucket_length_ub.assign(std::begin(kBucketLengthUpperBounds),
                                     std::end(kBucketLengthUpperBounds));
  if (spec.has_model_params()) {
    batch_spec.length_ub = spec.model_params().max_sequence_length();
    batch_spec.batch_size_ub = spec.model_params().max_batch_size();
  } else if (spec.has_hybrid_model_params()) {
    const hybrid::InferenceParams& params = spec.hybrid_model_params().inference_params();
    // The last entry is the largest only because the list is sorted: {1, 8} gives 8.
    batch_spec.batch_size_ub = params.supported_batch_sizes().empty()
                                   ? params.batch_size()
                                   : *params.supported_batch_sizes().rbegin();
    batch_spec.length_ub = params.supported_sequence_lengths().empty()
                               ? params.sequence_length()
                               : *params.supported_sequence_lengths().rbegin();
  } else {
    return absl::InvalidArgumentError("One of model_params or hybrid_model_params should be set.");
  }
  if (absl::Status status = ValidateBatchDispatcherSpec(batch_spec); !status.ok()) return status;
  return batch_spec;
}

}  // namespace translating::offline::translator::base
