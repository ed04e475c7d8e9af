// Dictionary words found breadth first: at every vertex each eligible in-edge of the token
// lattice extends the paths a BFS iterator of the generation model keeps open, and every
// entry the iterator reports for the vertex becomes a state. With prefix lookup it also
// finds words the input only begins; path arbiters decide which paths grow and when
// prefix matching starts, and pruners cut weak paths.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_BFS_DICTIONARY_STATE_DECODER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_BFS_DICTIONARY_STATE_DECODER_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "i18n/input/engine/formats/decoder_setting.pb.h"
#include "i18n/input/engine/formats/sub_state_decoder_setting.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/bfs_path_arbiters.h"
#include "i18n/input/engine/hmm/internal/decoder/separator_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/state_decoder_base.h"
#include "i18n/input/engine/hmm/internal/decoder/state_selection_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/token.h"
#include "i18n/input/engine/hmm/internal/decoder/token_selection_manager.h"
#include "i18n/input/engine/hmm/internal/storage/generation_model_interface.h"
#include "i18n/input/engine/hmm/lib/lattice/top_n_vector.h"

namespace z18a_vuvir::engine::hmm {

class BFSDictionaryStateDecoder : public StateDecoderBase, public BFSPrunerFactoryInterface {
 public:
  // What one BFS path holds, read from its token edges.
  struct TokenPathInfo {
    std::vector<uint16_t> in_edges;  // from the enumerated vertex back
    int start = 0;
    float weight = 0;
    bool initial = false;               // some edge's original value is an initial
    bool corrected = false;             // some edge is corrected
    bool unselected_unconfident = false;  // some unconfident edge the user did not select
    int correction_info_sum = 0;
    int input_edge_sum = 0;
    bool pruned = false;
  };

  // None is owned; all must outlive the decoder. `from_start` is the recorder the sink
  // reports to; the dictionaries read it for their ranking when the entry asks for it.
  BFSDictionaryStateDecoder(const TokenLattice* token_lattice,
                            const GenerationModelInterface* model,
                            const SeparatorManager* separators,
                            const TokenSelectionManager* token_selection,
                            const StateSelectionManager* state_selection,
                            LatticeBestPathFromStartRecorder* from_start, DecodedStateSink* sink,
                            const proto::SubStateDecoderSetting& entry,
                            const proto::DecoderSetting& setting);
  ~BFSDictionaryStateDecoder() override;
  BFSDictionaryStateDecoder(const BFSDictionaryStateDecoder&) = delete;
  BFSDictionaryStateDecoder& operator=(const BFSDictionaryStateDecoder&) = delete;

  // The model's word without the entry's strings to remove.
  bool GetWord(const DecodingState* state, std::string* word) const override;
  bool GetWordFingerprint(const DecodingState* state, uint16_t* fingerprint) const override;
  int GetPrimaryDataSource(const DecodingState* state) const override;
  // A dictionary word for an exact match (flag bit 3), a prefix word otherwise.
  int GetCandidateType(const DecodingState* state) const override;

  void DecodeVertexPreViterbi(int vertex) override;
  void DecodeFromPostViterbi(int /*vertex*/, int* rerun_from) override {
    *rerun_from = lib::lattice::kMaxVertexIndex;
  }
  void ResetFrom(int vertex) override;
  // Replaces the BFS iterator by one of the model's, of the entry's iterator type.
  void SetGenerationModel(const GenerationModelInterface* model) override;
  void SetTokenDictionary(const TokenDictionaryInterface* dictionary) override {
    token_dictionary_ = dictionary;
  }

  // A beam pruner, or null with a beam of 0.
  BFSPrunerInterface* CreatePruner() const override;

  const GenerationModelInterface::BFSIteratorOptions& options() const { return options_; }
  const BFSPathArbiterInterface* path_arbiter() const { return arbiter_.get(); }
  bool has_state_pruner() const { return state_pruner_.has_value(); }

 private:
  using EntryData = GenerationModelInterface::EntryData;
  using StateList = TopNVector<DecodingState, DecodingStateScoreComparator, true>;

  void Enumerate(int vertex);
  void AddNewStates(int vertex);
  bool UpdateTokenPathInfo(uint64_t path_id, TokenPathInfo* info) const;
  void AddStateLattice(const TokenPathInfo& info, const EntryData& entry, uint32_t packed_path,
                       int vertex, float best);
  bool IsConfidentInput(const BFSIteratorInput& input) const;

  const TokenLattice* token_lattice_;
  const GenerationModelInterface* model_ = nullptr;
  const SeparatorManager* separators_;
  const TokenSelectionManager* token_selection_;
  const StateSelectionManager* state_selection_;
  [[maybe_unused]] LatticeBestPathFromStartRecorder* from_start_;  // kept, not read
  DecodedStateSink* sink_;
  const TokenDictionaryInterface* token_dictionary_ = nullptr;  // kept, not read
  proto::SubStateDecoderSetting entry_;

  int prefix_top_count_;
  float initial_penalty_;
  float word_bonus_;
  float beam_;
  bool boundary_start_required_;
  bool boundary_for_flagged_tokens_;
  bool boundary_check_off_;
  bool pinyin_filtering_ = false;
  bool selected_range_check_ = false;
  absl::flat_hash_set<int32_t> allowed_languages_;

  GenerationModelInterface::BFSIteratorOptions options_;
  std::unique_ptr<BFSPathArbiterInterface> arbiter_;
  std::optional<LatinPathBasedStatePruner> state_pruner_;
  GenerationModelInterface::BFSIterator* bfs_ = nullptr;  // owned
  StateList prefix_states_;
  std::map<int, StateList> span_states_;  // by span length
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_BFS_DICTIONARY_STATE_DECODER_H_
