#include "translating/offline/translator/base/batch_dispatcher.h"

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

}  // namespace translating::offline::translator::base
