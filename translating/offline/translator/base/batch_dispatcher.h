// Groups work items of similar length into batches.
#ifndef LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_BASE_BATCH_DISPATCHER_H_
#define LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_BASE_BATCH_DISPATCHER_H_

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/logging.h"
#include "quorrel/device/mt/embedded/translation_model_spec.pb.h"

namespace translating::offline::translator::base {

struct BatchDispatcherSpec {
  // Candidate length bounds of the buckets, strictly ascending; cut at `length_ub`.
  std::vector<int32_t> bucket_length_ub;
  // The model's length bound; above 0.
  int32_t length_ub = 0;
  // Elements in a full batch; above 0.
  int32_t batch_size_ub = 0;
};

// The bounds of a spec filled from a model file may be anything: INVALID_ARGUMENT when
// `length_ub` or `batch_size_ub` is not above 0, or when the bucket bounds below
// `length_ub` are not strictly ascending. A spec that passes makes a dispatcher without
// check failures.
absl::Status ValidateBatchDispatcherSpec(const BatchDispatcherSpec& spec);

// The translator's bucket length bounds, cut at the model's length bound.
inline constexpr int32_t kBucketLengthUpperBounds[] = {10, 14, 19, 26, 36, 50, 70, 98, 137};

// The batching bounds of a model specification: for `model_params` its
// `max_sequence_length` and `max_batch_size`; for `hybrid_model_params` the last entry of
// `supported_sequence_lengths` and `supported_batch_sizes`, or `sequence_length` and
// `batch_size` when a list is empty. The bucket bounds are kBucketLengthUpperBounds.
// Fails like ValidateBatchDispatcherSpec when a bound is not above 0, so that a package
// without usable bounds is refused when it loads rather than when it first translates;
// INVALID_ARGUMENT when the specification names neither back end.
// REQUIRES: the hybrid `inference_params` went through ProcessInferenceParams (sorted).
absl::StatusOr<BatchDispatcherSpec> MakeBatchDispatcherSpec(
    const quorrel::device::mt::embedded::TranslationModelSpec& spec);

// Puts each element into the bucket of the first bound not below its length (lengths past
// the model bound go to the last bucket) and emits a bucket's batch as soon as it holds
// `batch_size_ub` elements. Elements keep their insertion order inside a batch.
// Single-threaded: one dispatcher per translate call.
template <typename T>
class BatchDispatcher {
 public:
  // Validates `spec` first (see ValidateBatchDispatcherSpec).
  static absl::StatusOr<BatchDispatcher> Create(const BatchDispatcherSpec& spec) {
    if (absl::Status status = ValidateBatchDispatcherSpec(spec); !status.ok()) return status;
    return BatchDispatcher(spec);
  }

  // REQUIRES: a valid spec; an invalid one is a check failure.
  explicit BatchDispatcher(const BatchDispatcherSpec& batch_spec)
      : batch_size_ub_(batch_spec.batch_size_ub) {
    LX_CHECK(batch_size_ub_ > 0);
    LX_CHECK(batch_spec.length_ub > 0);
    for (int32_t length : batch_spec.bucket_length_ub) {
      if (!bucket_length_ub_.empty()) LX_CHECK(bucket_length_ub_.back() < length);
      if (length >= batch_spec.length_ub) break;
      bucket_length_ub_.push_back(length);
    }
    bucket_length_ub_.push_back(batch_spec.length_ub);
    live_batches_.resize(bucket_length_ub_.size());
  }

  void AddElement(int32_t length, T element) {
    const size_t idx = CalculateBucketIdx(length);
    std::vector<T>& live = live_batches_[idx];
    LX_CHECK(live.size() < static_cast<size_t>(batch_size_ub_));
    live.push_back(std::move(element));
    if (live.size() == static_cast<size_t>(batch_size_ub_)) {
      LX_VLOG(2) << "Dispatching batch " << idx << " with length ub " << bucket_length_ub_[idx];
      dispatched_batches_.push_back(std::move(live));
      live.clear();
    }
  }

  // Every emitted batch in emission order, then the partly filled ones from the shortest
  // bound to the longest. The dispatcher keeps none of them.
  std::vector<std::vector<T>> DispatchAll() {
    for (std::vector<T>& live : live_batches_) {
      if (live.empty()) continue;
      dispatched_batches_.push_back(std::move(live));
      live.clear();
    }
    return std::exchange(dispatched_batches_, {});
  }

  size_t CalculateBucketIdx(int32_t length) const {
    const int32_t capped = std::min(length, bucket_length_ub_.back());
    return std::lower_bound(bucket_length_ub_.begin(), bucket_length_ub_.end(), capped) -
           bucket_length_ub_.begin();
  }

  const std::vector<int32_t>& bucket_length_ub() const { return bucket_length_ub_; }

 private:
  std::vector<int32_t> bucket_length_ub_;  // strictly ascending, the last is length_ub
  int32_t batch_size_ub_;
  std::vector<std::vector<T>> live_batches_;  // one being filled per bucket
  std::vector<std::vector<T>> dispatched_batches_;
};

}  // namespace translating::offline::translator::base

#endif  // LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_BASE_BATCH_DISPATCHER_H_
