// One edge of the input lattice: one alternative of one typed, touched or bulk-input
// piece, with its text and the text of the best alternative of its step.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_INPUT_EDGE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_INPUT_EDGE_H_

#include <cstdint>
#include <string>
#include <utility>

#include "i18n/input/engine/hmm/internal/storage/token_value.h"
#include "i18n/input/engine/hmm/lib/lattice/best_path_recorder.h"
#include "i18n/input/engine/hmm/lib/lattice/lattice.h"

namespace z18a_vuvir::engine::hmm {

enum InputType : int32_t {
  kTypedInput = 0,            // characters typed or touched
  kBulkTokenInput = 1,        // alternative token sequences of a bulk input
  kBulkTargetTokenInput = 2,  // the same, of target tokens
  kDictionaryTokenInput = 3,  // a token of the token dictionary, shown by its string
  kStringInput = 4,           // a whole string, split before it reaches an edge
};

// The vertices are `start` and `end`, the names the lattice reads.
struct InputEdge {
  InputEdge() = default;
  // A confident edge: its own text is the confident text.
  InputEdge(float score, float second_score, InputType input_type, const std::string& text,
            int16_t start, int16_t end)
      : start(start),
        end(end),
        score(score),
        second_score(second_score),
        input_type(input_type),
        text(text),
        confident_text(text) {}
  InputEdge(float score, float second_score, bool confident, InputType input_type,
            std::string text, std::string confident_text, int16_t start, int16_t end)
      : InputEdge(score, second_score, confident, input_type, std::move(text),
                  std::move(confident_text), -1, TokenValue::kUnknownLanguage, start, end) {}
  InputEdge(float score, float second_score, bool confident, InputType input_type,
            std::string text, std::string confident_text, int32_t id, int32_t language,
            int16_t start, int16_t end)
      : start(start),
        end(end),
        score(score),
        second_score(second_score),
        confident(confident),
        input_type(input_type),
        text(std::move(text)),
        confident_text(std::move(confident_text)),
        id(id),
        language(language) {}

  int16_t start = 0;
  int16_t end = 0;
  float score = 0;
  float second_score = 0;
  bool confident = true;
  InputType input_type = kTypedInput;
  std::string text;
  std::string confident_text;
  int32_t id = -1;
  int32_t language = TokenValue::kUnknownLanguage;
};

// The input lattice: the input decoder grows it, the token decoders read it.
using InputLattice = lib::lattice::Lattice<InputEdge, ScoredEdgeComparator, true>;

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_INPUT_EDGE_H_
