/*
 * Builds tokens, the decoder's view of a stretch of input, from a token edge, a decoding state or
 * a bare vertex range. Input edges and token edges are reached by walking paths backwards from
 * their end, so the builder reverses them to give results in input order. Tokens hold pointers to
 * the lattice's input edges, not copies, so the input lattice must outlive them.
 */
#include "i18n/input/engine/hmm/internal/decoder/token.h"

#include <algorithm>

#include "base/logging.h"
#include "i18n/input/engine/hmm/internal/decoder/lattice_path_matcher.h"

namespace z18a_vuvir::engine::hmm {

Token::Token(const TokenBuilder& builder, const TokenEdge& edge) {
  builder.GetTokenFromTokenEdge(edge, this);
}

Token::Token(const TokenBuilder& builder, const lib::lattice::Range& range) {
  builder.GetTokenFromRange(range, this);
}

std::string Token::GetString(bool confident_text) const {
  std::string text;
  for (const InputEdge* unit : input_units) {
    text += confident_text ? unit->confident_text : unit->text;
  }
  return text;
}

// One unit that is not confident is enough, but only for typed input; a token without units is
// never a correction.
bool Token::IsSpatialCorrection() const {
  if (input_units.empty() || GetInputType() != kTypedInput) return false;
  return std::any_of(input_units.begin(), input_units.end(),
                     [](const InputEdge* unit) { return !unit->confident; });
}

TokenBuilder::TokenBuilder(const InputLattice* input_lattice,
                           const TokenLattice* /*token_lattice*/,
                           const TokenEdgePathIteratorFactory* token_paths,
                           const DecodingStatePathIteratorFactory* state_paths,
                           const TokenSelectionManager* token_selection)
    : input_lattice_(input_lattice),
      token_paths_(token_paths),
      state_paths_(state_paths),
      token_selection_(token_selection) {}

void TokenBuilder::GetTokenFromTokenEdge(const TokenEdge& edge, Token* token) const {
  token->range = {edge.start, edge.end};
  token->from_token_edge = true;
  // Without a selection manager a token counts as unselected.
  token->selected = token_selection_ != nullptr && token_selection_->IsTokenEdgeSelected(edge);
  token->input_units.clear();
  // The walk runs from the last input edge backwards; a stored index that names no edge
  // ends it, and the token keeps the edges read so far.
  const uint32_t length = edge.path_length();
  token->input_units.reserve(length);
  TokenEdgePathIterator it = token_paths_->GetIterator(edge);
  // Two limits apply: the edge's stored path length and the iterator's own end, whichever comes
  // first.
  for (uint32_t i = 0; i < length && !it.Done(); ++i, it.Next()) {
    const InputEdge* unit = it.edge();
    if (unit == nullptr) {
      LX_LOG(ERROR) << "A token edge's input path names no input edge.";
      break;
    }
    token->input_units.push_back(unit);
  }
  std::reverse(token->input_units.begin(), token->input_units.end());
  token->value = edge.value;
  token->original_value = edge.original_value;
  token->confident = edge.confident;
}

void TokenBuilder::GetTokensFromDecodingState(const DecodingState* state,
                                              std::vector<Token>* tokens) const {
  // With no state or no path factory, the caller's vector is left as it is.
  if (state == nullptr || state_paths_ == nullptr) return;
  std::vector<const TokenEdge*> edges;  // last first
  for (auto it = state_paths_->GetIterator(*state); !it.Done(); it.Next()) {
    const TokenEdge* edge = it.edge();
    if (edge == nullptr) {
      LX_LOG(ERROR) << "A decoding state's token path names no token edge.";
      break;
    }
    edges.push_back(edge);
  }
  // New tokens go after those already present. With 2 tokens held and 3 edges found, the size
  // becomes 5, and edge 0, the last in input order, lands in slot 4 while edge 2 lands in slot 2.
  const size_t first = tokens->size();
  tokens->resize(first + edges.size());
  for (size_t i = 0; i < edges.size(); ++i) {
    GetTokenFromTokenEdge(*edges[i], &(*tokens)[first + edges.size() - 1 - i]);
  }
}

void TokenBuilder::GetTokenFromRange(const lib::lattice::Range& range, Token* token) const {
  token->range = range;
  token->from_token_edge = false;
  token->selected = false;
  token->input_units.clear();
  PathRangeArbiter<InputEdge> arbiter(range);
  FirstMatchedPathSaver<InputLattice> saver;
  LatticePathMatcher<InputLattice, bool> matcher(input_lattice_, &saver, &arbiter);
  // The search starts at the range's end and the arbiter keeps it to the range. If no path is
  // saved, the loop below does not run and the token has no input units.
  matcher.Enumerate(range.end);
  for (auto stub = saver.path().rbegin(); stub != saver.path().rend(); ++stub) {
    const InputEdge& unit =
        (*input_lattice_->in_edges(static_cast<int16_t>(stub->vertex)))[stub->edge_index];
    token->input_units.push_back(&unit);
    // A single unit that is not confident makes the whole token so.
    if (!unit.confident) token->confident = false;
  }
}

bool TokenBuilder::ContainsSingleNonPrefixMatchedToken(int vertex,
                                                       const DecodingState& state) const {
  if (state_paths_ == nullptr) return false;
  auto it = state_paths_->GetIterator(state);
  if (it.Done()) return false;
  // The iterator gives the last token first, so one look is enough: if that token starts at the
  // vertex, it alone covers the state from there to its end.
  const TokenEdge* last = it.edge();
  return last != nullptr && last->start == vertex && !last->value.flag;
}

bool TokenBuilder::ContainsSingleNonPrefixMatchedToken(
    int vertex, const lib::viterbi::Path<DecodingState>& path) const {
  if (path.states.empty() || path.states.back() == nullptr) return false;
  const DecodingState& state = *path.states.back();
  // The end is exclusive: for a state over [2, 5), vertices 2, 3 and 4 go on to the token check
  // and 5 does not.
  if (vertex < state.start_vertex || vertex >= state.end_vertex) return false;
  return ContainsSingleNonPrefixMatchedToken(vertex, state);
}

}  // namespace z18a_vuvir::engine::hmm
