// Language pairs read from and printed to configuration text, as enumeration values or as
// normalised code strings. Nothing here fails: what cannot be parsed becomes
// UNKNOWN_LANGUAGE (logged) or "und".
#ifndef LEXORA_NLP_COMMON_INTERNAL_LANGUAGE_PAIR_H_
#define LEXORA_NLP_COMMON_INTERNAL_LANGUAGE_PAIR_H_

#include <string>
#include <string_view>
#include <utility>

#include "i18n/languages/internal/languages.pb.h"

namespace nlp {

using LanguagePair = std::pair<i18n::languages::Language, i18n::languages::Language>;

// Each side by code, else by enumeration name.
LanguagePair GetLanguagePairFromNames(std::string_view source, std::string_view target);
// Text holding both sides separated by `separator` exactly once.
LanguagePair GetLanguagePairFromString(std::string_view text, const std::string& separator);
// The two sides' codes (use_codes) or names joined by `separator` (null counts as empty).
std::string PrintLanguagePair(const LanguagePair& pair, const char* separator, bool use_codes);
// Names joined by one blank.
std::string PrintLanguagePair(const LanguagePair& pair);

// The normalised codes of both sides; an empty side is "und".
std::pair<std::string, std::string> GetLanguageCodePairFromNames(std::string_view source,
                                                                 std::string_view target,
                                                                 bool backwards_compatible);
// The first two pieces of `text` split at `separator`; a missing piece is empty.
std::pair<std::string, std::string> GetLanguageCodePairFromString(std::string_view text,
                                                                  std::string_view separator,
                                                                  bool backwards_compatible);
std::string PrintLanguageCodePair(const std::pair<std::string, std::string>& pair,
                                  const char* separator);

}  // namespace nlp

#endif  // LEXORA_NLP_COMMON_INTERNAL_LANGUAGE_PAIR_H_
