// The constant data by which the language-code converter parses, checks and canonicalises
// tags. None of it comes from ICU.
//
// Lists are items separated by any run of commas and blanks; a map item is a key and a
// value joined at its first ':' (the value may be empty). kExtendedLanguageSubtags holds
// groups separated by ';', each a primary language followed by the extended-language
// subtags it admits.
#ifndef LEXORA_I18N_IDENTIFIERS_LANGUAGECODEDATA_H_
#define LEXORA_I18N_IDENTIFIERS_LANGUAGECODEDATA_H_

#include <cstdint>

namespace i18n_identifiers::languagecode_data {

extern const char kPseudoLocales[];
// Whole tags (as normalised) and the tag parsed in their place.
extern const char kGrandfatheredTags[];
// Language subtag to its canonical replacement, which may carry a script or region.
extern const char kLanguageAliases[];
extern const char kRegisteredVariants[];
extern const char kExtendedLanguageSubtags[];
extern const char kValidTwoLetterLanguageSubtags[];
// Generated: the three-letter codes of ISO 639-3 and 639-5. The converter adds the
// private-use range qaa..qtz, the special codes, the alias keys and the extended-language
// subtags.
extern const char kIsoThreeLetterLanguageSubtags[];
// Generated: the same codes as the converter's table holds them (its bits 0 to 18239, 64 a
// word), so that its construction need not read the codes' 8,025 words of text.
inline constexpr int kLanguageSubtagBitWords = 285;
extern const uint64_t kIsoThreeLetterLanguageSubtagBits[kLanguageSubtagBitWords];
// Generated: lower-case time-zone names to BCP-47 time-zone codes.
extern const char kTimeZoneAliases[];

// One keyword of the "@" syntax: its Unicode-extension key, the values accepted as
// written and the value aliases (old value:stored value), which are looked up first.
struct Bcp47Keyword {
  const char* keyword;
  const char* key;
  const char* values;
  const char* aliases;
};
inline constexpr int kNumBcp47Keywords = 21;
// Sorted by keyword.
extern const Bcp47Keyword kBcp47KeywordMap[kNumBcp47Keywords];
extern const char kBcp47KeyKrTypes[];
extern const char kBcp47Currencies[];
extern const char kBcp47NumberingSystems[];

// Frequent inputs, well-formed or not, answered by the converter without parsing.
extern const char kCommonLanguageCodes[];

}  // namespace i18n_identifiers::languagecode_data

#endif  // LEXORA_I18N_IDENTIFIERS_LANGUAGECODEDATA_H_
