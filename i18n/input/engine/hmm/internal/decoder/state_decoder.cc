/*
 * Builds the configured sub-decoders and drives them in two passes around Viterbi. The first pass
 * clears the state lattice from a vertex, lets the sub-decoders add states through the shared
 * sink, then trims each vertex to its top states. The second pass lets them act on the Viterbi
 * result and reports where ranking has to start again. The state lattice and the token paths are
 * cut back together, and the sub-decoders are created from the stored setting, so that setting and
 * the helper pointers must be in place before ResetDecoderSetting.
 */
#include "i18n/input/engine/hmm/internal/decoder/state_decoder.h"

#include <algorithm>

#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/decoder/auto_completion_state_decoder.h"
#include "i18n/input/engine/hmm/internal/decoder/bfs_dictionary_state_decoder.h"
#include "i18n/input/engine/hmm/internal/decoder/confident_state_decoder.h"
#include "i18n/input/engine/hmm/internal/decoder/dictionary_state_decoder.h"
#include "i18n/input/engine/hmm/internal/decoder/unknown_state_decoder.h"

namespace z18a_vuvir::engine::hmm {

using lib::lattice::kMaxVertexIndex;
using proto::SubStateDecoderSetting;

// The sink keeps the addresses of state_lattice_ and token_paths_, which are declared before it
// and so exist when it is built and outlive it.
StateDecoder::StateDecoder(const TokenLattice* token_lattice,
                           const GenerationModelInterface* decoding_model,
                           const GenerationModelInterface* prediction_model,
                           const SeparatorManager* separators, StateViterbiDecoder* viterbi,
                           const TokenSelectionManager* token_selection,
                           LatticeBestPathFromStartRecorder* from_start,
                           LatticeBestPathToEndRecorder* to_end,
                           LatticeBestPathToEndRecorder* second_to_end)
    : token_lattice_(token_lattice),
      decoding_model_(decoding_model),
      prediction_model_(prediction_model),
      separators_(separators),
      viterbi_(viterbi),
      token_selection_(token_selection),
      from_start_(from_start),
      to_end_(to_end),
      second_to_end_(second_to_end),
      sink_(&state_lattice_, &token_paths_, from_start, to_end) {}

// Removes the sub-decoders last created first, while the lattice and sink they were given still
// exist; a vector's own destructor does not promise that order.
StateDecoder::~StateDecoder() {
  while (!sub_decoders_.empty()) sub_decoders_.pop_back();
}

void StateDecoder::ResetDecoderSetting(const proto::DecoderSetting& setting) {
  // Stored first because CreateSubStateDecoder reads setting_, not the argument.
  setting_ = setting;
  state_lattice_.ResetFrom(0);
  token_paths_.Truncate(0);
  // A negative limit is raised to 0; cast directly to unsigned, -1 would become a huge limit.
  state_lattice_.set_max_in_edge_num(
      static_cast<uint32_t>(std::max(setting_.max_state_lattice_in_edges(), 0)));
  while (!sub_decoders_.empty()) sub_decoders_.pop_back();
  for (const SubStateDecoderSetting& entry : setting_.sub_state_decoder_setting()) {
    std::unique_ptr<StateDecoderBase> decoder = CreateSubStateDecoder(entry);
    if (decoder != nullptr) sub_decoders_.push_back(std::move(decoder));
  }
  // The constructors are not given the token dictionary, so one set earlier has to be handed to
  // the rebuilt sub-decoders here.
  if (token_dictionary_ != nullptr) {
    for (const auto& decoder : sub_decoders_) decoder->SetTokenDictionary(token_dictionary_);
  }
}

// Mixes two sources: `entry` holds values for one sub-decoder, setting_ those shared by the whole
// stage. The pointers are passed as they are now, so a selection manager or token builder set
// later does not reach a decoder through this call. Auto-completion is created with the prediction
// model, the other model users with the decoding model.
std::unique_ptr<StateDecoderBase> StateDecoder::CreateSubStateDecoder(
    const SubStateDecoderSetting& entry) {
  const DictionaryStateDecoder::Options options{
      .max_expanded_tokens = static_cast<uint32_t>(setting_.max_expanded_tokens()),
      .initial_penalty = setting_.initial_penalty(),
      .word_bonus = setting_.word_bonus(),
      .beam = setting_.beam(),
      .boundary_start_required = setting_.boundary_start_required()};
  switch (entry.decoder_type()) {
    case SubStateDecoderSetting::AUTO_COMPLETION_STATE_DECODER:
      return std::make_unique<AutoCompletionStateDecoder>(
          token_lattice_, prediction_model_, viterbi_, &sink_,
          AutoCompletionStateDecoder::Options{
              .edge_bonus = setting_.word_bonus(),
              .min_prefix_length = entry.min_prefix_length(),
              .max_prefix_count = entry.max_auto_completion_prefixes(),
              .completion_count = setting_.max_completion_candidates(),
              .length_weight = entry.length_ratio_weight(),
              .length_bias = entry.prefix_penalty()});
    case SubStateDecoderSetting::BFS_DICTIONARY_STATE_DECODER:
      return std::make_unique<BFSDictionaryStateDecoder>(token_lattice_, decoding_model_,
                                                         separators_, token_selection_,
                                                         state_selection_, from_start_, &sink_,
                                                         entry, setting_);
    case SubStateDecoderSetting::DICTIONARY_STATE_DECODER:
      return std::make_unique<DictionaryStateDecoder>(token_lattice_, decoding_model_,
                                                      separators_, token_selection_, &sink_,
                                                      options);
    case SubStateDecoderSetting::T13N_DICTIONARY_STATE_DECODER:
      return std::make_unique<T13nDictionaryStateDecoder>(token_lattice_, decoding_model_,
                                                          separators_, token_selection_,
                                                          &sink_, options);
    case SubStateDecoderSetting::CONFIDENT_STATE_DECODER:
      return std::make_unique<ConfidentStateDecoder>(token_lattice_, decoding_model_,
                                                     separators_, token_selection_,
                                                     token_builder_, &sink_, entry);
    case SubStateDecoderSetting::UNKNOWN_STATE_DECODER:
      return std::make_unique<UnknownStateDecoder>(token_lattice_, separators_,
                                                   token_selection_, token_builder_, &sink_,
                                                   entry);
    default:
      LX_LOG(ERROR) << "Unknown decoder type : " << static_cast<int>(entry.decoder_type());
      return nullptr;
  }
}

// The model is also stored, so sub-decoders built by a later ResetDecoderSetting get it too.
void StateDecoder::SetGenerationModel(const GenerationModelInterface* model) {
  decoding_model_ = model;
  for (const auto& decoder : sub_decoders_) decoder->SetGenerationModel(model);
}

void StateDecoder::SetTokenDictionary(const TokenDictionaryInterface* dictionary) {
  token_dictionary_ = dictionary;
  for (const auto& decoder : sub_decoders_) decoder->SetTokenDictionary(dictionary);
}

// Drops the states and their token paths from the vertex on, keeping the two in step. With 4
// vertices, 3 clears the last one, while 4 or a negative vertex changes nothing.
void StateDecoder::ResetLatticeFrom(int vertex) {
  if (vertex < 0 || state_lattice_.vertex_count() <= vertex) return;
  state_lattice_.ResetFrom(static_cast<int16_t>(vertex));
  token_paths_.Truncate(static_cast<size_t>(vertex));
}

void StateDecoder::ExtractTopStatesFrom(int vertex) {
  // Stops at the shorter lattice: with 6 state vertices and 5 token vertices, the last one trimmed
  // is 4.
  const auto count = static_cast<int>(
      std::min(state_lattice_.vertex_count(), token_lattice_->vertex_count()));
  const auto top = static_cast<size_t>(std::max(setting_.max_viterbi_states_per_vertex(), 0));
  for (int i = std::max(vertex, 0); i < count; ++i) {
    const auto* states = state_lattice_.in_edges(static_cast<int16_t>(i));
    if (states != nullptr && !states->empty()) {
      state_lattice_.ExtractTopInEdges(static_cast<int16_t>(i), top);
    }
  }
}

void StateDecoder::DecodeFromPreViterbi(int vertex) {
  ResetLatticeFrom(vertex);
  const int last = token_lattice_->last_vertex();
  for (int u = std::max(vertex, 0); u <= last; ++u) {
    // All sub-decoders finish a vertex, in setting order, before the next vertex starts. Trimming
    // waits until the end so that states from different sub-decoders compete for the same places.
    for (const auto& decoder : sub_decoders_) decoder->DecodeVertexPreViterbi(u);
  }
  ExtractTopStatesFrom(vertex);
}

void StateDecoder::DecodeFromPostViterbi(int vertex, int* rerun_from) {
  int rerun = kMaxVertexIndex;
  for (const auto& decoder : sub_decoders_) {
    // Starts at the maximum for each sub-decoder, so one that reports nothing cannot lower the
    // result. Reports of 5, none and 3 give 3.
    int value = kMaxVertexIndex;
    decoder->DecodeFromPostViterbi(vertex, &value);
    rerun = std::min(rerun, value);
  }
  // Nothing is cleared in this pass, so the vertices from the rerun point on are trimmed again to
  // bring them back under the limit before Viterbi reads them.
  if (rerun != kMaxVertexIndex) ExtractTopStatesFrom(rerun);
  *rerun_from = rerun;
}

void StateDecoder::ResetFrom(int vertex) {
  ResetLatticeFrom(vertex);
  for (const auto& decoder : sub_decoders_) decoder->ResetFrom(vertex);
}

bool StateDecoder::Compact(const lib::lattice::Range& range) {
  // Refused before anything changes, so on false the lattice is as it was.
  if (range.end != state_lattice_.last_vertex()) return false;
  state_lattice_.Compact(static_cast<int16_t>(range.begin), static_cast<int16_t>(range.end));
  return true;
}

StateDecoder::Iterator StateDecoder::GetIterator(const DecodingState& state) const {
  // The span does not own its values and the iterator is handed only its two end pointers, so use
  // it before the states are next reset or decoded.
  const std::span<const uint16_t> path = sink_.PathOf(state);
  return Iterator(state.end_vertex, path.data(), path.data() + path.size(), token_lattice_);
}

}  // namespace z18a_vuvir::engine::hmm
