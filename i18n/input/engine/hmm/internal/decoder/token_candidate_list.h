// Token candidates: the readings of the input that start at a vertex of the token
// lattice, without duplicates, ordered and grouped by the text they show. The engine
// shows the texts; a chosen one names the token values to select.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_CANDIDATE_LIST_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_CANDIDATE_LIST_H_

#include <cstdint>
#include <string>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/token_edge.h"
#include "i18n/input/engine/hmm/internal/decoder/token_selection_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/token_string_provider.h"
#include "i18n/input/engine/hmm/internal/storage/token_value.h"
#include "i18n/input/engine/hmm/lib/lattice/best_path_recorder.h"
#include "i18n/input/engine/hmm/lib/lattice/range.h"

namespace z18a_vuvir::engine::hmm {

// The engine's candidate-strategy score of a token edge; higher ranks first.
class TokenCandidateStrategyScoreProvider {
 public:
  virtual ~TokenCandidateStrategyScoreProvider() = default;
  virtual float GetStrategyScore(const TokenEdge& edge) const = 0;
};

class TokenCandidateList {
 public:
  struct TokenCandidate {
    std::string text;
    std::vector<const TokenEdge*> edges;  // not owned; all of one span
  };

  // None is owned; all must outlive the list.
  TokenCandidateList(const TokenLattice& token_lattice,
                     const TokenEdgePathIteratorFactory& token_decoder,
                     const TokenStringProviderInterface* strings,
                     const LatticeBestPathToEndRecorder* recorder,
                     const TokenCandidateStrategyScoreProvider* strategy)
      : token_lattice_(token_lattice),
        token_decoder_(token_decoder),
        strings_(strings),
        recorder_(recorder),
        strategy_(strategy) {}

  // The candidates of the edges leaving range.begin and ending by range.end; false, with
  // the old candidates kept, when the range ends beyond the lattice.
  bool Fill(const lib::lattice::Range& range);

  int size() const { return static_cast<int>(candidates_.size()); }
  // The span of the candidate's first edge and the original value of each of its edges.
  bool GetTokenCandidate(int index, lib::lattice::Range* range,
                         std::vector<const TokenValue*>* values) const;
  // "" for an index outside the list.
  std::string GetTokenCandidateString(int index) const;

  // Languages whose source tokens get no candidates.
  std::vector<int32_t>* mutable_no_candidate_languages() { return &no_candidate_languages_; }

 private:
  // The first input edge with a text under the edge, from the last, is a bulk token.
  bool IsSourceToken(const TokenEdge& edge) const;
  bool IsLanguageLeftOut(int32_t language) const;

  const TokenLattice& token_lattice_;
  const TokenEdgePathIteratorFactory& token_decoder_;
  const TokenStringProviderInterface* strings_;
  const LatticeBestPathToEndRecorder* recorder_;
  const TokenCandidateStrategyScoreProvider* strategy_;
  std::vector<int32_t> no_candidate_languages_;
  std::vector<TokenCandidate> candidates_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_CANDIDATE_LIST_H_
