// Korean letter correction: at each vertex the unchanged Korean letters, and for the
// confident letter one inserted, dropped or replaced letter of the setting's alphabet.
// Registered as "KoreanCorrectionModel".
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_CORRECTOR_KOREAN_CORRECTION_MODEL_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_CORRECTOR_KOREAN_CORRECTION_MODEL_H_

#include <string>
#include <vector>

#include "i18n/input/engine/hmm/internal/corrector/correction_model.h"

namespace z18a_vuvir::engine::hmm {

class KoreanCorrectionModel : public CorrectionModelInterface {
 public:
  explicit KoreanCorrectionModel(const proto::CorrectionModelSetting& setting);

  void CorrectInputVertex(const InputLattice& input_lattice,
                          const SeparatorManager& separator_manager, const VertexMap& vertex_map,
                          int vertex, CorrectionLattice* correction_lattice) override;
  bool GetReversedOriginalInputPath(const InputLattice& input_lattice,
                                    const SeparatorManager& separator_manager,
                                    const CorrectionEdge& edge,
                                    std::vector<lib::lattice::EdgeStub>* path) const override;

  const std::vector<std::string>& alphabet() const { return alphabet_; }

 private:
  std::vector<std::string> alphabet_;  // sorted, for binary search
  float penalty_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_CORRECTOR_KOREAN_CORRECTION_MODEL_H_
