/*
 * Checks and stores what the sub-state decoders find before it reaches the state lattice.
 * GetBFSPathSteps resolves the edge stubs of a breadth-first path against the token lattice; the
 * sink's SavePath yields the packed word that a state carries in decoder_data2, and PathOf reads
 * it back. SavePath therefore has to run before AddState or ReplaceState for the same state. Bad
 * indices and oversized paths end in false or an empty span.
 */
#include "i18n/input/engine/hmm/internal/decoder/state_decoder_base.h"

#include "base/logging.h"

namespace z18a_vuvir::engine::hmm {

namespace {
constexpr int kPathCountShift = 24;
}  // namespace

// The steps are cleared only once both queries succeed, and a bad stub leaves those before it in
// place, so the output counts only on true. The edge pointers point into the lattice's own in-edge
// lists.
bool GetBFSPathSteps(const GenerationModelInterface::BFSIterator& bfs, const TokenLattice& lattice,
                     uint64_t path_id, std::vector<BFSPathStep>* steps, float* weight) {
  std::vector<lib::lattice::EdgeStub> stubs;
  if (!bfs.GetReversedLatticeEdgePath(path_id, &stubs) || stubs.empty()) {
    LX_LOG(ERROR) << "Can't get the reversed lattice edge path";
    return false;
  }
  if (!bfs.GetPathWeight(path_id, weight)) {
    LX_LOG(ERROR) << "Can't get weight of new reversed lattice edge path";
    return false;
  }
  steps->clear();
  for (const lib::lattice::EdgeStub& stub : stubs) {
    const auto* in_edges = lattice.in_edges(static_cast<int16_t>(stub.vertex));
    if (in_edges == nullptr || stub.edge_index >= in_edges->size() ||
        stub.edge_index > UINT16_MAX) {
      LX_LOG(ERROR) << "Can't get the reversed lattice edge path";
      return false;
    }
    steps->push_back({static_cast<uint16_t>(stub.edge_index), &(*in_edges)[stub.edge_index]});
  }
  return true;
}

bool DecodedStateSink::SavePath(int end_vertex, std::span<const uint16_t> path,
                                uint32_t* packed) {
  if (end_vertex < 0 || path.empty() || path.size() > kMaxPathLength) {
    LX_LOG(ERROR) << "State path refused: its length does not fit 8 bits.";
    return false;
  }
  // The pool size before saving is the new run's offset, so testing it first keeps a refused path
  // out of the pool.
  if (paths_->pool(static_cast<size_t>(end_vertex)).size() > kMaxPathOffset) {
    LX_LOG(ERROR) << "State path refused: its offset does not fit 24 bits.";
    return false;
  }
  const uint32_t offset = paths_->SaveObjects(static_cast<size_t>(end_vertex), path.begin(),
                                              path.end());
  *packed = offset | static_cast<uint32_t>(path.size()) << kPathCountShift;
  return true;
}

std::span<const uint16_t> DecodedStateSink::PathOf(const DecodingState& state) const {
  if (state.end_vertex < 0) return {};
  const std::vector<uint16_t>& pool = paths_->pool(static_cast<size_t>(state.end_vertex));
  const size_t offset = state.decoder_data2 & kMaxPathOffset;
  const size_t count = state.decoder_data2 >> kPathCountShift;
  // The first test keeps the subtraction from wrapping below zero.
  if (offset > pool.size() || count > pool.size() - offset) return {};
  return std::span<const uint16_t>(pool).subspan(offset, count);
}

bool DecodedStateSink::ReplaceState(int vertex, size_t index, const DecodingState& state) {
  if (vertex < 0 || vertex > INT16_MAX) return false;
  auto* states = lattice_->mutable_in_edges(static_cast<int16_t>(vertex));
  if (states == nullptr || index >= states->size()) return false;
  (*states)[index] = StateLatticeEdge(state);
  states->element_changed();
  return true;
}

void DecodedStateSink::AddState(const DecodingState& state, float reported_score) {
  // An edge the lattice refuses must not reach the recorders, or they would score a path with no
  // state behind it.
  if (!lattice_->AddEdge(StateLatticeEdge(state))) return;
  ReportEdge(state.start_vertex, state.end_vertex, reported_score);
}

void DecodedStateSink::ReportEdge(int start, int end, float score) {
  if (start < 0 || end <= start || end > INT16_MAX) return;
  const ScoredEdge edge{static_cast<int16_t>(start), static_cast<int16_t>(end), score};
  if (from_start_ != nullptr) from_start_->AddEdge(edge);
  if (to_end_ != nullptr) to_end_->AddEdge(edge);
}

}  // namespace z18a_vuvir::engine::hmm
