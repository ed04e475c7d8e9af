/*
 * Gives the step classes their small text helpers: log rendering, an ASCII digit test, UTF-8
 * lengths by lead byte, and option parsing with ':' between items.
 */
#include "nlp/preproc/upp2/step_util.h"

#include <sstream>

#include "absl/strings/ascii.h"
#include "nlp/components/component_utilities.h"

namespace nlp::universal_preprocessor::step_util {

std::string TokensForLog(const std::vector<Token>& tokens) {
  std::ostringstream out;
  for (const Token& token : tokens) out << "\n" << token;
  return out.str();
}

bool HasAsciiDigit(std::string_view text) {
  for (const char c : text) {
    if (absl::ascii_isdigit(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

// The thresholds rise, so the first one above `lead` decides: 0xE2 is not below 0xE0 but is below
// 0xF0, and gives 3.
size_t Utf8SequenceLength(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF8) return 4;
  return 1;
}

absl::StatusOr<std::vector<std::pair<std::string, std::string>>> ParseStepOptions(
    std::string_view options) {
  return ComponentUtilities::ParseOptions(options, ':');
}

}  // namespace nlp::universal_preprocessor::step_util
