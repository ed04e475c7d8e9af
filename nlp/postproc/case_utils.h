// Locale-aware case conversion of UTF-8 text over ICU. The locale is a language code such
// as "en" or "tr". An ICU failure is not reported: the result is what was written before
// it. Any thread may call these.
#ifndef LEXORA_NLP_POSTPROC_CASE_UTILS_H_
#define LEXORA_NLP_POSTPROC_CASE_UTILS_H_

#include <string>
#include <string_view>

namespace q3icu {

std::string ToLower(std::string_view locale, std::string_view text);
std::string ToUpper(std::string_view locale, std::string_view text);
// Title-cases the first cased letter and leaves every other character as it is.
std::string ToTitleFirst(std::string_view locale, std::string_view text);
void ToTitleFirst(std::string_view locale, std::string* text);
// Default case folding.
std::string Fold(std::string_view text);

}  // namespace q3icu

#endif  // LEXORA_NLP_POSTPROC_CASE_UTILS_H_
