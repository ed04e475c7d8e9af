/*
 * Builds a part-of-speech tagger from the inputs of a task context and runs it over sentences.
 * SimplePOSTagger loads the tag list and network parameters and owns them; PosTaggerImpl borrows
 * both, sets up the features and checks that network and features fit together. Construction stops
 * at the first failure, leaving a status and a tagger whose Analyze changes nothing. Analyze
 * prepares the sentence once, then extracts features, scores and tags token by token.
 */
#include "nlp/pelk/components/postags/mobile/simple_pos_tagger.h"

#include <cstdint>

#include "absl/strings/str_cat.h"
#include "nlp/pelk/components/common/mobile/lite_logging.h"
#include "nlp/pelk/components/common/mobile/memory_image.h"

namespace nlp_pelk::mobile {
namespace {

// Gives the log and the status the same text, so a caller that reads only status() still learns
// the reason.
void Refuse(absl::Status* status, const std::string& message) {
  PELKM_LOG(ERROR) << message;
  *status = absl::InvalidArgumentError(message);
}

}  // namespace

absl::Status CheckFeatureDomains(const std::vector<std::vector<FeatureType*>>& types_per_space) {
  for (size_t i = 0; i < types_per_space.size(); ++i) {
    for (const FeatureType* type : types_per_space[i]) {
      if (type->GetDomainSize() < 1) {
        return absl::InvalidArgumentError(absl::StrCat("Feature ", type->name(), " of space #",
                                                       i, " has no values"));
      }
    }
  }
  return absl::OkStatus();
}

PosTaggerImpl::PosTaggerImpl(TaskContext* context, const EmbeddingNetworkParams* params,
                             const std::vector<std::string>* tags)
    : feature_interface_("mindel_simple_pos"), tags_(tags) {
  if (tags == nullptr) {
    Refuse(&status_, "Null pos_tags");
    return;
  }
  // Setup must succeed before Init runs; a null context yields an error here, so neither is called
  // with it.
  absl::Status status =
      context == nullptr ? absl::InvalidArgumentError("no context") : feature_interface_.Setup(context);
  if (status.ok()) status = feature_interface_.Init(context);  // also requests the workspaces
  if (!status.ok()) {
    Refuse(&status_, absl::StrCat("Unable to initialize POS taggers feature extractors: ",
                                  status.message()));
    return;
  }
  if (params == nullptr || !params->is_valid()) {
    Refuse(&status_, "Null or invalid nn_params");
    return;
  }
  absl::StatusOr<std::unique_ptr<EmbeddingNetwork>> network = EmbeddingNetwork::Create(params);
  if (!network.ok()) {
    Refuse(&status_, absl::StrCat("Null or invalid nn_params: ", network.status().message()));
    return;
  }
  // The feature types are read only after Init, since that is where features declare them.
  const auto types = feature_interface_.feature_extractor().FeatureTypesBySpace();
  status = (*network)->CheckFeatureSpaces(types);
  if (status.ok()) status = CheckFeatureDomains(types);
  if (!status.ok()) {
    Refuse(&status_, absl::StrCat("The pos-network does not fit its features: ", status.message()));
    return;
  }
  // valid_ is set last, so each early return above leaves an object that Analyze refuses to use
  // and whose network_ is still null.
  network_ = *std::move(network);
  valid_ = true;
}

bool PosTaggerImpl::Analyze(Sentence* sentence) const {
  if (sentence == nullptr || !valid_) return false;
  // The workspaces and the buffers below are local to the call, so concurrent calls on different
  // sentences share no scratch data.
  WorkspaceSet workspaces;
  feature_interface_.Preprocess(&workspaces, sentence);
  std::vector<FeatureVector> features;
  std::vector<float> scores;
  for (int i = 0; i < sentence->token_size(); ++i) {
    feature_interface_.ExtractFeatures(workspaces, *sentence, i, &features);
    network_->ComputeFinalScores(features, &scores);
    // The strict comparison lets the lowest index win a tie: scores 1, 3, 3 give best 1.
    int best = 0;
    for (int k = 1; k < static_cast<int>(scores.size()); ++k) {
      if (scores[k] > scores[best]) best = k;
    }
    // The scores and the tag list come from separate inputs and may differ in length. With scores
    // 0 and 1 but one tag, best is 1, which would read past the end of the list.
    if (best >= static_cast<int>(tags_->size())) {
      PELKM_LOG(ERROR) << "Invalid POS tag index " << best << " not in " << "[0, "
                       << tags_->size() << ")";
      return false;
    }
    sentence->mutable_token(i)->set_tag((*tags_)[best]);
  }
  return true;
}

SimplePOSTagger::SimplePOSTagger(TaskContext* context) {
  if (context == nullptr) {
    Refuse(&status_, "null context");
    return;
  }
  const std::string_view tag_map = GetBytesForInput(context, "tag-map");
  // Only a null data pointer counts as missing; an empty view with a non-null pointer goes on to
  // the parser.
  if (tag_map.data() == nullptr) {
    Refuse(&status_, "Unable to find tag-map TaskInput bytes");
    return;
  }
  if (!ReadTermsFromTermFrequencyMap(tag_map, &tags_)) {
    Refuse(&status_, "Unable to parse term frequency map");
    return;
  }
  const std::string_view network_bytes = GetBytesForInput(context, "pos-network");
  if (network_bytes.data() == nullptr) {
    Refuse(&status_, "Unable to find pos-network TaskInput bytes");
    return;
  }
  auto proto = std::make_unique<EmbeddingNetworkProto>();
  // ParseFromArray takes an int length, so the size is checked before the cast can change it.
  if (network_bytes.size() > INT32_MAX ||
      !proto->ParseFromArray(network_bytes.data(), static_cast<int>(network_bytes.size()))) {
    Refuse(&status_, "Unable to parse EmbeddingNetworkProto for pos-network");
    return;
  }
  absl::StatusOr<std::unique_ptr<EmbeddingNetworkParamsFromProto>> params =
      EmbeddingNetworkParamsFromProto::Create(std::move(proto));
  if (!params.ok()) {
    Refuse(&status_, absl::StrCat("Unable to create EmbeddingNetworkParamsFromProto ",
                                  "for simple pos tagger: ", params.status().message()));
    return;
  }
  // The parameters move into the member first because impl_ keeps raw pointers to them and to
  // tags_. Both members are declared before impl_, so they are destroyed after it.
  params_ = *std::move(params);
  impl_ = std::make_unique<PosTaggerImpl>(context, params_.get(), &tags_);
  // Takes over the outcome of the inner constructor; impl_ exists even when that failed, which is
  // why IsValid() asks it as well.
  status_ = impl_->status();
}

void SimplePOSTagger::Analyze(Sentence* sentence) const {
  // impl_ is null when construction stopped before the network was set up. The result of the inner
  // Analyze is dropped, so a caller can't tell here that tagging stopped early.
  if (impl_ != nullptr) impl_->Analyze(sentence);
}

}  // namespace nlp_pelk::mobile
