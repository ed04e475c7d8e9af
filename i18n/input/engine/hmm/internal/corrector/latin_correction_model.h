// Latin letter correction around each confident typed letter: drop it, swap it with the
// previous letter, insert an alphabet letter before it, replace it, and (when switched on)
// case conversion: the all-capitals form of the word being typed and single-letter case
// changes. Registered as "LatinCorrectionModel".
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_CORRECTOR_LATIN_CORRECTION_MODEL_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_CORRECTOR_LATIN_CORRECTION_MODEL_H_

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "i18n/input/engine/hmm/internal/corrector/correction_model.h"

namespace z18a_vuvir::engine::hmm {

class LatinCorrectionModel : public CorrectionModelInterface {
 public:
  explicit LatinCorrectionModel(const proto::CorrectionModelSetting& setting);

  void CorrectInputVertex(const InputLattice& input_lattice,
                          const SeparatorManager& separator_manager, const VertexMap& vertex_map,
                          int vertex, CorrectionLattice* correction_lattice) override;
  bool GetReversedOriginalInputPath(const InputLattice& input_lattice,
                                    const SeparatorManager& separator_manager,
                                    const CorrectionEdge& edge,
                                    std::vector<lib::lattice::EdgeStub>* path) const override;

 private:
  void AddReplacements(const InputLattice& input_lattice,
                       const SeparatorManager& separator_manager, const VertexMap& vertex_map,
                       int vertex, int index, int16_t c,
                       std::vector<CorrectionEdge>* out) const;
  void AddCaseConversions(const SeparatorManager& separator_manager, const VertexMap& vertex_map,
                          const InputEdge& edge, int vertex, int index, int16_t c,
                          std::vector<CorrectionEdge>* out);

  std::vector<std::string> alphabet_;  // in the given order
  float penalty_;
  float case_penalty_;
  bool replacement_on_;
  bool case_conversion_on_;
  std::set<std::string> seen_texts_;
  // The capitalised form of the word being typed, carried from vertex to vertex.
  std::optional<CorrectionEdge> word_edge_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_CORRECTOR_LATIN_CORRECTION_MODEL_H_
