// Greedy search of the older neural decoder: words to ids, the network's encoding, then one
// best target id per step for every unfinished sentence at once. Ids of unknown-word
// classes become the source word the network attends to most. For every output word the
// result records the attention weight of every source word.
//
// Thread safety: immutable after Create; Search may run on several threads at once.
#ifndef LEXORA_NLP_GLOSSIGHT_NMT_DECODER_OFFLINE_GREEDY_DECODER_EIGEN_H_
#define LEXORA_NLP_GLOSSIGHT_NMT_DECODER_OFFLINE_GREEDY_DECODER_EIGEN_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "nlp/glossight/nmt_decoder/offline_batch_decoder_spec.h"
#include "nlp/glossight/nmt_decoder/offline_graph_decoder_eigen.h"
#include "nlp/glossight/nmt_decoder/vocab.h"
#include "translating/offline/rapid_response/decode_out.h"

namespace ostrel_nmt {

class OfflineGreedyDecoderEigen {
 public:
  // One sentence of a search.
  struct Sentence {
    std::vector<std::string> src_words;  // after ToWords
    std::vector<int> src_ids;
    std::vector<int> trg_ids;  // starts with "<s>"
    bool finished = false;
  };

  // Builds the network and the vocabularies. A missing source vocabulary, target
  // vocabulary bytes without data, a length factor that is not above 0, a malformed
  // vocabulary or graph, and vocabularies the network cannot serve are errors.
  // Source words whose id the network does not cover are read as "<unk>".
  static absl::StatusOr<std::unique_ptr<OfflineGreedyDecoderEigen>> Create(
      const OfflineGreedyDecoderSpec& decoder_spec);

  // The words the network reads for one sentence: split at spaces (empty and blank pieces
  // dropped), a trailing "</s>" removed, reversed, then "</s>" appended.
  static std::vector<std::string> ToWords(std::string_view text);

  // One result per sentence, in order; nothing for no sentences.
  void Search(absl::Span<const std::string> sentences,
              std::vector<std::unique_ptr<translating::offline::DecodeOut>>* outputs) const;
  void Search(absl::Span<const std::vector<std::string>> word_lists,
              std::vector<std::unique_ptr<translating::offline::DecodeOut>>* outputs) const;

 private:
  OfflineGreedyDecoderEigen() = default;

  std::shared_ptr<const Vocab> src_vocab_;
  std::shared_ptr<const Vocab> trg_vocab_;  // src_vocab_ when the package has one vocabulary
  std::unique_ptr<OfflineGraphDecoderEigen> decoder_;
  float max_length_factor_ = 0;
};

}  // namespace ostrel_nmt

#endif  // LEXORA_NLP_GLOSSIGHT_NMT_DECODER_OFFLINE_GREEDY_DECODER_EIGEN_H_
