// The auto corrector: after the token decoder has put the ordinary tokens of an input
// vertex into the token lattice, its correction model proposes corrected input edges
// ending there. They form the correction lattice, whose vertices the VertexMap ties to the
// input vertices, and are walked against the forward-order token dictionary by its
// breadth-first iterator, which the corrector prunes by edit distance. Every whole token
// reached with a correction becomes a corrected token edge.
//
// Registered with the token decoders' corrector registry as "AutoCorrector"; a correction
// model name nobody registered makes no corrector (one error line), so input is then
// decoded uncorrected.
//
// Not thread-safe: one engine thread uses a corrector.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_CORRECTOR_AUTO_CORRECTOR_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_CORRECTOR_AUTO_CORRECTOR_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "i18n/input/engine/hmm/internal/corrector/correction_model.h"
#include "i18n/input/engine/hmm/internal/decoder/token_decoder_base.h"
#include "i18n/input/engine/hmm/internal/storage/trie_interface.h"

namespace z18a_vuvir::engine::hmm {

class AutoCorrector : public TokenCorrector, public BFSPrunerInterface {
 public:
  // The input path of one iterator status, stored in the decoder's path store.
  struct InputPathInfo {
    uint32_t path_start = 0xFFFFFFFF;
    uint32_t path_length = 0;
    float score = 0;          // summed scores of the path's correction edges
    float ranking_score = 0;  // the same sum
  };

  // Nothing of the context is owned; the model is. The context's forward dictionary may be
  // null until SetTokenDictionary.
  AutoCorrector(const TokenCorrectorContext& context,
                std::unique_ptr<CorrectionModelInterface> model);
  ~AutoCorrector() override;
  AutoCorrector(const AutoCorrector&) = delete;
  AutoCorrector& operator=(const AutoCorrector&) = delete;

  // The model from the registry, or null (logged once by the registry lookup).
  static std::unique_ptr<AutoCorrector> Create(const TokenCorrectorContext& context);

  void SetTokenDictionary(const TokenDictionaryInterface* forward_dictionary) override;
  void SetLanguageModel(LanguageModelReaderBase* language_model) override;
  // Forgets what was made for input vertex v and later.
  void ResetFrom(int vertex) override;
  // Adds the corrected token edges ending at the vertex; a second call for the vertex
  // rebuilds them.
  void FillCorrectionTokens(int vertex) override;

  // Paths needing more than max_edit_distance corrections (weight = minus the summed edit
  // distance) go no further.
  bool CanPrune(int /*path_start_vertex*/, int /*to_vertex*/, float path_weight) override {
    return static_cast<float>(-max_edit_distance_) > path_weight;
  }

  const VertexMap& vertex_map() const { return vertex_map_; }
  const CorrectionLattice& correction_lattice() const { return correction_lattice_; }
  const std::vector<int32_t>& min_edit_distances() const { return min_edit_distances_; }

 private:
  // Feeds correction vertex j, without edges crossing correction vertex `boundary`; true
  // when the vertex holds an edge.
  bool FeedCorrectionVertex(int j, int boundary);
  // The path of the iterator's current status; null when it has none.
  const InputPathInfo* CurrentInputPathInfo();
  bool RebuildInputPathInfo(uint64_t status);
  void ResetVertexMapFrom(int vertex);
  // `input_vertex` bounds min_edit_distances, which is indexed by input vertex.
  void ResetCorrectionLatticeFrom(int correction_vertex, int input_vertex);

  const InputLattice& input_lattice_;
  const SeparatorManager& separator_manager_;
  const TokenDictionaryInterface* dictionary_ = nullptr;
  TokenPathStore* path_store_;
  TokenLattice* token_lattice_;
  int32_t max_edit_distance_;
  bool keep_min_edit_distance_only_;
  VertexMap vertex_map_;
  CorrectionLattice correction_lattice_ = CorrectionLattice(1);
  TokenDictionaryBFSIterator* iterator_ = nullptr;  // owned, released with Destroy
  std::vector<int32_t> min_edit_distances_ = {0};
  // The info of the last status asked for; `info_valid_` false when it had none.
  bool cache_filled_ = false;
  uint64_t cache_status_ = 0;
  bool info_valid_ = false;
  InputPathInfo info_;
  std::unique_ptr<CorrectionModelInterface> model_;
  std::vector<lib::lattice::EdgeStub> correction_path_;
  std::vector<lib::lattice::EdgeStub> input_path_;
  std::vector<int32_t> input_indexes_;
  std::vector<TokenEdge> candidates_;
  LanguageModelReaderBase* language_model_ = nullptr;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_CORRECTOR_AUTO_CORRECTOR_H_
