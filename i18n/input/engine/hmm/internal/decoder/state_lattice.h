// The state lattice: decoding states kept per end vertex, best first by the state
// comparator. The generic lattice reads an edge's ends as `start` and `end`; a state keeps
// its own ends under other names, so the lattice stores a copy that carries both.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_STATE_LATTICE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_STATE_LATTICE_H_

#include <cstdint>

#include "i18n/input/engine/hmm/internal/decoder/decoding_state.h"
#include "i18n/input/engine/hmm/lib/lattice/lattice.h"

namespace z18a_vuvir::engine::hmm {

// The ends are copied once from the state; change a stored state's ends through a new
// edge, never in place.
struct StateLatticeEdge : DecodingState {
  StateLatticeEdge() = default;
  explicit StateLatticeEdge(const DecodingState& state)
      : DecodingState(state), start(state.start_vertex), end(state.end_vertex) {}

  int16_t start = 0;
  int16_t end = 0;
};

using StateLattice = lib::lattice::Lattice<StateLatticeEdge, DecodingStateScoreComparator, true>;

// a == b, or b is a vertex that a reaches.
template <typename LatticeT>
bool VertexReaches(const LatticeT& lattice, int32_t a, int32_t b) {
  if (a == b) return true;
  if (a < 0 || b < 0 || a > lib::lattice::kMaxVertexIndex || b > lib::lattice::kMaxVertexIndex) {
    return false;
  }
  return lattice.bitmaps().IsReachable(static_cast<int16_t>(a), static_cast<int16_t>(b));
}

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_STATE_LATTICE_H_
