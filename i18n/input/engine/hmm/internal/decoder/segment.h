// What a candidate shows word by word: the state paths of a Viterbi candidate with their
// best score, and the segments (one per word: its tokens, vertex range and text) that the
// candidate list builds from a state or a range.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_SEGMENT_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_SEGMENT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "i18n/input/engine/hmm/internal/decoder/decoding_state.h"
#include "i18n/input/engine/hmm/lib/lattice/range.h"

namespace z18a_vuvir::engine::hmm {

// States in vertex order.
using StateVector = std::vector<const DecodingState*>;

class ScoredStatePathVector {
 public:
  ScoredStatePathVector() = default;
  explicit ScoredStatePathVector(float score) : score_(score) {}

  // Appends the path; the score is the given one for the first path, else the best so far.
  void AddStatePath(StateVector path, float score);
  // The first path's first state's start and last state's end; 0 without paths or states.
  int GetStartVertexIndex() const;
  int GetEndVertexIndex() const;
  // Whether every single-state path comes from one primary data source; paths of several
  // states make it false unless allowed, in which case they are skipped.
  bool IsFromSingleSource(bool allow_multi_state_paths) const;

  const std::vector<StateVector>& paths() const { return paths_; }
  float score() const { return score_; }

 private:
  std::vector<StateVector> paths_;
  float score_ = 0;
};

// Whether a state is selected by the user (the state selection manager).
class StateSelectionInterface {
 public:
  virtual ~StateSelectionInterface() = default;
  virtual bool IsStateSelected(const DecodingState& state) const = 0;
};

// Makes the tokens a segment holds (the token builder).
template <typename TokenType>
class SegmentTokenBuilderInterface {
 public:
  virtual ~SegmentTokenBuilderInterface() = default;
  // Appends the tokens the state spans, oldest first.
  virtual void GetTokensFromDecodingState(const DecodingState& state,
                                          std::vector<TokenType>* tokens) const = 0;
  // One token covering the range.
  virtual TokenType TokenOfRange(const lib::lattice::Range& range) const = 0;
};

template <typename TokenType>
class BasicSegmentBuilder;

template <typename TokenType>
struct BasicSegment {
  BasicSegment() = default;
  BasicSegment(const BasicSegmentBuilder<TokenType>& builder, const DecodingState* state) {
    builder.GetSegmentFromDecodingState(state, this);
  }
  BasicSegment(const BasicSegmentBuilder<TokenType>& builder, const lib::lattice::Range& range) {
    builder.GetSegmentFromRange(range, this);
  }

  // True for a range segment; else unless the state is an auto-completion.
  bool IsTokenFullyMatched() const {
    if (!is_convertible || decoding_state == nullptr) return true;
    const int type = decoding_state->GetCandidateType();
    return type != kAutoCompletion && type != kViterbiAutoCompletion;
  }
  void set_converted_string(const std::string& text) { converted_string = text; }

  static constexpr int kAutoCompletion = 4;
  static constexpr int kViterbiAutoCompletion = 6;

  std::vector<TokenType> tokens;
  const DecodingState* decoding_state = nullptr;  // absent for a range segment
  int32_t range[2] = {0, 0};                      // start and end vertex
  bool is_converted = false;
  bool is_convertible = false;
  bool is_targeted = false;
  std::string converted_string;
};

template <typename TokenType>
class BasicSegmentBuilder {
 public:
  // Neither is owned; both must outlive the builder.
  BasicSegmentBuilder(const StateSelectionInterface& state_selection,
                      const SegmentTokenBuilderInterface<TokenType>& token_builder)
      : state_selection_(state_selection), token_builder_(token_builder) {}

  void GetSegmentFromDecodingState(const DecodingState* state, BasicSegment<TokenType>* segment) const {
    segment->decoding_state = state;
    segment->range[0] = state->start_vertex;
    segment->range[1] = state->end_vertex;
    segment->is_convertible = true;
    segment->is_targeted = false;
    segment->tokens.clear();
    segment->converted_string.clear();
    state->GetWord(&segment->converted_string);
    segment->is_converted = state_selection_.IsStateSelected(*state);
    token_builder_.GetTokensFromDecodingState(*state, &segment->tokens);
  }

  // The converted string is left as it was.
  void GetSegmentFromRange(const lib::lattice::Range& range, BasicSegment<TokenType>* segment) const {
    segment->decoding_state = nullptr;
    segment->range[0] = range.begin;
    segment->range[1] = range.end;
    segment->is_converted = false;
    segment->is_convertible = false;
    segment->is_targeted = false;
    segment->tokens.clear();
    segment->tokens.push_back(token_builder_.TokenOfRange(range));
  }

 private:
  const StateSelectionInterface& state_selection_;
  const SegmentTokenBuilderInterface<TokenType>& token_builder_;
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_SEGMENT_H_
