/*
 * Turns option text into typed values for the pre-processing components. Each function returns
 * nullopt when the text does not parse, so the caller can word an error that quotes the option.
 */
#include "nlp/preproc/internal/preproc_simple_options.h"

#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/numbers.h"
#include "base/strings.h"

namespace nlp::preproc_options {

std::optional<bool> ParseBool(std::string_view value) {
  bool out = false;
  if (!absl::SimpleAtob(lexora::AsAbsl(value), &out)) return std::nullopt;
  return out;
}

std::optional<int> ParseInt(std::string_view value) {
  int out = 0;
  // Text such as "1.5" fails as a whole and gives nullopt, not 1, and so does a number outside the
  // range of int.
  if (!absl::SimpleAtoi(lexora::AsAbsl(value), &out)) return std::nullopt;
  return out;
}

std::optional<float> ParseFloat(std::string_view value) {
  float out = 0;
  if (!absl::SimpleAtof(lexora::AsAbsl(value), &out)) return std::nullopt;
  return out;
}

std::optional<PreprocComponentProcessMode> ParseMode(std::string_view value) {
  if (absl::EqualsIgnoreCase(lexora::AsAbsl(value), "ANNOTATE")) return PREPROC_ANNOTATE;
  if (absl::EqualsIgnoreCase(lexora::AsAbsl(value), "TOKENIZE")) return PREPROC_TOKENIZE;
  return std::nullopt;
}

}  // namespace nlp::preproc_options
