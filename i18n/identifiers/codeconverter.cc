/*
 * Brings ASCII codes into one letter case, working on a copy, so that stored and looked-up text
 * can be compared byte by byte.
 */
#include "i18n/identifiers/codeconverter.h"

namespace i18n_identifiers {

std::string NormalizeIdentifierCase(std::string_view text, int32_t case_mode) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      LX_LOG(ERROR) << "Non-ASCII identifier code: " << c;
      return std::string(text);
    }
  }
  std::string result(text);
  // The kInitialUpper branch writes result[0], which needs at least one character.
  if (result.empty()) return result;
  switch (case_mode) {
    case kUpperCase:
      absl::AsciiStrToUpper(&result);
      break;
    case kInitialUpper:
      absl::AsciiStrToLower(&result);
      result[0] = absl::ascii_toupper(result[0]);
      break;
    default:
      absl::AsciiStrToLower(&result);
      break;
  }
  return result;
}

}  // namespace i18n_identifiers
