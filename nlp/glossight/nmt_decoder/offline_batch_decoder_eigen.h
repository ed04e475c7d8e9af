// The older neural decoder: a small recurrent encoder-decoder that runs from three blobs of a
// language-pair package (the weight graph and the two vocabulary texts) and translates
// batches of word-piece sentences greedily.
#ifndef LEXORA_NLP_GLOSSIGHT_NMT_DECODER_OFFLINE_BATCH_DECODER_EIGEN_H_
#define LEXORA_NLP_GLOSSIGHT_NMT_DECODER_OFFLINE_BATCH_DECODER_EIGEN_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/thread_pool.h"
#include "nlp/glossight/nmt_decoder/nmt_decoder_options.pb.h"
#include "translating/offline/rapid_response/decode_out.h"

namespace ostrel_nmt {

// The blobs point into the package, which outlives the decoder; the decoder never copies them.
struct OfflineGraphDecoderSpec {
  explicit OfflineGraphDecoderSpec(const nlp::NMTDecoderOptions& options);
  const uint8_t* graph_data = nullptr;
  uint64_t graph_data_size = 0;
  int32_t num_lstms = 0;
  int32_t num_nodes = 0;
  int32_t src_vocab_size = 0;  // network vocabulary sizes
  int32_t trg_vocab_size = 0;
};

struct OfflineGreedyDecoderSpec : OfflineGraphDecoderSpec {
  explicit OfflineGreedyDecoderSpec(const nlp::NMTDecoderOptions& options);
  const uint8_t* src_vocab_data = nullptr;
  uint64_t src_vocab_size = 0;  // byte count of the vocabulary text
  const uint8_t* trg_vocab_data = nullptr;
  uint64_t trg_vocab_size = 0;
  float max_length_factor = 0;
};

struct OfflineBatchDecoderSpec : OfflineGreedyDecoderSpec {
  explicit OfflineBatchDecoderSpec(const nlp::NMTDecoderOptions& options);
  int32_t num_buckets = 0;
  int32_t min_length = 0;
  float log_length_factor = 0;
  int32_t batch_size = 0;
};

class OfflineBatchDecoderEigen {
 public:
  explicit OfflineBatchDecoderEigen(const OfflineBatchDecoderSpec& spec);
  virtual ~OfflineBatchDecoderEigen();
  OfflineBatchDecoderEigen(const OfflineBatchDecoderEigen&) = delete;
  OfflineBatchDecoderEigen& operator=(const OfflineBatchDecoderEigen&) = delete;

  // Each input is one sentence of space-separated word pieces; output i belongs to input i.
  // The pool is borrowed and may be null.
  virtual void Decode(const std::vector<std::string>& inputs, lexora::ThreadPool* pool,
                      std::vector<std::unique_ptr<translating::offline::DecodeOut>>* outputs) const;

 protected:
  // For decoders that stand in for this one.
  OfflineBatchDecoderEigen() = default;
};

}  // namespace ostrel_nmt

#endif  // LEXORA_NLP_GLOSSIGHT_NMT_DECODER_OFFLINE_BATCH_DECODER_EIGEN_H_
