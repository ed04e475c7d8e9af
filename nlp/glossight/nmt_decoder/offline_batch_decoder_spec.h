// Settings of the older neural decoder's three layers, made from its options message; the
// caller fills in the blob pointers.
#ifndef LEXORA_NLP_GLOSSIGHT_NMT_DECODER_OFFLINE_BATCH_DECODER_SPEC_H_
#define LEXORA_NLP_GLOSSIGHT_NMT_DECODER_OFFLINE_BATCH_DECODER_SPEC_H_

#include <cstdint>

#include "nlp/glossight/nmt_decoder/nmt_decoder_options.pb.h"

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

}  // namespace ostrel_nmt

#endif  // LEXORA_NLP_GLOSSIGHT_NMT_DECODER_OFFLINE_BATCH_DECODER_SPEC_H_
