/*
 * Translates a list of sentences in batches of similar length and puts each result back at its
 * input's position. Decode sends a single sentence straight to the greedy decoder; otherwise
 * GenerateBatches sorts the sentences into buckets and DoOneBatch runs each batch, on the calling
 * thread or on a pool. Create checks the batching settings first, because the bucket arithmetic
 * relies on them.
 */
#include "nlp/glossight/nmt_decoder/offline_batch_decoder_eigen.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/logging.h"
#include "base/status.h"

namespace ostrel_nmt {

OfflineGraphDecoderSpec::OfflineGraphDecoderSpec(const nlp::NMTDecoderOptions& options)
    : num_lstms(options.num_lstms()),
      num_nodes(options.num_nodes()),
      src_vocab_size(options.src_vocab_size()),
      trg_vocab_size(options.trg_vocab_size()) {}

// This struct's src_vocab_size and trg_vocab_size hide the base members of the same names. The
// options fill the base ones, the network's sizes; the byte counts here stay 0 until the caller
// sets them with the blobs.
OfflineGreedyDecoderSpec::OfflineGreedyDecoderSpec(const nlp::NMTDecoderOptions& options)
    : OfflineGraphDecoderSpec(options), max_length_factor(options.max_length_factor()) {}

OfflineBatchDecoderSpec::OfflineBatchDecoderSpec(const nlp::NMTDecoderOptions& options)
    : OfflineGreedyDecoderSpec(options),
      num_buckets(options.num_buckets()),
      min_length(options.min_length()),
      log_length_factor(options.log_length_factor()),
      batch_size(options.batch_size()) {}

absl::StatusOr<std::unique_ptr<OfflineBatchDecoderEigen>> OfflineBatchDecoderEigen::Create(
    const OfflineBatchDecoderSpec& spec) {
  // The error text quotes the failed check, so this name appears in it as "spec_.num_buckets > 0",
  // which the tests look for.
  const OfflineBatchDecoderSpec& spec_ = spec;
  LX_RET_CHECK(spec_.num_buckets > 0);
  LX_RET_CHECK(spec_.min_length > 1);
  // Written so that a NaN factor fails too.
  LX_RET_CHECK(spec_.log_length_factor > 0.0);
  auto decoder = std::unique_ptr<OfflineBatchDecoderEigen>(new OfflineBatchDecoderEigen());
  decoder->num_buckets_ = spec_.num_buckets;
  decoder->min_length_ = spec_.min_length;
  decoder->log_length_factor_ = spec_.log_length_factor;
  // The batch size has no check here: 0 means no limit, since a batch in use is never empty and so
  // never equals it.
  decoder->batch_size_ = spec_.batch_size;
  LX_ASSIGN_OR_RETURN(decoder->decoder_, OfflineGreedyDecoderEigen::Create(spec_));
  return decoder;
}

OfflineBatchDecoderEigen::~OfflineBatchDecoderEigen() = default;

int OfflineBatchDecoderEigen::CalculateBatchIdx(int length) const {
  const float x = static_cast<float>(length) / static_cast<float>(min_length_);
  // A shorter sentence would have a negative logarithm, and length 0 an infinite one.
  if (x < 1.0f) return 0;
  // With min_length 4 and factor 0.5, length 7 gives ln(1.75) / 0.5 = 1.12, hence bucket 2.
  const float bucket = std::floor(std::log(x) / log_length_factor_) + 1.0f;
  const auto last = static_cast<float>(num_buckets_ - 1);
  // The cap is applied before the conversion, so a very large quotient cannot overflow the int.
  return static_cast<int>(std::min(bucket, last));
}

void OfflineBatchDecoderEigen::GenerateBatches(absl::Span<const std::string> inputs,
                                               std::vector<std::vector<Batch>>* batches,
                                               int* num_batches) const {
  LX_CHECK(batches != nullptr) << "batches";
  LX_CHECK(num_batches != nullptr) << "num_batches";
  batches->clear();
  batches->resize(num_buckets_);
  *num_batches = 0;
  for (size_t i = 0; i < inputs.size(); ++i) {
    std::vector<std::string> words = OfflineGreedyDecoderEigen::ToWords(inputs[i]);
    // The length counts the end marker that ToWords adds.
    std::vector<Batch>& bucket = (*batches)[CalculateBatchIdx(static_cast<int>(words.size()))];
    // Just the last batch of a bucket is open, so batches fill in input order and those before it
    // are full.
    if (bucket.empty() || static_cast<int32_t>(bucket.back().inputs.size()) == batch_size_) {
      bucket.emplace_back();
      ++*num_batches;
    }
    bucket.back().inputs.push_back(std::move(words));
    bucket.back().positions.push_back(static_cast<int32_t>(i));
  }
}

void OfflineBatchDecoderEigen::DoOneBatch(
    const Batch& batch_info,
    std::vector<std::unique_ptr<translating::offline::DecodeOut>>* outputs) const {
  std::vector<std::unique_ptr<translating::offline::DecodeOut>> decode_outs;
  decoder_->Search(absl::MakeConstSpan(batch_info.inputs), &decode_outs);
  LX_CHECK(batch_info.inputs.size() == decode_outs.size())
      << "batch_info.inputs.size() == decode_outs.size()";
  for (size_t k = 0; k < decode_outs.size(); ++k) {
    const auto out_idx = static_cast<size_t>(batch_info.positions[k]);
    // The outputs must already have their full size. Positions do not repeat across batches, so
    // parallel calls write to different elements.
    LX_CHECK(out_idx < outputs->size()) << "out_idx < outputs->size()";
    (*outputs)[out_idx] = std::move(decode_outs[k]);
  }
}

void OfflineBatchDecoderEigen::Decode(
    const std::vector<std::string>& inputs, lexora::ThreadPool* pool,
    std::vector<std::unique_ptr<translating::offline::DecodeOut>>* outputs) const {
  LX_CHECK(outputs != nullptr) << "outputs";
  outputs->clear();
  if (inputs.empty()) return;
  if (inputs.size() == 1) {
    LX_VLOG(1) << "Translating single input.";
    std::vector<std::unique_ptr<translating::offline::DecodeOut>> decode_outs;
    decoder_->Search(absl::MakeConstSpan(inputs), &decode_outs);
    LX_CHECK(decode_outs.size() == 1) << "decode_outs.size() == 1";
    outputs->push_back(std::move(decode_outs[0]));
    return;
  }
  std::vector<std::vector<Batch>> batches;
  int num_batches = 0;
  GenerateBatches(inputs, &batches, &num_batches);
  // Sized before any batch starts, because growing the vector later would move elements that pool
  // threads are writing.
  outputs->resize(inputs.size());
  lexora::BlockingCounter counter(pool != nullptr ? num_batches : 0);
  for (size_t bucket = 0; bucket < batches.size(); ++bucket) {
    for (const Batch& batch : batches[bucket]) {
      LX_VLOG(1) << "Batch translating " << batch.inputs.size() << " sentences in bucket "
                 << bucket;
      if (pool == nullptr) {
        DoOneBatch(batch, outputs);
        continue;
      }
      // The task refers to the batch, the counter and the outputs of this call, so Decode must not
      // return before all tasks are done.
      pool->Schedule([this, &batch, outputs, &counter] {
        DoOneBatch(batch, outputs);
        // Counting down after the batch is stored lets Wait return with all results in place.
        counter.DecrementCount();
      });
    }
  }
  if (pool != nullptr) counter.Wait();
}

}  // namespace ostrel_nmt
