// The language-to-script table of PreprocUtilities and the reading of language lists.
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/strings.h"
#include "nlp/ostrel/nlp/languages.h"
#include "nlp/preproc/internal/preproc_utilities.h"

namespace nlp {
namespace {

using i18n::languages::Language;

// One pair per script a language is written in; the order of the pairs does not matter.
const std::vector<std::pair<Language, UnicodeScript>>& LanguageScriptPairs() {
  // Both lookups below are built from this one table, so a row added here shows up in both
  // directions. A language written in several scripts takes one row for each: JAPANESE has three,
  // for HAN, HIRAGANA and KATAKANA. A repeated row would have no effect, because the lookups
  // collect into sets. The unit test asserts the totals, now 177 rows over 158 languages, and
  // these numbers have to change together with the rows. The vector is created on the first call
  // and never destroyed, so it stays usable during program exit.
  static const auto* const pairs = new std::vector<std::pair<Language, UnicodeScript>>{
    {i18n::languages::ABKHAZIAN, UScript_CYRILLIC},
    {i18n::languages::AFAR, UScript_LATIN},
    {i18n::languages::AFRIKAANS, UScript_LATIN},
    {i18n::languages::ALBANIAN, UScript_LATIN},
    {i18n::languages::AMHARIC, UScript_ETHIOPIC},
    {i18n::languages::ARABIC, UScript_ARABIC},
    {i18n::languages::ARMENIAN, UScript_ARMENIAN},
    {i18n::languages::ASSAMESE, UScript_BENGALI},
    {i18n::languages::AYMARA, UScript_LATIN},
    {i18n::languages::AZERBAIJANI, UScript_LATIN},
    {i18n::languages::AZERBAIJANI, UScript_CYRILLIC},
    {i18n::languages::AZERBAIJANI, UScript_ARABIC},
    {i18n::languages::BASHKIR, UScript_CYRILLIC},
    {i18n::languages::BASQUE, UScript_LATIN},
    {i18n::languages::BELARUSIAN, UScript_CYRILLIC},
    {i18n::languages::BENGALI, UScript_BENGALI},
    {i18n::languages::BIHARI, UScript_DEVANAGARI},
    {i18n::languages::BISLAMA, UScript_LATIN},
    {i18n::languages::BOSNIAN, UScript_LATIN},
    {i18n::languages::BRETON, UScript_LATIN},
    {i18n::languages::BULGARIAN, UScript_CYRILLIC},
    {i18n::languages::BURMESE, UScript_MYANMAR},
    {i18n::languages::CATALAN, UScript_LATIN},
    {i18n::languages::CHEROKEE, UScript_CHEROKEE},
    {i18n::languages::CHINESE, UScript_HAN},
    {i18n::languages::CHINESE_T, UScript_HAN},
    {i18n::languages::CHINESE_T, UScript_BOPOMOFO},
    {i18n::languages::CORSICAN, UScript_LATIN},
    {i18n::languages::CREOLES_AND_PIDGINS_ENGLISH_BASED, UScript_LATIN},
    {i18n::languages::CREOLES_AND_PIDGINS_FRENCH_BASED, UScript_LATIN},
    {i18n::languages::CREOLES_AND_PIDGINS_OTHER, UScript_LATIN},
    {i18n::languages::CREOLES_AND_PIDGINS_PORTUGUESE_BASED, UScript_LATIN},
    {i18n::languages::CROATIAN, UScript_LATIN},
    {i18n::languages::CZECH, UScript_LATIN},
    {i18n::languages::DANISH, UScript_LATIN},
    {i18n::languages::DHIVEHI, UScript_THAANA},
    {i18n::languages::DUTCH, UScript_LATIN},
    {i18n::languages::DZONGKHA, UScript_TIBETAN},
    {i18n::languages::ENGLISH, UScript_LATIN},
    {i18n::languages::ESPERANTO, UScript_LATIN},
    {i18n::languages::ESTONIAN, UScript_LATIN},
    {i18n::languages::FAROESE, UScript_LATIN},
    {i18n::languages::FIJIAN, UScript_LATIN},
    {i18n::languages::FINNISH, UScript_LATIN},
    {i18n::languages::FRENCH, UScript_LATIN},
    {i18n::languages::FRISIAN, UScript_LATIN},
    {i18n::languages::GALICIAN, UScript_LATIN},
    {i18n::languages::GANDA, UScript_LATIN},
    {i18n::languages::GEORGIAN, UScript_GEORGIAN},
    {i18n::languages::GERMAN, UScript_LATIN},
    {i18n::languages::GREEK, UScript_GREEK},
    {i18n::languages::GREENLANDIC, UScript_LATIN},
    {i18n::languages::GUARANI, UScript_LATIN},
    {i18n::languages::GUJARATI, UScript_GUJARATI},
    {i18n::languages::HAITIAN_CREOLE, UScript_LATIN},
    {i18n::languages::HAUSA, UScript_LATIN},
    {i18n::languages::HEBREW, UScript_HEBREW},
    {i18n::languages::HINDI, UScript_DEVANAGARI},
    {i18n::languages::HUNGARIAN, UScript_LATIN},
    {i18n::languages::ICELANDIC, UScript_LATIN},
    {i18n::languages::INDONESIAN, UScript_LATIN},
    {i18n::languages::INTERLINGUA, UScript_LATIN},
    {i18n::languages::INTERLINGUE, UScript_LATIN},
    {i18n::languages::INUKTITUT, UScript_CANADIAN_ABORIGINAL},
    {i18n::languages::INUPIAK, UScript_LATIN},
    {i18n::languages::IRISH, UScript_LATIN},
    {i18n::languages::ITALIAN, UScript_LATIN},
    {i18n::languages::JAPANESE, UScript_HAN},
    {i18n::languages::JAPANESE, UScript_HIRAGANA},
    {i18n::languages::JAPANESE, UScript_KATAKANA},
    {i18n::languages::JAVANESE, UScript_LATIN},
    {i18n::languages::KANNADA, UScript_KANNADA},
    {i18n::languages::KASHMIRI, UScript_ARABIC},
    {i18n::languages::KAZAKH, UScript_CYRILLIC},
    {i18n::languages::KHASI, UScript_LATIN},
    {i18n::languages::KHMER, UScript_KHMER},
    {i18n::languages::KINYARWANDA, UScript_LATIN},
    {i18n::languages::KOREAN, UScript_HAN},
    {i18n::languages::KOREAN, UScript_HANGUL},
    {i18n::languages::KURDISH, UScript_LATIN},
    {i18n::languages::KURDISH, UScript_CYRILLIC},
    {i18n::languages::KURDISH, UScript_ARABIC},
    {i18n::languages::KYRGYZ, UScript_CYRILLIC},
    {i18n::languages::LAOTHIAN, UScript_LAO},
    {i18n::languages::LATIN, UScript_LATIN},
    {i18n::languages::LATVIAN, UScript_LATIN},
    {i18n::languages::LIMBU, UScript_DEVANAGARI},
    {i18n::languages::LIMBU, UScript_LIMBU},
    {i18n::languages::LINGALA, UScript_LATIN},
    {i18n::languages::LITHUANIAN, UScript_LATIN},
    {i18n::languages::LUXEMBOURGISH, UScript_LATIN},
    {i18n::languages::MACEDONIAN, UScript_CYRILLIC},
    {i18n::languages::MALAGASY, UScript_LATIN},
    {i18n::languages::MALAY, UScript_LATIN},
    {i18n::languages::MALAYALAM, UScript_MALAYALAM},
    {i18n::languages::MALTESE, UScript_LATIN},
    {i18n::languages::MANX, UScript_LATIN},
    {i18n::languages::MAORI, UScript_LATIN},
    {i18n::languages::MARATHI, UScript_DEVANAGARI},
    {i18n::languages::MOLDAVIAN, UScript_LATIN},
    {i18n::languages::MONGOLIAN, UScript_CYRILLIC},
    {i18n::languages::MONGOLIAN, UScript_MONGOLIAN},
    {i18n::languages::NAURU, UScript_LATIN},
    {i18n::languages::NEPALI, UScript_DEVANAGARI},
    {i18n::languages::NORWEGIAN, UScript_LATIN},
    {i18n::languages::NORWEGIAN_N, UScript_LATIN},
    {i18n::languages::OCCITAN, UScript_LATIN},
    {i18n::languages::ORIYA, UScript_ORIYA},
    {i18n::languages::OROMO, UScript_LATIN},
    {i18n::languages::PASHTO, UScript_ARABIC},
    {i18n::languages::PERSIAN, UScript_ARABIC},
    {i18n::languages::POLISH, UScript_LATIN},
    {i18n::languages::PORTUGUESE, UScript_LATIN},
    {i18n::languages::PORTUGUESE_B, UScript_LATIN},
    {i18n::languages::PORTUGUESE_P, UScript_LATIN},
    {i18n::languages::PUNJABI, UScript_GURMUKHI},
    {i18n::languages::QUECHUA, UScript_LATIN},
    {i18n::languages::RHAETO_ROMANCE, UScript_LATIN},
    {i18n::languages::ROMANIAN, UScript_LATIN},
    {i18n::languages::RUNDI, UScript_LATIN},
    {i18n::languages::RUSSIAN, UScript_CYRILLIC},
    {i18n::languages::SAMOAN, UScript_LATIN},
    {i18n::languages::SANGO, UScript_LATIN},
    {i18n::languages::SANSKRIT, UScript_DEVANAGARI},
    {i18n::languages::SCOTS, UScript_LATIN},
    {i18n::languages::SCOTS_GAELIC, UScript_LATIN},
    {i18n::languages::SERBIAN, UScript_LATIN},
    {i18n::languages::SERBIAN, UScript_CYRILLIC},
    {i18n::languages::SERBO_CROATIAN, UScript_LATIN},
    {i18n::languages::SESOTHO, UScript_LATIN},
    {i18n::languages::SHONA, UScript_LATIN},
    {i18n::languages::SINDHI, UScript_ARABIC},
    {i18n::languages::SINHALESE, UScript_SINHALA},
    {i18n::languages::SISWANT, UScript_LATIN},
    {i18n::languages::SLOVAK, UScript_LATIN},
    {i18n::languages::SLOVENIAN, UScript_LATIN},
    {i18n::languages::SOMALI, UScript_LATIN},
    {i18n::languages::SPANISH, UScript_LATIN},
    {i18n::languages::SUNDANESE, UScript_LATIN},
    {i18n::languages::SWAHILI, UScript_LATIN},
    {i18n::languages::SWEDISH, UScript_LATIN},
    {i18n::languages::SYRIAC, UScript_SYRIAC},
    {i18n::languages::TAGALOG, UScript_LATIN},
    {i18n::languages::TAGALOG, UScript_TAGALOG},
    {i18n::languages::TAJIK, UScript_CYRILLIC},
    {i18n::languages::TAJIK, UScript_ARABIC},
    {i18n::languages::TAMIL, UScript_TAMIL},
    {i18n::languages::TATAR, UScript_LATIN},
    {i18n::languages::TATAR, UScript_CYRILLIC},
    {i18n::languages::TELUGU, UScript_TELUGU},
    {i18n::languages::THAI, UScript_THAI},
    {i18n::languages::TIBETAN, UScript_TIBETAN},
    {i18n::languages::TIGRINYA, UScript_ETHIOPIC},
    {i18n::languages::TONGA, UScript_LATIN},
    {i18n::languages::TSONGA, UScript_LATIN},
    {i18n::languages::TSWANA, UScript_LATIN},
    {i18n::languages::TURKISH, UScript_LATIN},
    {i18n::languages::TURKMEN, UScript_LATIN},
    {i18n::languages::TURKMEN, UScript_CYRILLIC},
    {i18n::languages::TWI, UScript_LATIN},
    {i18n::languages::UIGHUR, UScript_LATIN},
    {i18n::languages::UIGHUR, UScript_CYRILLIC},
    {i18n::languages::UIGHUR, UScript_ARABIC},
    {i18n::languages::UKRAINIAN, UScript_CYRILLIC},
    {i18n::languages::URDU, UScript_ARABIC},
    {i18n::languages::UZBEK, UScript_LATIN},
    {i18n::languages::UZBEK, UScript_CYRILLIC},
    {i18n::languages::UZBEK, UScript_ARABIC},
    {i18n::languages::VIETNAMESE, UScript_LATIN},
    {i18n::languages::VOLAPUK, UScript_LATIN},
    {i18n::languages::WELSH, UScript_LATIN},
    {i18n::languages::WOLOF, UScript_LATIN},
    {i18n::languages::XHOSA, UScript_LATIN},
    {i18n::languages::YIDDISH, UScript_HEBREW},
    {i18n::languages::YORUBA, UScript_LATIN},
    {i18n::languages::ZHUANG, UScript_HAN},
    {i18n::languages::ZULU, UScript_LATIN},
  };
  // Hands out a reference to the one shared vector, so the callers iterate over it without a copy.
  return *pairs;
}

}  // namespace

// Looks the language up in an index that is built from the pair table on the first call. The
// result refers to a set that lives until the program ends, so callers may keep the reference. Its
// elements come in the order of the enum values and not in table order: the JAPANESE rows start
// with HAN, yet the set yields HIRAGANA, KATAKANA, HAN.
const std::set<UnicodeScript>& PreprocUtilities::GetScriptsFromLanguage(Language language) {
  // The initializer of a function-local static runs exactly once, and threads that arrive
  // meanwhile wait for it. Afterwards the map is only read, which is why no lock is needed here.
  static const auto* const by_language = [] {
    // The key is a plain int, to which the enum value converts by itself. A flat_hash_map moves
    // its values when it grows, so references to them are stable only because nothing is inserted
    // once this lambda has returned.
    auto* map = new absl::flat_hash_map<int, std::set<UnicodeScript>>;
    // The first row of a language creates its empty set and later rows add to it. The three rows
    // of AZERBAIJANI thus end as one entry with LATIN, CYRILLIC and ARABIC.
    for (const auto& [lang, script] : LanguageScriptPairs()) (*map)[lang].insert(script);
    return map;
  }();
  // The method returns a reference, so the answer for a missing language needs an object that
  // outlives the call. A temporary set would leave the caller with a dangling reference.
  static const std::set<UnicodeScript>* const empty = new std::set<UnicodeScript>;
  // The lookup uses find because operator[] would insert an entry for a missing language, which
  // the const map does not allow. UNKNOWN_LANGUAGE, for example, has no row and gets the empty
  // set.
  auto it = by_language->find(language);
  return it == by_language->end() ? *empty : it->second;
}

// The same table read in the other direction, with the same lifetime of the returned reference and
// the same empty answer for a script that has no row. A language appears under each of its
// scripts: KOREAN is in the sets of both HAN and HANGUL, while BOPOMOFO gives CHINESE_T alone.
const std::set<Language>& PreprocUtilities::GetLanguagesFromScript(UnicodeScript script) {
  // Built once and then left unchanged, like the index by language. The two indexes are
  // independent statics, so a program that asks in one direction only never builds the other.
  static const auto* const by_script = [] {
    auto* map = new absl::flat_hash_map<int, std::set<Language>>;
    // Here the script is the key and the language goes into the set. The six DEVANAGARI rows, for
    // instance, are gathered into one set of six languages.
    for (const auto& [lang, s] : LanguageScriptPairs()) (*map)[s].insert(lang);
    return map;
  }();
  static const std::set<Language>* const empty = new std::set<Language>;
  auto it = by_script->find(script);
  return it == by_script->end() ? *empty : it->second;
}

// Adds the languages of a comma-separated list of codes or names to the set. It does not clear the
// set first, so a caller that wants just the listed languages must pass an empty one. An empty or
// blank list is no error and adds nothing. On an unknown item the reading stops, and the languages
// before it stay in the set.
absl::Status PreprocUtilities::GetLanguagesFromString(std::string_view text,
                                                      std::set<Language>* languages) {
  // Checked up front, even for an empty list, because the pointer is used in the loop without a
  // further test.
  LX_CHECK(languages != nullptr) << "languages";
  // SkipEmpty drops only pieces of length zero. "de, en,,fr" is split into "de", " en" and "fr",
  // with the blank still in front of "en".
  for (const absl::string_view item :
       absl::StrSplit(lexora::AsAbsl(text), ',', absl::SkipEmpty())) {
    // The view is narrowed without copying, so it still points into the caller's text.
    const absl::string_view piece = absl::StripAsciiWhitespace(item);
    // A piece of blanks only passes SkipEmpty and becomes empty just now. Without this test " , "
    // would be reported as an unknown language.
    if (piece.empty()) continue;
    // This value never reaches the set, since a failed lookup returns before the insert.
    Language language = i18n::languages::UNKNOWN_LANGUAGE;
    if (!ostrel_nlp::Languages::LanguageFromCodeOrName(std::string_view(piece.data(), piece.size()),
                                                       &language)) {
      // The message quotes the stripped piece, so " xx-nope " is reported as 'xx-nope'.
      return absl::InvalidArgumentError(absl::StrCat("Unknown language '", piece, "'"));
    }
    // The set absorbs duplicates, so "de,German" adds GERMAN once.
    languages->insert(language);
  }
  return absl::OkStatus();
}

}  // namespace nlp
