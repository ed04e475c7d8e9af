// The language enumeration's table and the free functions that turn a `Language` into its
// name or code and back.
//
// Every function here may be called from any thread. Texts are returned as pointers to
// static, NUL-terminated strings that the caller never frees. Out-of-range values
// (anything outside 0..182, NUM_LANGUAGES included) get fixed invalid texts and false
// from the predicates; unknown names and codes are not errors: the lookups return false
// and set UNKNOWN_LANGUAGE.
#ifndef LEXORA_I18N_LANGUAGES_INTERNAL_LANGUAGES_H_
#define LEXORA_I18N_LANGUAGES_INTERNAL_LANGUAGES_H_

#include <string_view>

#include "i18n/languages/internal/languages.pb.h"

namespace i18n::languages {

// One row of kLanguageInfoTable. Any column but `name` may be null.
struct LanguageInfo {
  const char* name;       // Mostly the enumerator; never null.
  const char* code;       // Two-letter code the engine uses ("iw", "jw", "tl", ...).
  const char* iso_639_2;  // Three-letter (bibliographic) code.
  const char* other;      // Alternate, region or script form, accepted on input.
};

// Row count of kLanguageInfoTable: one row per value 0..NUM_LANGUAGES, the last being
// the "XX" sentinel that no function returns and no lookup finds.
inline constexpr int kLanguageInfoTableSize = NUM_LANGUAGES + 1;

// Indexed by Language.
extern const LanguageInfo kLanguageInfoTable[kLanguageInfoTableSize];

}  // namespace i18n::languages

i18n::languages::Language default_language();
const char* default_language_name();
const char* invalid_language_name();
const char* default_language_code();
const char* invalid_language_code();

// The table's name ("Japanese", "ChineseT", "Unknown" for those rows), or
// invalid_language_name() for a value outside the table.
const char* LanguageName(i18n::languages::Language language);
// The enumerator's name ("JAPANESE", "CHINESE_T", ...); "NUM_LANGUAGES" for any value
// outside the table.
const char* LanguageEnumName(i18n::languages::Language language);
// The first present of code, ISO 639-2 code and other code; invalid_language_code() for
// a value outside the table.
const char* LanguageCode(i18n::languages::Language language);
// The code column alone, or invalid_language_code() when it is empty.
const char* LanguageCodeISO639_1(i18n::languages::Language language);
// The ISO 639-2 column alone, or invalid_language_code() when it is empty.
const char* LanguageCodeISO639_2(i18n::languages::Language language);
// "zh-CN" for CHINESE; otherwise LanguageCode().
const char* LanguageCodeWithDialects(i18n::languages::Language language);

// Case-insensitive (ASCII) lookup of a table name or one of the extra spellings
// ("HATIAN_CREOLE", "QUECHAU", "UNKNOWN_LANGUAGE", "CHINESE_T"). On failure `*out` is
// UNKNOWN_LANGUAGE. The first call builds the name map.
bool LanguageFromName(std::string_view name, i18n::languages::Language* out);
// Lookup of any of the three code columns (and "lif", "mul", "und"), ignoring ASCII case
// and reading "_" as "-". Texts longer than 8 bytes fail at once. On failure `*out` is
// UNKNOWN_LANGUAGE. The first call builds the code map.
bool LanguageFromCode(std::string_view code, i18n::languages::Language* out);
// LanguageFromCode, then LanguageFromName.
bool LanguageFromCodeOrName(std::string_view text, i18n::languages::Language* out);
// LanguageName of the code's language, or invalid_language_name() for an unknown code.
const char* LanguageNameFromCode(std::string_view code);

// Writes the locale form of `code` ("zh-TW" -> "zh_TW": language lower case, everything
// after the first separator upper case) into `buffer`, NUL-terminated. Returns false when
// the code and its NUL do not fit; the buffer then holds the empty string (nothing at all
// when buffer_size <= 0).
bool LanguageCodeToUnderscoreForm(std::string_view code, char* buffer, int buffer_size);

bool IsCJKLanguage(i18n::languages::Language language);
bool IsChineseLanguage(i18n::languages::Language language);
bool IsNorwegianLanguage(i18n::languages::Language language);
bool IsPortugueseLanguage(i18n::languages::Language language);
bool IsRomanianLanguage(i18n::languages::Language language);
// Equal languages, or two members of the same group: Chinese, Norwegian, Portuguese or
// Romanian variants. False when either value is outside the table.
bool IsSameLanguage(i18n::languages::Language a, i18n::languages::Language b);
// Languages written in a right-to-left script.
bool IsRightToLeftLanguage(i18n::languages::Language language);
// The above, plus languages that may be written in a right-to-left script.
bool IsMaybeRightToLeftLanguage(i18n::languages::Language language);

#endif  // LEXORA_I18N_LANGUAGES_INTERNAL_LANGUAGES_H_
