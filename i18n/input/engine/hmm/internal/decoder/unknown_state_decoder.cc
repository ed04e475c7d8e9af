/*
 * Turns unknown-token edges of the lattice into decoding states and reads a state's word back from
 * the same edges. The pass over a vertex filters its in-edges and saves each survivor's index in
 * the sink as a path of one element, then hands the state over. GetWord later resolves that index
 * against the lattice, so the order of a vertex's in-edges must stay as it was while its states
 * are in use.
 */
#include "i18n/input/engine/hmm/internal/decoder/unknown_state_decoder.h"

#include <algorithm>
#include <cstdint>

#include "i18n/input/engine/hmm/internal/storage/token_dictionary_interface.h"

namespace z18a_vuvir::engine::hmm {

UnknownStateDecoder::UnknownStateDecoder(const TokenLattice* token_lattice,
                                         const SeparatorManager* separators,
                                         const TokenSelectionManager* token_selection,
                                         const TokenBuilder* token_builder,
                                         DecodedStateSink* sink,
                                         const proto::SubStateDecoderSetting& setting)
    : token_lattice_(token_lattice),
      separators_(separators),
      token_selection_(token_selection),
      token_builder_(token_builder),
      sink_(sink),
      setting_(setting),
      allowed_languages_(setting.allowed_language().begin(), setting.allowed_language().end()) {}

void UnknownStateDecoder::DecodeVertexPreViterbi(int vertex) {
  if (vertex < 0 || vertex >= token_lattice_->vertex_count()) return;
  const auto* in_edges = token_lattice_->in_edges(static_cast<int16_t>(vertex));
  if (in_edges == nullptr) return;
  const int boundary = WordBoundaryBefore(*separators_, vertex);
  for (size_t j = 0; j < in_edges->size(); ++j) {
    const TokenEdge& edge = (*in_edges)[j];
    if ((edge.value.token_code & token_id::kUnknownBit) == 0) continue;
    if (!allowed_languages_.empty() && !allowed_languages_.contains(edge.value.language)) {
      continue;
    }
    if (token_selection_ != nullptr && !token_selection_->IsTokenEdgeCompatible(edge)) continue;
    // An edge may start on the boundary but not cross it: with a boundary of 3, edges from 3 or 4
    // pass and one from 2 is skipped.
    if (edge.start < boundary) continue;
    // Path elements are 16 bits wide. Later edges have still larger indexes, so the loop ends
    // here.
    if (j > UINT16_MAX) return;
    const uint16_t path[] = {static_cast<uint16_t>(j)};
    DecodingState state;
    // A failed save ends the vertex; states added before it stay.
    if (!sink_->SavePath(vertex, path, &state.decoder_data2)) return;
    state.state_id = kStateId;
    state.state_decoder = this;
    state.flags = kFlags;
    state.word_id = 1;
    state.start_vertex = edge.start;
    state.end_vertex = static_cast<int16_t>(vertex);
    state.generation_score = kScore;
    state.word_score = kScore;
    state.ranking_score = kScore;
    sink_->AddState(state, kScore);
  }
}

// Walks from the end vertex towards the start, so each text goes in at the front. An index with no
// matching edge stops the walk and leaves the text gathered so far.
bool UnknownStateDecoder::GetWord(const DecodingState* state, std::string* word) const {
  word->clear();
  int16_t vertex = state->end_vertex;
  for (uint16_t index : sink_->PathOf(*state)) {
    const auto* in_edges = token_lattice_->in_edges(vertex);
    if (in_edges == nullptr || index >= in_edges->size()) break;
    const TokenEdge& edge = (*in_edges)[index];
    Token token;
    token_builder_->GetTokenFromTokenEdge(edge, &token);
    word->insert(0, token.GetString(true));
    vertex = edge.start;
  }
  return true;
}

}  // namespace z18a_vuvir::engine::hmm
