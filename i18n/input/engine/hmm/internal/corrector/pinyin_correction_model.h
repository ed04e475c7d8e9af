// Pinyin letter correction: swapped letters, a doubled or stray letter, a missing letter
// and table replacements around the confident letter. A corrected token is kept only when
// it ends one of the n best token paths at its vertex, decoded with the token language
// model over the exact tokens and the corrected candidates. Registered as
// "PinyinCorrectionModel".
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_CORRECTOR_PINYIN_CORRECTION_MODEL_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_CORRECTOR_PINYIN_CORRECTION_MODEL_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "i18n/input/engine/hmm/internal/corrector/correction_model.h"
#include "i18n/input/engine/hmm/internal/corrector/token_state_viterbi.h"

namespace z18a_vuvir::engine::hmm {

class PinyinCorrectionModel : public CorrectionModelInterface {
 public:
  explicit PinyinCorrectionModel(const proto::CorrectionModelSetting& setting);

  void CorrectInputVertex(const InputLattice& input_lattice,
                          const SeparatorManager& separator_manager, const VertexMap& vertex_map,
                          int vertex, CorrectionLattice* correction_lattice) override;
  bool GetReversedOriginalInputPath(const InputLattice& input_lattice,
                                    const SeparatorManager& separator_manager,
                                    const CorrectionEdge& edge,
                                    std::vector<lib::lattice::EdgeStub>* path) const override;
  // Exact matches (distance 0) feed the token decoder and are dropped; one correction is
  // kept; more are dropped.
  bool ShouldPrune(int edit_distance, int start_vertex, float score, const TokenValue& value,
                   const TokenDictionaryInterface* dictionary) override;
  // Keeps the candidates that end one of the n best token paths at the vertex.
  void Rank(std::vector<TokenEdge>* candidates, const TokenDictionaryInterface* dictionary) override;
  void SetLanguageModel(LanguageModelReaderBase* language_model) override;

  int GetEndVertexIndex() const { return static_cast<int>(boundary_flags_.size()) - 1; }
  const std::map<std::string, std::string>& replacement() const { return replacement_; }

 private:
  void AddCorrectedInputEdge(const VertexMap& vertex_map, int edit_distance, float score,
                             std::string text, int start_vertex, int end_vertex,
                             uint32_t first_edge, uint32_t second_edge, CorrectionType type,
                             CorrectionLattice* correction_lattice) const;
  // Hands a token over [start, end) to the decoder, numbered from the current root; a
  // token starting before the root lies on no path from it and is left out.
  void AddTokenState(uint32_t word_id, float score, int start, int end);

  proto::CorrectionModelSetting setting_;
  // The entries of the setting's table that have both a key and a value.
  std::map<std::string, std::string> replacement_;
  std::vector<bool> boundary_flags_;
  TokenViterbiDecoderDelegate delegate_;
  TokenViterbiDecoder decoder_;
  std::vector<std::vector<std::unique_ptr<TokenState>>> token_states_;
  std::vector<int16_t> roots_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_CORRECTOR_PINYIN_CORRECTION_MODEL_H_
