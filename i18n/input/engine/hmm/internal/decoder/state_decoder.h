// The second decoding stage: turns the token lattice into the state lattice of word
// states that the engine's Viterbi pass ranks. The work is done by sub-decoders, one per
// entry of the decoder setting's sub-state decoder list, created by type and run in list
// order, vertex by vertex.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_STATE_DECODER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_STATE_DECODER_H_

#include <memory>
#include <vector>

#include "i18n/input/engine/formats/decoder_setting.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/separator_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/state_decoder_base.h"
#include "i18n/input/engine/hmm/internal/decoder/state_lattice.h"
#include "i18n/input/engine/hmm/internal/decoder/state_selection_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/token.h"
#include "i18n/input/engine/hmm/internal/decoder/token_selection_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/viterbi_decoder.h"
#include "i18n/input/engine/hmm/lib/lattice/best_path_recorder.h"
#include "i18n/input/engine/hmm/lib/lattice/range.h"

namespace z18a_vuvir::engine::hmm {

class GenerationModelInterface;
class TokenDictionaryInterface;

class StateDecoder : public DecodingStatePathIteratorFactory {
 public:
  // None is owned; all must outlive the decoder.
  StateDecoder(const TokenLattice* token_lattice,
               const GenerationModelInterface* decoding_model,
               const GenerationModelInterface* prediction_model,
               const SeparatorManager* separators, StateViterbiDecoder* viterbi,
               const TokenSelectionManager* token_selection,
               LatticeBestPathFromStartRecorder* from_start,
               LatticeBestPathToEndRecorder* to_end,
               LatticeBestPathToEndRecorder* second_to_end);
  ~StateDecoder() override;

  // Stored by the engine before the first ResetDecoderSetting; not owned.
  void set_state_selection_manager(const StateSelectionManager* manager) {
    state_selection_ = manager;
  }
  void set_token_builder(const TokenBuilder* builder) { token_builder_ = builder; }

  // Clears the state lattice, keeps setting field 16 states per vertex and rebuilds the
  // sub-decoders. Types without a decoder here are logged and skipped.
  void ResetDecoderSetting(const proto::DecoderSetting& setting);
  void SetGenerationModel(const GenerationModelInterface* model);
  void SetTokenDictionary(const TokenDictionaryInterface* dictionary);

  void DecodeFromPreViterbi(int vertex);
  // `rerun_from` receives the smallest vertex Viterbi must run again from, or
  // kMaxVertexIndex.
  void DecodeFromPostViterbi(int vertex, int* rerun_from);
  void ResetFrom(int vertex);
  // Compacts the state lattice to a range that ends at its last vertex; false otherwise.
  bool Compact(const lib::lattice::Range& range);

  // The token edges under a state, from its end vertex back.
  Iterator GetIterator(const DecodingState& state) const override;

  const StateLattice& state_lattice() const { return state_lattice_; }
  const TokenPaths& token_paths() const { return token_paths_; }
  size_t sub_decoder_count() const { return sub_decoders_.size(); }

 private:
  std::unique_ptr<StateDecoderBase> CreateSubStateDecoder(
      const proto::SubStateDecoderSetting& entry);
  void ResetLatticeFrom(int vertex);
  void ExtractTopStatesFrom(int vertex);

  // The Viterbi decoder, the prediction model, the second recorder and the state selection
  // are kept for the auto-completion, breadth-first and confident sub-decoders.
  const TokenLattice* token_lattice_;
  const GenerationModelInterface* decoding_model_;
  const GenerationModelInterface* prediction_model_;
  const SeparatorManager* separators_;
  StateViterbiDecoder* viterbi_;
  const TokenSelectionManager* token_selection_;
  LatticeBestPathFromStartRecorder* from_start_;
  [[maybe_unused]] LatticeBestPathToEndRecorder* to_end_;
  [[maybe_unused]] LatticeBestPathToEndRecorder* second_to_end_;
  const StateSelectionManager* state_selection_ = nullptr;
  const TokenBuilder* token_builder_ = nullptr;
  const TokenDictionaryInterface* token_dictionary_ = nullptr;

  StateLattice state_lattice_;
  TokenPaths token_paths_;
  DecodedStateSink sink_;
  std::vector<std::unique_ptr<StateDecoderBase>> sub_decoders_;
  proto::DecoderSetting setting_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_STATE_DECODER_H_
