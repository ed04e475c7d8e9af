// The composition: what the engine shows for the whole current input, one segment per
// decoded word, then one segment over the input not yet decoded into words. It is built
// from the Viterbi decoder's best path, from the state lattice, from a chosen candidate or
// from one decoding state, keeping what the user has already converted.
//
// CompositionFirstTokenScoreProvider follows every rebuilt composition and ranks first,
// in the token candidate list, the tokens the composition already uses.
//
// Thread safety: none; driven by the engine's thread.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_COMPOSITION_MANAGER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_COMPOSITION_MANAGER_H_

#include <cstdint>
#include <map>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/candidate.h"
#include "i18n/input/engine/hmm/internal/decoder/input_edge.h"
#include "i18n/input/engine/hmm/internal/decoder/state_lattice.h"
#include "i18n/input/engine/hmm/internal/decoder/state_selection_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/token.h"
#include "i18n/input/engine/hmm/internal/decoder/token_candidate_list.h"
#include "i18n/input/engine/hmm/internal/decoder/viterbi_decoder.h"
#include "i18n/input/engine/hmm/lib/lattice/range.h"

namespace z18a_vuvir::engine::hmm {

class CompositionManager;

class CompositionManagerDelegate {
 public:
  virtual ~CompositionManagerDelegate() = default;
  virtual void OnCompositionUpdated(const CompositionManager& manager) = 0;
};

class CompositionManager {
 public:
  // None is owned; all must outlive the manager. The decoder and the delegate may be null.
  CompositionManager(const InputLattice* input_lattice, const StateLattice* state_lattice,
                     const StateViterbiDecoder* viterbi_decoder,
                     const StateSelectionManager* state_selection_manager,
                     const SegmentBuilder* segment_builder, CompositionManagerDelegate* delegate)
      : input_lattice_(input_lattice),
        state_lattice_(state_lattice),
        viterbi_decoder_(viterbi_decoder),
        state_selection_manager_(state_selection_manager),
        segment_builder_(segment_builder),
        delegate_(delegate) {}

  // Drops every segment and tells the delegate.
  void Reset();
  // From the best path to the state lattice's last vertex, else from a path through the
  // state lattice, then the unconvertible tail.
  bool UpdateComposition();
  // Unchanged, and the delegate not told, when the composition already shows the
  // candidate; else a path through the state lattice with the candidate in it.
  bool UpdateCompositionWithCandidate(const Candidate& candidate);
  // Just the state's segment: no tail, and the delegate is not told.
  bool UpdateCompositionWithState(const DecodingState& state);
  // Whether the segments from the candidate's start vertex on show its states.
  bool IsCompositionCompatible(const Candidate& candidate) const;
  // {0, end of the last segment}; {0, 0} without segments.
  lib::lattice::Range GetRange() const;

  const std::vector<Segment>& segments() const { return segments_; }

 private:
  using StateVector = std::vector<const DecodingState*>;

  // Appends a path of states from vertex a to b, the first workable state at each vertex.
  bool FindStateLatticePath(int a, int b, StateVector* path) const;
  // Nothing when the state lattice cannot reach its last vertex.
  void FindPath(StateVector* path) const;
  void FindPathWithCandidate(const Candidate& candidate, StateVector* path) const;
  void AppendSelectedStates(int from, int to, StateVector* path) const;
  bool IsSelectionCompatible(const Candidate& candidate, int selection_end) const;
  bool CanFindStateLatticePath() const;
  void AppendStates(const StateVector& states);
  void AppendUnconvertibleSegment();
  void NotifyDelegate();

  std::vector<Segment> segments_;
  const InputLattice* input_lattice_;
  const StateLattice* state_lattice_;
  const StateViterbiDecoder* viterbi_decoder_;
  const StateSelectionManager* state_selection_manager_;
  const SegmentBuilder* segment_builder_;
  CompositionManagerDelegate* delegate_;
};

class CompositionFirstTokenScoreProvider : public TokenCandidateStrategyScoreProvider,
                                           public CompositionManagerDelegate {
 public:
  static constexpr float kCompositionTokenScore = 1000.0f;

  // kCompositionTokenScore for an edge over the span and value of a composition token.
  float GetStrategyScore(const TokenEdge& edge) const override;
  // The tokens by their end vertex; of two with one end, the later.
  void OnCompositionUpdated(const CompositionManager& manager) override;

 private:
  // Copied, not pointed to: a composition rebuilt from one state drops the segments
  // without telling the delegate, and the scores still follow the composition before.
  struct CompositionToken {
    int32_t begin = 0;
    uint64_t token_code = 0;
    int16_t language = 0;
    bool flag = false;
  };
  std::map<int32_t, CompositionToken> tokens_by_end_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_COMPOSITION_MANAGER_H_
