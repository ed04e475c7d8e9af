/*
 * Finds a new order for a sentence's tokens by walking a transition system whose open choices are
 * scored by an embedding network. Create() turns textual options into a registered byte range and
 * hands it to the constructor, where Build() loads tagger, network, transition system and
 * features, each step relying on the ones before it. A step that fails goes through Invalid() and
 * leaves the object unusable but callable. Reorder() tags the sentence, performs actions until the
 * state is final, asking PredictAction() only where the state leaves a choice, and falls back to
 * the input order for an invalid object or a run that takes too long.
 */
#include "nlp/pelk/components/reordering/sort_reordering.h"

#include <cstdint>
#include <limits>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "nlp/pelk/components/common/mobile/lite_logging.h"
#include "nlp/pelk/components/common/mobile/registered_model_bytes.h"
#include "nlp/pelk/components/common/mobile/reordering_for_sentence.pb.h"
#include "nlp/pelk/components/common/mobile/simple_ptoa.h"

namespace nlp_pelk::mobile {
namespace {

constexpr char kModelName[] = "sort-reordering";

// Appends to both outputs without clearing them; Reorder() clears them first and calls this before
// it has added anything, so one order and one score result. Tokens "a", "b" give {0, 1} and "a b";
// no tokens give one empty order and an empty text.
std::string IdentityReorder(const std::vector<std::string_view>& tokens,
                            std::vector<std::vector<int>>* orders, std::vector<double>* scores) {
  std::vector<int> order(tokens.size());
  for (size_t i = 0; i < tokens.size(); ++i) order[i] = static_cast<int>(i);
  orders->push_back(std::move(order));
  scores->push_back(0.0);
  std::string text;
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) text += ' ';
    text.append(tokens[i].data(), tokens[i].size());
  }
  return text;
}

}  // namespace

// Options may come in any order, and a repeated key overwrites the earlier value. Address and size
// start at zero, so a missing option and an explicit zero are refused alike by the checks after
// the loop.
absl::StatusOr<std::unique_ptr<SortReordering>> SortReordering::Create(const Options& options) {
  void* address = nullptr;
  uint64_t size = 0;
  for (const auto& [key, value] : options) {
    if (key == "model_data_address") {
      if (!SimpleAtop(value, &address)) {
        return absl::InvalidArgumentError(
            absl::StrCat("Unable to parse model_data_address from \"", value, "\""));
      }
    } else if (key == "model_data_size") {
      // The target is unsigned, so "-4" fails to parse here and does not wrap to a huge size.
      if (!absl::SimpleAtoi(value, &size)) {
        return absl::InvalidArgumentError(
            absl::StrCat("Unable to parse model_data_size from \"", value, "\""));
      }
    } else {
      return absl::InvalidArgumentError(absl::StrCat("Unknown option: ", key));
    }
  }
  if (address == nullptr) return absl::InvalidArgumentError("No model_data_address");
  if (size == 0) {
    return absl::InvalidArgumentError(absl::StrCat("Missing / incorrect model_data_size: ", size));
  }
  // Specifications may come from packages: only a range that the model's owner registered
  // is ever read.
  if (RegisteredModelBytesSerial(address, size) == 0) {
    // Serial 0 means that this pair of address and size is not registered. A registered address
    // with a different size ends here too.
    return absl::InvalidArgumentError(
        absl::StrCat("model_data_address ", SimplePtoa(address), " with model_data_size ", size,
                     " is not a registered model"));
  }
  auto reorderer = std::make_unique<SortReordering>(
      std::string_view(static_cast<const char*>(address), size));
  // The constructor has no way to return an error, so its outcome is read from the object; on
  // failure the object is destroyed and only its status is passed on.
  if (!reorderer->valid()) return reorderer->status();
  return reorderer;
}

SortReordering::SortReordering(std::string_view model) { Build(model); }

SortReordering::~SortReordering() = default;

// Only records the failure. It does not leave Build(), so each caller returns right after it.
void SortReordering::Invalid(const std::string& message) {
  PELKM_LOG(ERROR) << message;
  status_ = absl::InvalidArgumentError(message);
  valid_ = false;
}

