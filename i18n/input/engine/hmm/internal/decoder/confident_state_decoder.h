// One "confident" state per vertex: the single best reading of the input from the last
// word boundary up to the vertex. A dictionary word over the whole stretch, found breadth
// first, is preferred; otherwise the best chain of token edges, kept by dynamic programming
// over the vertices, stands in. Confident states rank before every other state.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CONFIDENT_STATE_DECODER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CONFIDENT_STATE_DECODER_H_

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "i18n/input/engine/formats/sub_state_decoder_setting.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/separator_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/state_decoder_base.h"
#include "i18n/input/engine/hmm/internal/decoder/token.h"
#include "i18n/input/engine/hmm/internal/decoder/token_selection_manager.h"
#include "i18n/input/engine/hmm/internal/storage/generation_model_interface.h"

namespace z18a_vuvir::engine::hmm {

class ConfidentStateDecoder : public StateDecoderBase {
 public:
  // Low 14 bits of the state id of a state read from token edges alone.
  static constexpr uint64_t kTokenPathSource = 0x3FFF;
  static constexpr int kMaxInitialCount = 1000;
  static constexpr float kTokenPathWordScore = -80.0f;

  // None is owned; all must outlive the decoder. Its settings all come from the entry.
  ConfidentStateDecoder(const TokenLattice* token_lattice, const GenerationModelInterface* model,
                        const SeparatorManager* separators,
                        const TokenSelectionManager* token_selection,
                        const TokenBuilder* token_builder, DecodedStateSink* sink,
                        const proto::SubStateDecoderSetting& setting);
  ~ConfidentStateDecoder() override;

  bool GetWord(const DecodingState* state, std::string* word) const override;
  bool GetWordFingerprint(const DecodingState*, uint16_t*) const override { return false; }
  // The state id's low 14 bits; -1 for a token-edge reading.
  int GetPrimaryDataSource(const DecodingState* state) const override;
  int GetCandidateType(const DecodingState*) const override {
    return DecodingState::kConfidentTokenPath;
  }

  void DecodeVertexPreViterbi(int vertex) override { DecodeVertex(vertex, false); }
  void DecodeFromPostViterbi(int /*vertex*/, int* rerun_from) override {
    *rerun_from = lib::lattice::kMaxVertexIndex;
  }
  void ResetFrom(int vertex) override;
  void SetGenerationModel(const GenerationModelInterface* model) override;
  void SetTokenDictionary(const TokenDictionaryInterface* dictionary) override {
    token_dictionary_ = dictionary;
  }

  const std::deque<int>& anchors() const { return anchors_; }

 private:
  using EntryData = GenerationModelInterface::EntryData;

  struct Cell {
    int best = -1;  // in-edge index
    float score = 0;
    float weight = 0;
    int initial_count = kMaxInitialCount;
  };
  struct PathInfo {
    std::vector<uint16_t> edges;  // in-edge indices from the end vertex back
    std::vector<int> starts;      // token start vertices, increasing
    int start = 0;
    float weight = 0;
    bool all_literal = true;
  };

  void DecodeVertex(int vertex, bool redo);
  void ResetDecodedResult(int vertex);
  void Enumerate(int vertex, bool redo);
  void UpdateBestConfidentStates(int vertex, bool redo);
  bool UpdateBestStateFromDict(int vertex, DecodingState* state);
  bool UpdateBestStateFromTokenPath(int vertex, DecodingState* state);
  bool GetPathInfo(uint64_t path_id, PathInfo* info) const;
  void ReplaceAnchors(const std::vector<int>& starts);
  uint64_t NextStateId(uint64_t source);
  // The dictionary word of a single token edge.
  bool GetEdgeWord(const TokenEdge& edge, std::string* word) const;
  // The token edges of a state's path in input order; false when one is missing.
  bool GetPathEdges(const DecodingState& state, std::vector<const TokenEdge*>* edges) const;

  const TokenLattice* token_lattice_;
  const GenerationModelInterface* model_ = nullptr;
  const SeparatorManager* separators_;
  const TokenSelectionManager* token_selection_;
  const TokenBuilder* token_builder_;
  DecodedStateSink* sink_;
  const TokenDictionaryInterface* token_dictionary_ = nullptr;
  proto::SubStateDecoderSetting setting_;
  absl::flat_hash_set<int32_t> allowed_languages_;
  bool model_reset_ = true;
  GenerationModelInterface::TokenIterator* token_iterator_ = nullptr;  // owned
  GenerationModelInterface::BFSIterator* bfs_ = nullptr;               // owned
  std::vector<Cell> cells_;
  std::deque<int> anchors_;
  uint64_t counter_ = 0;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_CONFIDENT_STATE_DECODER_H_
