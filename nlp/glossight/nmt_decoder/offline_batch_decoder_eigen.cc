#include "nlp/glossight/nmt_decoder/offline_batch_decoder_eigen.h"

#include "base/logging.h"

namespace ostrel_nmt {

OfflineGraphDecoderSpec::OfflineGraphDecoderSpec(const nlp::NMTDecoderOptions& options)
    : num_lstms(options.num_lstms()),
      num_nodes(options.num_nodes()),
      src_vocab_size(options.src_vocab_size()),
      trg_vocab_size(options.trg_vocab_size()) {}

OfflineGreedyDecoderSpec::OfflineGreedyDecoderSpec(const nlp::NMTDecoderOptions& options)
    : OfflineGraphDecoderSpec(options), max_length_factor(options.max_length_factor()) {}

OfflineBatchDecoderSpec::OfflineBatchDecoderSpec(const nlp::NMTDecoderOptions& options)
    : OfflineGreedyDecoderSpec(options),
      num_buckets(options.num_buckets()),
      min_length(options.min_length()),
      log_length_factor(options.log_length_factor()),
      batch_size(options.batch_size()) {}

// The greedy search over the weight graph is not part of this build yet; callers learn
// that from the service's engine layer before they make a decoder.
OfflineBatchDecoderEigen::OfflineBatchDecoderEigen(const OfflineBatchDecoderSpec& /*spec*/) {}

OfflineBatchDecoderEigen::~OfflineBatchDecoderEigen() = default;

void OfflineBatchDecoderEigen::Decode(
    const std::vector<std::string>& inputs, lexora::ThreadPool* /*pool*/,
    std::vector<std::unique_ptr<translating::offline::DecodeOut>>* outputs) const {
  LX_CHECK(outputs != nullptr) << "outputs";
  outputs->clear();
  for (size_t i = 0; i < inputs.size(); ++i) {
    outputs->push_back(std::make_unique<translating::offline::DecodeOut>());
  }
}

}  // namespace ostrel_nmt
