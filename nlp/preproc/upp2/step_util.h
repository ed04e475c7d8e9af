// Helpers shared by the step classes: the rewrite idiom (a step inserts ASCII spaces into
// a copy of the token text and takes the pieces between them), option parsing and log
// rendering.
#ifndef LEXORA_NLP_PREPROC_UPP2_STEP_UTIL_H_
#define LEXORA_NLP_PREPROC_UPP2_STEP_UTIL_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "nlp/preproc/internal/universal_preprocessor_token.h"

namespace nlp::universal_preprocessor::step_util {

// Appends one token per non-empty piece of `text` between spaces, none fixed.
inline void AppendPieces(std::string_view text, std::vector<Token>* tokens) {
  TextToTokens(text, tokens);
}

// The tokens as log text, one per line.
std::string TokensForLog(const std::vector<Token>& tokens);

bool HasAsciiDigit(std::string_view text);

// The byte length of the UTF-8 sequence that starts with `lead` (1 for a byte that cannot
// start one, so that a walk always advances).
size_t Utf8SequenceLength(unsigned char lead);

// The (key, value) items of a ":"-separated option text.
absl::StatusOr<std::vector<std::pair<std::string, std::string>>> ParseStepOptions(
    std::string_view options);

}  // namespace nlp::universal_preprocessor::step_util

#endif  // LEXORA_NLP_PREPROC_UPP2_STEP_UTIL_H_
