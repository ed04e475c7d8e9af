// The one form in which the neural translator and its neighbours name languages: the
// language subtag alone, extended by a script or region only where the subtag alone would
// mean something else ("zh-Hant", "pt-PT", "sr-Latn", "es-419"), with the models'
// private-use dialect tags mapped to real codes. All functions are reentrant.
#ifndef LEXORA_NLP_NMT_DATA_PUBLIC_LANGUAGE_UTIL_H_
#define LEXORA_NLP_NMT_DATA_PUBLIC_LANGUAGE_UTIL_H_

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "i18n/identifiers/languagecode.h"
#include "i18n/languages/internal/languages.pb.h"
#include "nlp/nmt/data/public/language_pair.pb.h"

namespace nlp::nmt::data {

enum EmptyStringMode {
  ALLOW_EMPTY = 0,
  REJECT_EMPTY = 1,  // Any other value allows the empty text.
};

// Never fails: what cannot be placed (transform extensions, unhandled private use, text
// the converter cannot read) becomes "und".
std::string NormalizeLanguageCode(i18n_identifiers::LanguageCode code);
std::string NormalizeLanguageCode(std::string_view text);
std::string NormalizeLanguageCode(i18n::languages::Language language);

// An enumeration name ("ENGLISH", "Japanese") when the text starts with an upper-case
// letter and names a language; otherwise a code.
std::string LanguageCodeFromNameOrCode(std::string_view text);

bool IsNormalized(const i18n_identifiers::LanguageCode& code);
bool IsNormalized(std::string_view text);

// The canonical language subtag of the text.
std::string GetBaseLanguage(std::string_view text);
// The enumeration table's code of the text's language ("iw" for Hebrew).
std::string GetLegacyLanguageString(std::string_view text);

// OK for "und" in any case and for texts that normalise to something else; otherwise
// INVALID_ARGUMENT "Invalid language code [<text>]".
absl::Status ValidateLanguage(std::string_view text);
// The normalised code of `text`, or INVALID_ARGUMENT naming why it cannot be used.
absl::StatusOr<i18n_identifiers::LanguageCode> ParseAndNormalizeLanguageCode(
    std::string_view text, EmptyStringMode mode);

// Orders pairs by source language, then target language, as byte strings.
struct LanguagePairLess {
  bool operator()(const LanguagePair& a, const LanguagePair& b) const;
};

}  // namespace nlp::nmt::data

#endif  // LEXORA_NLP_NMT_DATA_PUBLIC_LANGUAGE_UTIL_H_
