// Tokens: the pieces of input the engine's users see, each with the token value the
// decoder read there and the input edges under it. The token builder makes them from a
// token-lattice edge, from a decoding state (every token along its path) or from a bare
// range of the input lattice.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_H_

#include <string>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/decoding_state.h"
#include "i18n/input/engine/hmm/internal/decoder/input_edge.h"
#include "i18n/input/engine/hmm/internal/decoder/lattice_path_iterator.h"
#include "i18n/input/engine/hmm/internal/decoder/segment.h"
#include "i18n/input/engine/hmm/internal/decoder/token_edge.h"
#include "i18n/input/engine/hmm/internal/decoder/token_selection_manager.h"
#include "i18n/input/engine/hmm/internal/decoder/token_string_provider.h"
#include "i18n/input/engine/hmm/internal/storage/token_value.h"
#include "i18n/input/engine/hmm/lib/lattice/range.h"
#include "i18n/input/engine/lib/viterbi/viterbi_decoder.h"

namespace z18a_vuvir::engine::hmm {

class TokenBuilder;

// The state decoder as the walker of the token edges under a decoding state.
using DecodingStatePathIteratorFactory = LatticePathIteratorFactory<DecodingState, TokenLattice>;

struct Token {
  Token() = default;
  Token(const TokenBuilder& builder, const TokenEdge& edge);
  Token(const TokenBuilder& builder, const lib::lattice::Range& range);

  // The input units' texts (their confident texts when asked), in order.
  std::string GetString(bool confident_text) const;
  // The first input unit's type; typed input without units.
  InputType GetInputType() const {
    return input_units.empty() ? kTypedInput : input_units.front()->input_type;
  }
  // Typed input of which some unit is not confident.
  bool IsSpatialCorrection() const;

  std::vector<const InputEdge*> input_units;  // not owned; in input order
  lib::lattice::Range range;
  bool from_token_edge = false;
  bool selected = false;
  TokenValue value;
  TokenValue original_value;  // before expansion or correction
  bool confident = true;
};

class TokenBuilder : public SegmentTokenBuilderInterface<Token> {
 public:
  // None is owned; all must outlive the builder. The token lattice is not kept; the
  // selection manager may be null (no token is then selected).
  TokenBuilder(const InputLattice* input_lattice, const TokenLattice* token_lattice,
               const TokenEdgePathIteratorFactory* token_paths,
               const DecodingStatePathIteratorFactory* state_paths,
               const TokenSelectionManager* token_selection);

  // Appends the tokens along the state's path, oldest first.
  virtual void GetTokensFromDecodingState(const DecodingState* state,
                                          std::vector<Token>* tokens) const;
  virtual void GetTokenFromTokenEdge(const TokenEdge& edge, Token* token) const;
  // The input units of the first input path that covers the range exactly; none when no
  // path does.
  virtual void GetTokenFromRange(const lib::lattice::Range& range, Token* token) const;

  // Whether the state's last token starts at the vertex and was matched whole.
  bool ContainsSingleNonPrefixMatchedToken(int vertex, const DecodingState& state) const;
  // The same for the path's last state, which must span the vertex.
  bool ContainsSingleNonPrefixMatchedToken(
      int vertex, const lib::viterbi::Path<DecodingState>& path) const;

  // The segments' view.
  void GetTokensFromDecodingState(const DecodingState& state,
                                  std::vector<Token>* tokens) const override {
    GetTokensFromDecodingState(&state, tokens);
  }
  Token TokenOfRange(const lib::lattice::Range& range) const override {
    return Token(*this, range);
  }

 private:
  const InputLattice* input_lattice_;
  const TokenEdgePathIteratorFactory* token_paths_;
  const DecodingStatePathIteratorFactory* state_paths_;
  const TokenSelectionManager* token_selection_;
};

using Segment = BasicSegment<Token>;
using SegmentBuilder = BasicSegmentBuilder<Token>;

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_TOKEN_H_