// valid_ turns true on the last line only, so every early return leaves the reorderer invalid with
// the reason in status_.
void SortReordering::Build(std::string_view model) {
  model_bytes_ = model;
  model_ = std::make_unique<ScopedInMemoryModel>(kModelName, model);
  tagger_ = std::make_unique<SimplePOSTagger>(model_.get());
  const std::string_view network_bytes = GetBytesForInput(model_.get(), "network");
  // The null pointer marks a missing input, not the size: an empty entry with a non-null pointer
  // would go on to the parser.
  if (network_bytes.data() == nullptr) {
    Invalid("Unable to find network TaskInput bytes");
    return;
  }
  auto proto = std::make_unique<EmbeddingNetworkProto>();
  // ParseFromArray takes an int. The size is tested first, and the || keeps the narrowing cast
  // from running on a size that does not fit.
  if (network_bytes.size() > INT32_MAX ||
      !proto->ParseFromArray(network_bytes.data(), static_cast<int>(network_bytes.size()))) {
    Invalid("Unable to parse EmbeddingNetworkProto for network.");
    return;
  }
  absl::StatusOr<std::unique_ptr<EmbeddingNetworkParamsFromProto>> params =
      EmbeddingNetworkParamsFromProto::Create(std::move(proto));
  if (!params.ok()) {
    Invalid(absl::StrCat("Unable to create EmbeddingNetworkParamsFromProto ", "for reordering: ",
                         params.status().message()));
    return;
  }
  params_ = *std::move(params);
  // The network is created from a raw pointer into params_, so params_ is filled first; being
  // declared before network_, it is also destroyed after it.
  absl::StatusOr<std::unique_ptr<EmbeddingNetwork>> network = EmbeddingNetwork::Create(params_.get());
  if (!network.ok()) {
    Invalid(absl::StrCat("Unable to create the reordering network: ", network.status().message()));
    return;
  }
  network_ = *std::move(network);
  transition_system_ = ParserTransitionSystem::Create("sort");
  if (transition_system_ == nullptr) {
    Invalid("No transition system \"sort\"");
    return;
  }
  if (absl::Status status = feature_extractor_.Setup(model_.get()); !status.ok()) {
    Invalid(absl::StrCat("Unable to Setup(): ", status.message()));
    return;
  }
  if (absl::Status status = feature_extractor_.Init(model_.get()); !status.ok()) {
    Invalid(absl::StrCat("Unable to Init(): ", status.message()));
    return;
  }
  // Every value a feature gives must select a row of the network: checked once here, so
  // that no model can make the network read outside its matrices.
  const auto types = feature_extractor_.FeatureTypesBySpace();
  // Each further check runs only if the previous one passed, so the message names the first
  // mismatch.
  absl::Status fits = network_->CheckFeatureSpaces(types);
  if (fits.ok()) fits = CheckFeatureDomains(types);
  // PredictAction() passes nothing but feature vectors, so a network that expects further inputs
  // could not be fed.
  if (fits.ok() && network_->num_extra_inputs() != 0) {
    fits = absl::InvalidArgumentError("The network takes inputs besides its embeddings");
  }
  if (!fits.ok()) {
    Invalid(absl::StrCat("The reordering network does not fit its features: ", fits.message()));
    return;
  }
  // Done once here; each Reorder() call then resets a WorkspaceSet of its own from this registry,
  // which keeps calls from sharing scratch data.
  feature_extractor_.RequestWorkspaces(&workspace_registry_);
  PELKM_LOG(INFO) << "Successfully constructed valid SortReordering object";
  valid_ = true;
}

int SortReordering::PredictAction(const WorkspaceSet& workspaces, const ParserState& state) const {
  std::vector<FeatureVector> features;
  feature_extractor_.ExtractFeatures(workspaces, state, &features);
  std::vector<float> scores;
  network_->ComputeFinalScores(features, &scores);
  float best_score = -std::numeric_limits<float>::infinity();
  int best_action = -1;
  for (int i = 0; i < static_cast<int>(scores.size()); ++i) {
    // The strict comparison keeps the lower id on ties and never accepts minus infinity or
    // not-a-number, which compares false. With scores 0, 2, 1 and action 1 not allowed, action 2
    // wins if it is allowed.
    if (scores[i] > best_score && transition_system_->IsAllowedAction(i, state)) {
      best_score = scores[i];
      best_action = i;
    }
  }
  return best_action;
}

std::string SortReordering::Reorder(int /*n*/, const std::vector<std::string_view>& tokens,
                                    std::vector<std::vector<int>>* orders,
                                    std::vector<double>* scores) const {
  orders->clear();
  scores->clear();
  if (!valid_) return IdentityReorder(tokens, orders, scores);
  Sentence sentence;
  for (std::string_view token : tokens) {
    Token* added = sentence.add_token();
    added->set_word(token.data(), token.size());
  }
  // Tagging comes before feature extraction because the tag feature reads the tokens' tags.
  tagger_->Analyze(&sentence);
  WorkspaceSet workspaces;
  workspaces.Reset(workspace_registry_);
  ParserState state(&sentence, transition_system_->NewTransitionState(false));
  feature_extractor_.Preprocess(&workspaces, &state);
  // Every swap undoes one inversion of the order, so a run takes at most n * n + 2 * n
  // actions; the bound keeps a model that never reaches a final state from looping.
  const int64_t n = static_cast<int64_t>(tokens.size());
  // Three tokens give 9 + 6 + 1 = 16. The sum is done in 64 bits, as n * n exceeds an int from
  // 46341 tokens on.
  const int64_t max_steps = n * n + 2 * n + 1;
  int64_t steps = 0;
  while (!transition_system_->IsFinalState(state)) {
    // Counts before comparing, so exactly max_steps actions can run before the next round gives
    // up.
    if (++steps > max_steps) {
      PELKM_LOG(ERROR) << "The reordering did not end within " << max_steps
                       << " actions; keeping the order";
      return IdentityReorder(tokens, orders, scores);
    }
    // A deterministic state has a default action, which saves extracting features and running the
    // network.
    int action = transition_system_->IsDeterministicState(state)
                     ? transition_system_->GetDefaultAction(state)
                     : PredictAction(workspaces, state);
    if (action < 0) {
      // No allowed action has a usable score (all minus infinity or not a number): the
      // first allowed one keeps the run going.
      for (int a = SortTransitionSystem::SHIFT; a <= SortTransitionSystem::APPEND; ++a) {
        if (transition_system_->IsAllowedAction(a, state)) {
          action = a;
          break;
        }
      }
    }
    transition_system_->PerformAction(action, &state);
  }
  state.AddParseToDocument(&sentence, true);
  const ReorderingForSentence& reordering =
      sentence.GetExtension(ReorderingForSentence::reordering_for_sentence);
  // The order and the text are copied out because the sentence that holds them is local to this
  // call.
  orders->emplace_back(reordering.predicted_order().begin(), reordering.predicted_order().end());
  scores->push_back(0.0);
  PELKM_CHECK(reordering.predicted_reordered_text_size() >= 1)
      << "reordering.predicted_reordered_text_size() >= 1";
  return reordering.predicted_reordered_text(0);
}

}  // namespace nlp_pelk::mobile
