// The part-of-speech tagger of the word reorderer: for each token it extracts sentence
// features around the token (argument prefix "mindel_simple_pos"), scores every tag with
// the embedding network of task input "pos-network" and writes the best tag of task input
// "tag-map" into the token's `tag`.
//
// A tagger whose model cannot be used logs why and does nothing; IsValid() tells. After
// construction it is read-only: Analyze may run on several threads at once, one sentence
// each.
#ifndef LEXORA_NLP_PELK_COMPONENTS_POSTAGS_MOBILE_SIMPLE_POS_TAGGER_H_
#define LEXORA_NLP_PELK_COMPONENTS_POSTAGS_MOBILE_SIMPLE_POS_TAGGER_H_

#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "nlp/pelk/components/common/mobile/embedding_feature_extractor.h"
#include "nlp/pelk/components/common/mobile/embedding_network.h"
#include "nlp/pelk/components/common/mobile/embedding_network_params_from_proto.h"
#include "nlp/pelk/components/common/mobile/sentence_feature_function.h"
#include "nlp/pelk/components/common/mobile/task_context.h"

namespace nlp_pelk::mobile {

class PosTaggerImpl {
 public:
  // REQUIRES: params and tags outlive the object.
  PosTaggerImpl(TaskContext* context, const EmbeddingNetworkParams* params,
                const std::vector<std::string>* tags);

  // True when every token was tagged; false for a null sentence, an invalid tagger, or a
  // best score whose number has no tag (tokens before it keep their new tags).
  bool Analyze(Sentence* sentence) const;
  bool valid() const { return valid_; }
  const absl::Status& status() const { return status_; }

 private:
  bool valid_ = false;
  absl::Status status_;
  EmbeddingFeatureInterface<SentenceExtractor, Sentence, int> feature_interface_;
  std::unique_ptr<EmbeddingNetwork> network_;
  const std::vector<std::string>* tags_;  // not owned
};

class SimplePOSTagger {
 public:
  explicit SimplePOSTagger(TaskContext* context);

  void Analyze(Sentence* sentence) const;
  bool IsValid() const { return impl_ != nullptr && impl_->valid(); }
  // OK when valid; otherwise INVALID_ARGUMENT naming what is missing or wrong.
  const absl::Status& status() const { return status_; }

 private:
  std::unique_ptr<EmbeddingNetworkParamsFromProto> params_;
  std::vector<std::string> tags_;
  std::unique_ptr<PosTaggerImpl> impl_;
  absl::Status status_;
};

// OK when every feature type has at least one value, so that every value a feature gives
// selects an embedding row (a type without a domain would hand out raw numbers).
absl::Status CheckFeatureDomains(const std::vector<std::vector<FeatureType*>>& types_per_space);

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_POSTAGS_MOBILE_SIMPLE_POS_TAGGER_H_
