// The decoding states the user has committed to, from vertex 0 up to the end of the
// selection, kept as a small lattice of pointers into the engine's state lattice. Later
// decoding must agree with it. A selection is always one connected piece from vertex 0:
// every selecting operation first drops what lies after its range's start.
//
// Bad requests (ranges off the input, off state boundaries, or not joined to the
// selection; empty paths) return false and keep the selection as it was; only
// SelectRangeText without a complete match drops the selection after the range's start.
// Thread safety: none; the engine calls it from its own thread.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_STATE_SELECTION_MANAGER_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_STATE_SELECTION_MANAGER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/decoding_state.h"
#include "i18n/input/engine/hmm/internal/decoder/segment.h"
#include "i18n/input/engine/hmm/internal/decoder/state_lattice.h"
#include "i18n/input/engine/hmm/lib/lattice/lattice.h"
#include "i18n/input/engine/hmm/lib/lattice/range.h"
#include "i18n/input/engine/lib/viterbi/viterbi_decoder.h"

namespace z18a_vuvir::engine::hmm {

template <typename T>
struct SelectedLatticeEdge {
  int16_t start = 0;
  int16_t end = 0;
  const T* state = nullptr;  // not owned
};

// The later start is the better selection.
template <typename T>
struct SelectedLatticeEdgeComparator {
  bool operator()(const SelectedLatticeEdge<T>& a, const SelectedLatticeEdge<T>& b) const {
    return a.start > b.start;
  }
};

// "[start, end]".
std::string RangeLoggingString(const lib::lattice::Range& range);

class StateSelectionManager : public StateSelectionInterface {
 public:
  using StatePath = lib::viterbi::Path<DecodingState>;

  // The lattice is not owned and must outlive the manager.
  explicit StateSelectionManager(const StateLattice& state_lattice)
      : state_lattice_(state_lattice) {}

  // Clears the selection; at most n selected states are visible per vertex.
  void ResetMaxInEdgeNum(int n);

  bool IsRangeCompatible(const lib::lattice::Range& range) const;

  // The selecting operations write the vertex decoding goes on from into `next_vertex`
  // (when not null) on success.
  bool Select(const DecodingState& state, int* next_vertex);
  bool Select(const std::vector<StatePath>& paths, int* next_vertex);
  bool SelectRange(const lib::lattice::Range& range, int* next_vertex);
  // Selects the states inside the range whose words, in order, spell the text.
  bool SelectRangeText(const lib::lattice::Range& range, std::string_view text,
                       int* next_vertex);
  bool UnselectRange(const lib::lattice::Range& range, int* next_vertex);

  // The range of the first path: its first state's start to its last state's end;
  // {0, 0} without states.
  static lib::lattice::Range GetStatePathVectorRange(const std::vector<StatePath>& paths);

  // {0, last vertex of the selection}; {0, 0} when empty.
  lib::lattice::Range GetSelectedRange() const { return {0, LastVertex()}; }
  // Drops the selected states ending at the vertex or later.
  void ResetFrom(int16_t vertex) { selection_.ResetFrom(vertex); }
  bool GetSelectedDecodingStates(int16_t vertex, std::vector<const DecodingState*>* states) const;
  bool IsStateSelected(const DecodingState& state) const override;
  // Puts one selected path across the range at the front of `path`, oldest first.
  bool GetSelectedStatePath(const lib::lattice::Range& range, StatePath* path) const;

 private:
  using SelectionLattice =
      lib::lattice::Lattice<SelectedLatticeEdge<DecodingState>,
                            SelectedLatticeEdgeComparator<DecodingState>, false>;

  int32_t LastVertex() const { return selection_.last_vertex(); }
  void ResetSelectionFrom(int32_t vertex);
  void AddState(const DecodingState& state);
  // The state may join the selection that reaches from `from`: its start lies inside
  // the selection and is reached from `from` there.
  bool StartsOnSelection(const DecodingState& state, int32_t from) const;
  // The visible selected states ending at v.
  const SelectionLattice::EdgeList* SelectedAt(int32_t v) const;

  const StateLattice& state_lattice_;
  SelectionLattice selection_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_STATE_SELECTION_MANAGER_H_
