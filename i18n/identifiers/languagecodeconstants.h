// Named language codes for the tags that code elsewhere would write literally, and the
// flag-text hooks of LanguageCode and LanguageCodeList.
#ifndef LEXORA_I18N_IDENTIFIERS_LANGUAGECODECONSTANTS_H_
#define LEXORA_I18N_IDENTIFIERS_LANGUAGECODECONSTANTS_H_

#include <string>

#include "absl/strings/string_view.h"
#include "i18n/identifiers/languagecode.h"

namespace i18n_identifiers {
namespace language_code {

// Each accessor returns one code of process lifetime, parsed from its tag on first use
// (thread-safe) and never destroyed. Several accessors share a tag and are distinct objects
// with equal values. In this vocabulary Hebrew is "iw", Norwegian "no", Filipino "fil" and
// Javanese "jv"; the country-named ones stand for the country's main language there, and
// CHINA() carries the script ("zh-Hans-CN") while CHINA_CHINESE() does not ("zh-CN").
const LanguageCode& ROOT();
const LanguageCode& UNDEFINED();
const LanguageCode& AFRIKAANS();
const LanguageCode& AKAN();
const LanguageCode& ALBANIAN();
const LanguageCode& AMHARIC();
const LanguageCode& ARABIC();
const LanguageCode& ARMENIAN();
const LanguageCode& AZERBAIJANI();
const LanguageCode& BASQUE();
const LanguageCode& BELARUSIAN();
const LanguageCode& BENGALI();
const LanguageCode& BOSNIAN();
const LanguageCode& BRAZILIAN_PORTUGUESE();
const LanguageCode& BRITISH_ENGLISH();
const LanguageCode& BULGARIAN();
const LanguageCode& BURMESE();
const LanguageCode& CANADA();
const LanguageCode& CANADA_FRENCH();
const LanguageCode& CANTONESE();
const LanguageCode& CATALAN();
const LanguageCode& CEBUANO();
const LanguageCode& CHEROKEE();
const LanguageCode& CHINA();
const LanguageCode& CHINA_CHINESE();
const LanguageCode& CHINA_CHINESE_SIMPLIFIED();
const LanguageCode& CHINESE();
const LanguageCode& CHINESE_SIMPLIFIED();
const LanguageCode& CHINESE_TRADITIONAL();
const LanguageCode& CROATIAN();
const LanguageCode& CZECH();
const LanguageCode& DANISH();
const LanguageCode& DUTCH();
const LanguageCode& ENGLISH();
const LanguageCode& ENGLISH_CANADA();
const LanguageCode& ENGLISH_GB();
const LanguageCode& ENGLISH_US();
const LanguageCode& ESPERANTO();
const LanguageCode& ESTONIAN();
const LanguageCode& FILIPINO();
const LanguageCode& FINNISH();
const LanguageCode& FRANCE();
const LanguageCode& FRENCH();
const LanguageCode& FRENCH_CANADA();
const LanguageCode& FRENCH_FRANCE();
const LanguageCode& GALICIAN();
const LanguageCode& GEORGIAN();
const LanguageCode& GERMAN();
const LanguageCode& GERMANY();
const LanguageCode& GERMAN_GERMANY();
const LanguageCode& GREEK();
const LanguageCode& GUJARATI();
const LanguageCode& HAITIAN_CREOLE();
const LanguageCode& HAUSA();
const LanguageCode& HAWAIIAN();
const LanguageCode& HEBREW();
const LanguageCode& HINDI();
const LanguageCode& HMONG();
const LanguageCode& HONGKONG_CHINESE();
const LanguageCode& HONGKONG_CHINESE_TRADITIONAL();
const LanguageCode& HUNGARIAN();
const LanguageCode& ICELANDIC();
const LanguageCode& IGBO();
const LanguageCode& INDONESIAN();
const LanguageCode& IRISH();
const LanguageCode& ITALIAN();
const LanguageCode& ITALIAN_ITALY();
const LanguageCode& ITALY();
const LanguageCode& JAPAN();
const LanguageCode& JAPANESE();
const LanguageCode& JAPANESE_JAPAN();
const LanguageCode& JAVANESE();
const LanguageCode& KANNADA();
const LanguageCode& KAZAKH();
const LanguageCode& KHMER();
const LanguageCode& KOREA();
const LanguageCode& KOREAN();
const LanguageCode& KOREAN_KOREA();
const LanguageCode& LAO();
const LanguageCode& LATIN();
const LanguageCode& LATVIAN();
const LanguageCode& LITHUANIAN();
const LanguageCode& LUXEMBOURGISH();
const LanguageCode& MACEDONIAN();
const LanguageCode& MALAGASY();
const LanguageCode& MALAY();
const LanguageCode& MALAYALAM();
const LanguageCode& MALTESE();
const LanguageCode& MAORI();
const LanguageCode& MARATHI();
const LanguageCode& MAURITIAN_CREOLE();
const LanguageCode& MONGOLIAN();
const LanguageCode& MONTENEGRIN();
const LanguageCode& NEPALI();
const LanguageCode& NORWEGIAN();
const LanguageCode& NO_LANGUAGE();
const LanguageCode& NYANJA();
const LanguageCode& ORIYA();
const LanguageCode& PERSIAN();
const LanguageCode& POLISH();
const LanguageCode& PORTUGAL_PORTUGUESE();
const LanguageCode& PORTUGUESE();
const LanguageCode& PUNJABI();
const LanguageCode& ROMANIAN();
const LanguageCode& RUSSIAN();
const LanguageCode& SCOTTISH_GAELIC();
const LanguageCode& SERBIAN();
const LanguageCode& SESOTHO();
const LanguageCode& SINHALESE();
const LanguageCode& SLOVAK();
const LanguageCode& SLOVENIAN();
const LanguageCode& SOMALI();
const LanguageCode& SPANISH();
const LanguageCode& SPANISH_LATIN_AMERICAN();
const LanguageCode& SUNDANESE();
const LanguageCode& SWAHILI();
const LanguageCode& SWEDISH();
const LanguageCode& TAIWAN_CHINESE();
const LanguageCode& TAIWAN_CHINESE_TRADITIONAL();
const LanguageCode& TAJIK();
const LanguageCode& TAMIL();
const LanguageCode& TELUGU();
const LanguageCode& THAI();
const LanguageCode& TURKISH();
const LanguageCode& UK();
const LanguageCode& UKRAINIAN();
const LanguageCode& URDU();
const LanguageCode& US();
const LanguageCode& UZBEK();
const LanguageCode& VIETNAMESE();
const LanguageCode& WELSH();
const LanguageCode& YIDDISH();
const LanguageCode& YORUBA();
const LanguageCode& ZULU();

}  // namespace language_code

// Parses `text` with the language-code converter. A text that gives "und" with a status
// below DEPRECATED is refused: a message is appended to `*error` and `*code` is untouched.
bool AbslParseFlag(absl::string_view text, LanguageCode* code, std::string* error);
// A comma-separated list; empty and blank pieces are skipped. On failure the list keeps the
// codes before the failing piece. REQUIRES: codes != nullptr.
bool AbslParseFlag(absl::string_view text, LanguageCodeList* codes, std::string* error);
std::string AbslUnparseFlag(const LanguageCode& code);
std::string AbslUnparseFlag(const LanguageCodeList& codes);

}  // namespace i18n_identifiers

#endif  // LEXORA_I18N_IDENTIFIERS_LANGUAGECODECONSTANTS_H_
