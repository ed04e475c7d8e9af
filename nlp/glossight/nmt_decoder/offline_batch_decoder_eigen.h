// The older neural decoder: a small recurrent encoder-decoder that runs from three blobs of a
// language-pair package (the weight graph and the two vocabulary texts) and translates
// batches of word-piece sentences greedily. Sentences are grouped into buckets by length
// (on a log scale) and into batches of at most batch_size within a bucket, so that the
// sentences of one batch are padded little.
//
// Thread safety: immutable after Create; Decode may run on several threads at once, and with
// a pool its batches run on the pool's threads through the one shared greedy decoder.
#ifndef LEXORA_NLP_GLOSSIGHT_NMT_DECODER_OFFLINE_BATCH_DECODER_EIGEN_H_
#define LEXORA_NLP_GLOSSIGHT_NMT_DECODER_OFFLINE_BATCH_DECODER_EIGEN_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "base/thread_pool.h"
#include "nlp/glossight/nmt_decoder/offline_batch_decoder_spec.h"
#include "nlp/glossight/nmt_decoder/offline_greedy_decoder_eigen.h"
#include "translating/offline/rapid_response/decode_out.h"

namespace ostrel_nmt {

class OfflineBatchDecoderEigen {
 public:
  // The sentences of one batch (words after ToWords) and their positions in the request.
  struct Batch {
    std::vector<std::vector<std::string>> inputs;
    std::vector<int32_t> positions;
  };

  // Checks the batching settings, then builds the greedy decoder, its vocabularies and the
  // network; every fault of the settings or the blobs is an error naming the failed check.
  // The blobs the spec points to must outlive the decoder.
  static absl::StatusOr<std::unique_ptr<OfflineBatchDecoderEigen>> Create(
      const OfflineBatchDecoderSpec& spec);

  virtual ~OfflineBatchDecoderEigen();
  OfflineBatchDecoderEigen(const OfflineBatchDecoderEigen&) = delete;
  OfflineBatchDecoderEigen& operator=(const OfflineBatchDecoderEigen&) = delete;

  // Each input is one sentence of space-separated word pieces; output i belongs to input i.
  // The pool is borrowed and may be null.
  virtual void Decode(const std::vector<std::string>& inputs, lexora::ThreadPool* pool,
                      std::vector<std::unique_ptr<translating::offline::DecodeOut>>* outputs) const;

  // The bucket of a sentence of `length` words: 0 below min_length, else
  // floor(ln(length / min_length) / log_length_factor) + 1, at most num_buckets - 1.
  int CalculateBatchIdx(int length) const;
  // One list of batches per bucket; num_batches counts them all.
  void GenerateBatches(absl::Span<const std::string> inputs, std::vector<std::vector<Batch>>* batches,
                       int* num_batches) const;
  // Decodes one batch into the outputs at its positions.
  void DoOneBatch(const Batch& batch_info,
                  std::vector<std::unique_ptr<translating::offline::DecodeOut>>* outputs) const;

 protected:
  // For decoders that stand in for this one.
  OfflineBatchDecoderEigen() = default;

 private:
  std::unique_ptr<OfflineGreedyDecoderEigen> decoder_;
  int32_t num_buckets_ = 1;
  int32_t min_length_ = 2;
  float log_length_factor_ = 1;
  int32_t batch_size_ = 0;
};

}  // namespace ostrel_nmt

#endif  // LEXORA_NLP_GLOSSIGHT_NMT_DECODER_OFFLINE_BATCH_DECODER_EIGEN_H_
