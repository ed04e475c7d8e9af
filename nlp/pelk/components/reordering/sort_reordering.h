// The sort reorderer: predicts a new order for the tokens of one sentence. It tags the
// words (SimplePOSTagger), walks the "sort" transition system over a parser state and lets
// an embedding network (task input "network", features with argument prefix
// "mindel_parser") choose among the allowed actions until one span holds every token.
//
// The model is one memory image in memory; it is read in place and must stay unchanged for
// the reorderer's life. Read-only after construction: Reorder may run on several threads.
#ifndef LEXORA_NLP_PELK_COMPONENTS_REORDERING_SORT_REORDERING_H_
#define LEXORA_NLP_PELK_COMPONENTS_REORDERING_SORT_REORDERING_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "nlp/pelk/components/common/mobile/embedding_feature_extractor.h"
#include "nlp/pelk/components/common/mobile/embedding_network.h"
#include "nlp/pelk/components/common/mobile/embedding_network_params_from_proto.h"
#include "nlp/pelk/components/common/mobile/memory_image.h"
#include "nlp/pelk/components/common/mobile/parser_features.h"
#include "nlp/pelk/components/postags/mobile/simple_pos_tagger.h"
#include "nlp/pelk/components/reordering/sort_transitions.h"

namespace nlp_pelk::mobile {

class ReorderingFeatureExtractor
    : public EmbeddingFeatureExtractor<FeatureExtractor<ParserState>, ParserState> {
 public:
  ReorderingFeatureExtractor()
      : EmbeddingFeatureExtractor<FeatureExtractor<ParserState>, ParserState>("mindel_parser") {}
};

class SortReordering {
 public:
  using Options = std::vector<std::pair<std::string, std::string>>;

  // A reorderer over the model that the options name: "model_data_address" (radix 16, as
  // SimplePtoa writes it) and "model_data_size" (decimal). The address and size must be a
  // range registered with RegisteredModelBytes: an address that nobody vouched for is
  // refused without being read. INVALID_ARGUMENT for unknown or malformed options, an
  // unregistered range, and a model that cannot be used.
  static absl::StatusOr<std::unique_ptr<SortReordering>> Create(const Options& options);

  // A reorderer over model bytes the caller holds. Never fails: a model that cannot be
  // used gives a reorderer that is not valid (status() says why) and answers every
  // sentence with the identity order.
  explicit SortReordering(std::string_view model);
  virtual ~SortReordering();
  SortReordering(const SortReordering&) = delete;
  SortReordering& operator=(const SortReordering&) = delete;

  bool valid() const { return valid_; }
  // The model bytes the reorderer reads.
  std::string_view model() const { return model_bytes_; }
  const absl::Status& status() const { return status_; }

  // Exactly one ordering (for each output position, the source token placed there, a
  // permutation of the token indices) and one score 0.0; returns the reordered text. `n`
  // is not read. REQUIRES: orders and scores not null.
  std::string Reorder(int n, const std::vector<std::string_view>& tokens,
                      std::vector<std::vector<int>>* orders, std::vector<double>* scores) const;

  // The allowed action with the highest score (the lower id on ties), or -1 when no allowed
  // action has a score above minus infinity.
  int PredictAction(const WorkspaceSet& workspaces, const ParserState& state) const;

 private:
  void Build(std::string_view model);
  void Invalid(const std::string& message);

  bool valid_ = false;
  absl::Status status_;
  std::string_view model_bytes_;
  std::unique_ptr<ScopedInMemoryModel> model_;
  std::unique_ptr<SimplePOSTagger> tagger_;
  std::unique_ptr<EmbeddingNetworkParamsFromProto> params_;
  std::unique_ptr<EmbeddingNetwork> network_;
  ReorderingFeatureExtractor feature_extractor_;
  std::unique_ptr<ParserTransitionSystem> transition_system_;
  WorkspaceRegistry workspace_registry_;
};

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_REORDERING_SORT_REORDERING_H_
