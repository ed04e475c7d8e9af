/*
 * Holds the language table and answers look-ups by name, by code or by either, as well as the way
 * back from a language to its text. Two maps with lower-cased keys are derived from the table at
 * start-up; the text look-ups lower-case their argument and search these maps, while the reverse
 * direction indexes the table directly with the enumeration value. Row order therefore matters as
 * much as row content: a row must stand at the index equal to its language. A key that would occur
 * twice in one map stops the process while the maps are being built.
 */
#include "nlp/ostrel/nlp/languages.h"

#include "absl/strings/ascii.h"
#include "base/logging.h"
#include "base/strings.h"

namespace ostrel_nlp {

using i18n::languages::Language;

// Definition order is construction order: the maps are built from the table.
const Languages::LanguageEntry Languages::kLanguageTable[kNumEntries] = {
    // language, name, code, ISO 639-2, other
    {i18n::languages::ENGLISH, "ENGLISH", "en", "eng", ""},
    {i18n::languages::DANISH, "DANISH", "da", "dan", ""},
    {i18n::languages::DUTCH, "DUTCH", "nl", "dut", ""},
    {i18n::languages::FINNISH, "FINNISH", "fi", "fin", ""},
    {i18n::languages::FRENCH, "FRENCH", "fr", "fre", ""},
    {i18n::languages::GERMAN, "GERMAN", "de", "ger", ""},
    {i18n::languages::HEBREW, "HEBREW", "iw", "heb", "he"},
    {i18n::languages::ITALIAN, "ITALIAN", "it", "ita", ""},
    {i18n::languages::JAPANESE, "Japanese", "ja", "jpn", ""},
    {i18n::languages::KOREAN, "Korean", "ko", "kor", ""},
    {i18n::languages::NORWEGIAN, "NORWEGIAN", "no", "nor", "nb"},
    {i18n::languages::POLISH, "POLISH", "pl", "pol", ""},
    {i18n::languages::PORTUGUESE, "PORTUGUESE", "pt", "por", ""},
    {i18n::languages::RUSSIAN, "RUSSIAN", "ru", "rus", ""},
    {i18n::languages::SPANISH, "SPANISH", "es", "spa", ""},
    {i18n::languages::SWEDISH, "SWEDISH", "sv", "swe", ""},
    {i18n::languages::CHINESE, "Chinese", "zh", "chi", "zh-CN"},
    {i18n::languages::CZECH, "CZECH", "cs", "cze", ""},
    {i18n::languages::GREEK, "GREEK", "el", "gre", ""},
    {i18n::languages::ICELANDIC, "ICELANDIC", "is", "ice", ""},
    {i18n::languages::LATVIAN, "LATVIAN", "lv", "lav", ""},
    {i18n::languages::LITHUANIAN, "LITHUANIAN", "lt", "lit", ""},
    {i18n::languages::ROMANIAN, "ROMANIAN", "ro", "rum", ""},
    {i18n::languages::HUNGARIAN, "HUNGARIAN", "hu", "hun", ""},
    {i18n::languages::ESTONIAN, "ESTONIAN", "et", "est", ""},
    {i18n::languages::TG_UNKNOWN_LANGUAGE, "TG_UNKNOWN_LANGUAGE", "", "", "ut"},
    {i18n::languages::UNKNOWN_LANGUAGE, "Unknown", "", "", "un"},
    {i18n::languages::BULGARIAN, "BULGARIAN", "bg", "bul", ""},
    {i18n::languages::CROATIAN, "CROATIAN", "hr", "scr", ""},
    {i18n::languages::SERBIAN, "SERBIAN", "sr", "scc", ""},
    {i18n::languages::IRISH, "IRISH", "ga", "gle", ""},
    {i18n::languages::GALICIAN, "GALICIAN", "gl", "glg", ""},
    {i18n::languages::TAGALOG, "TAGALOG", "tl", "tgl", "fil"},
    {i18n::languages::TURKISH, "TURKISH", "tr", "tur", ""},
    {i18n::languages::UKRAINIAN, "UKRAINIAN", "uk", "ukr", ""},
    {i18n::languages::HINDI, "HINDI", "hi", "hin", ""},
    {i18n::languages::MACEDONIAN, "MACEDONIAN", "mk", "mac", ""},
    {i18n::languages::BENGALI, "BENGALI", "bn", "ben", ""},
    {i18n::languages::INDONESIAN, "INDONESIAN", "id", "ind", "in"},
    {i18n::languages::LATIN, "LATIN", "la", "lat", ""},
    {i18n::languages::MALAY, "MALAY", "ms", "may", ""},
    {i18n::languages::MALAYALAM, "MALAYALAM", "ml", "mal", ""},
    {i18n::languages::WELSH, "WELSH", "cy", "wel", ""},
    {i18n::languages::NEPALI, "NEPALI", "ne", "nep", ""},
    {i18n::languages::TELUGU, "TELUGU", "te", "tel", ""},
    {i18n::languages::ALBANIAN, "ALBANIAN", "sq", "alb", ""},
    {i18n::languages::TAMIL, "TAMIL", "ta", "tam", ""},
    {i18n::languages::BELARUSIAN, "BELARUSIAN", "be", "bel", ""},
    {i18n::languages::JAVANESE, "JAVANESE", "jw", "jav", "jv"},
    {i18n::languages::OCCITAN, "OCCITAN", "oc", "oci", ""},
    {i18n::languages::URDU, "URDU", "ur", "urd", ""},
    {i18n::languages::BIHARI, "BIHARI", "bh", "bih", ""},
    {i18n::languages::GUJARATI, "GUJARATI", "gu", "guj", ""},
    {i18n::languages::THAI, "THAI", "th", "tha", ""},
    {i18n::languages::ARABIC, "ARABIC", "ar", "ara", ""},
    {i18n::languages::CATALAN, "CATALAN", "ca", "cat", ""},
    {i18n::languages::ESPERANTO, "ESPERANTO", "eo", "epo", ""},
    {i18n::languages::BASQUE, "BASQUE", "eu", "baq", ""},
    {i18n::languages::INTERLINGUA, "INTERLINGUA", "ia", "ina", ""},
    {i18n::languages::KANNADA, "KANNADA", "kn", "kan", ""},
    {i18n::languages::PUNJABI, "PUNJABI", "pa", "pan", ""},
    {i18n::languages::SCOTS_GAELIC, "SCOTS_GAELIC", "gd", "gla", ""},
    {i18n::languages::SWAHILI, "SWAHILI", "sw", "swa", ""},
    {i18n::languages::SLOVENIAN, "SLOVENIAN", "sl", "slv", ""},
    {i18n::languages::MARATHI, "MARATHI", "mr", "mar", ""},
    {i18n::languages::MALTESE, "MALTESE", "mt", "mlt", ""},
    {i18n::languages::VIETNAMESE, "VIETNAMESE", "vi", "vie", ""},
    {i18n::languages::FRISIAN, "FRISIAN", "fy", "fry", ""},
    {i18n::languages::SLOVAK, "SLOVAK", "sk", "slo", ""},
    {i18n::languages::CHINESE_T, "ChineseT", "", "", "zh-TW"},
    {i18n::languages::FAROESE, "FAROESE", "fo", "fao", ""},
    {i18n::languages::SUNDANESE, "SUNDANESE", "su", "sun", ""},
    {i18n::languages::UZBEK, "UZBEK", "uz", "uzb", ""},
    {i18n::languages::AMHARIC, "AMHARIC", "am", "amh", ""},
    {i18n::languages::AZERBAIJANI, "AZERBAIJANI", "az", "aze", ""},
    {i18n::languages::GEORGIAN, "GEORGIAN", "ka", "geo", ""},
    {i18n::languages::TIGRINYA, "TIGRINYA", "ti", "tir", ""},
    {i18n::languages::PERSIAN, "PERSIAN", "fa", "per", ""},
    {i18n::languages::BOSNIAN, "BOSNIAN", "bs", "bos", ""},
    {i18n::languages::SINHALESE, "SINHALESE", "si", "sin", ""},
    {i18n::languages::NORWEGIAN_N, "NORWEGIAN_N", "nn", "nno", ""},
    {i18n::languages::PORTUGUESE_P, "PORTUGUESE_P", "", "", "pt-PT"},
    {i18n::languages::PORTUGUESE_B, "PORTUGUESE_B", "", "", "pt-BR"},
    {i18n::languages::XHOSA, "XHOSA", "xh", "xho", ""},
    {i18n::languages::ZULU, "ZULU", "zu", "zul", ""},
    {i18n::languages::GUARANI, "GUARANI", "gn", "grn", ""},
    {i18n::languages::SESOTHO, "SESOTHO", "st", "sot", ""},
    {i18n::languages::TURKMEN, "TURKMEN", "tk", "tuk", ""},
    {i18n::languages::KYRGYZ, "KYRGYZ", "ky", "kir", ""},
    {i18n::languages::BRETON, "BRETON", "br", "bre", ""},
    {i18n::languages::TWI, "TWI", "tw", "twi", ""},
    {i18n::languages::YIDDISH, "YIDDISH", "yi", "yid", "ji"},
    {i18n::languages::SERBO_CROATIAN, "SERBO_CROATIAN", "sh", "", "sr-Latn"},
    {i18n::languages::SOMALI, "SOMALI", "so", "som", ""},
    {i18n::languages::UIGHUR, "UIGHUR", "ug", "uig", ""},
    {i18n::languages::KURDISH, "KURDISH", "ku", "kur", ""},
    {i18n::languages::MONGOLIAN, "MONGOLIAN", "mn", "mon", ""},
    {i18n::languages::ARMENIAN, "ARMENIAN", "hy", "arm", ""},
    {i18n::languages::LAOTHIAN, "LAOTHIAN", "lo", "lao", ""},
    {i18n::languages::SINDHI, "SINDHI", "sd", "snd", ""},
    {i18n::languages::RHAETO_ROMANCE, "RHAETO_ROMANCE", "rm", "roh", ""},
    {i18n::languages::AFRIKAANS, "AFRIKAANS", "af", "afr", ""},
    {i18n::languages::LUXEMBOURGISH, "LUXEMBOURGISH", "lb", "ltz", ""},
    {i18n::languages::BURMESE, "BURMESE", "my", "bur", ""},
    {i18n::languages::KHMER, "KHMER", "km", "khm", ""},
    {i18n::languages::TIBETAN, "TIBETAN", "bo", "tib", ""},
    {i18n::languages::DHIVEHI, "DHIVEHI", "dv", "div", ""},
    {i18n::languages::CHEROKEE, "CHEROKEE", "", "chr", ""},
    {i18n::languages::SYRIAC, "SYRIAC", "", "syr", ""},
    {i18n::languages::LIMBU, "LIMBU", "", "", "sit-NP"},
    {i18n::languages::ORIYA, "ORIYA", "or", "ori", ""},
    {i18n::languages::ASSAMESE, "ASSAMESE", "as", "asm", ""},
    {i18n::languages::CORSICAN, "CORSICAN", "co", "cos", ""},
    {i18n::languages::INTERLINGUE, "INTERLINGUE", "ie", "ine", ""},
    {i18n::languages::KAZAKH, "KAZAKH", "kk", "kaz", ""},
    {i18n::languages::LINGALA, "LINGALA", "ln", "lin", ""},
    {i18n::languages::MOLDAVIAN, "MOLDAVIAN", "mo", "mol", "ro-MD"},
    {i18n::languages::PASHTO, "PASHTO", "ps", "pus", ""},
    {i18n::languages::QUECHUA, "QUECHUA", "qu", "que", ""},
    {i18n::languages::SHONA, "SHONA", "sn", "sna", ""},
    {i18n::languages::TAJIK, "TAJIK", "tg", "tgk", ""},
    {i18n::languages::TATAR, "TATAR", "tt", "tat", ""},
    {i18n::languages::TONGA, "TONGA", "to", "tog", ""},
    {i18n::languages::YORUBA, "YORUBA", "yo", "yor", ""},
    {i18n::languages::CREOLES_AND_PIDGINS_ENGLISH_BASED, "CREOLES_AND_PIDGINS_ENGLISH_BASED", "", "cpe", ""},
    {i18n::languages::CREOLES_AND_PIDGINS_FRENCH_BASED, "CREOLES_AND_PIDGINS_FRENCH_BASED", "", "cpf", ""},
    {i18n::languages::CREOLES_AND_PIDGINS_PORTUGUESE_BASED, "CREOLES_AND_PIDGINS_PORTUGUESE_BASED", "", "cpp", ""},
    {i18n::languages::CREOLES_AND_PIDGINS_OTHER, "CREOLES_AND_PIDGINS_OTHER", "", "crp", ""},
    {i18n::languages::MAORI, "MAORI", "mi", "mao", ""},
    {i18n::languages::WOLOF, "WOLOF", "wo", "wol", ""},
    {i18n::languages::ABKHAZIAN, "ABKHAZIAN", "ab", "abk", ""},
    {i18n::languages::AFAR, "AFAR", "aa", "aar", ""},
    {i18n::languages::AYMARA, "AYMARA", "ay", "aym", ""},
    {i18n::languages::BASHKIR, "BASHKIR", "ba", "bak", ""},
    {i18n::languages::BISLAMA, "BISLAMA", "bi", "bis", ""},
    {i18n::languages::DZONGKHA, "DZONGKHA", "dz", "dzo", ""},
    {i18n::languages::FIJIAN, "FIJIAN", "fj", "fij", ""},
    {i18n::languages::GREENLANDIC, "GREENLANDIC", "kl", "kal", ""},
    {i18n::languages::HAUSA, "HAUSA", "ha", "hau", ""},
    {i18n::languages::HAITIAN_CREOLE, "HAITIAN_CREOLE", "ht", "hat", ""},
    {i18n::languages::INUPIAK, "INUPIAK", "ik", "ipk", ""},
    {i18n::languages::INUKTITUT, "INUKTITUT", "iu", "iku", ""},
    {i18n::languages::KASHMIRI, "KASHMIRI", "ks", "kas", ""},
    {i18n::languages::KINYARWANDA, "KINYARWANDA", "rw", "kin", ""},
    {i18n::languages::MALAGASY, "MALAGASY", "mg", "mlg", ""},
    {i18n::languages::NAURU, "NAURU", "na", "nau", ""},
    {i18n::languages::OROMO, "OROMO", "om", "orm", ""},
    {i18n::languages::RUNDI, "RUNDI", "rn", "run", ""},
    {i18n::languages::SAMOAN, "SAMOAN", "sm", "smo", ""},
    {i18n::languages::SANGO, "SANGO", "sg", "sag", ""},
    {i18n::languages::SANSKRIT, "SANSKRIT", "sa", "san", ""},
    {i18n::languages::SISWANT, "SISWANT", "ss", "ssw", ""},
    {i18n::languages::TSONGA, "TSONGA", "ts", "tso", ""},
    {i18n::languages::TSWANA, "TSWANA", "tn", "tsn", ""},
    {i18n::languages::VOLAPUK, "VOLAPUK", "vo", "vol", ""},
    {i18n::languages::ZHUANG, "ZHUANG", "za", "zha", ""},
    {i18n::languages::KHASI, "KHASI", "", "kha", ""},
    {i18n::languages::SCOTS, "SCOTS", "", "sco", ""},
    {i18n::languages::GANDA, "GANDA", "lg", "lug", ""},
    {i18n::languages::MANX, "MANX", "gv", "glv", ""},
    {i18n::languages::MONTENEGRIN, "MONTENEGRIN", "", "", "sr-ME"},
    {i18n::languages::AKAN, "AKAN", "ak", "aka", ""},
    {i18n::languages::IGBO, "IGBO", "ig", "ibo", ""},
    {i18n::languages::MAURITIAN_CREOLE, "MAURITIAN_CREOLE", "", "mfe", ""},
    {i18n::languages::HAWAIIAN, "HAWAIIAN", "", "haw", ""},
    {i18n::languages::CEBUANO, "CEBUANO", "", "ceb", ""},
    {i18n::languages::EWE, "EWE", "ee", "ewe", ""},
    {i18n::languages::GA, "GA", "", "gaa", ""},
    {i18n::languages::HMONG, "HMONG", "", "hmn", ""},
    {i18n::languages::KRIO, "KRIO", "", "kri", ""},
    {i18n::languages::LOZI, "LOZI", "", "loz", ""},
    {i18n::languages::LUBA_LULUA, "LUBA_LULUA", "", "lua", ""},
    {i18n::languages::LUO_KENYA_AND_TANZANIA, "LUO_KENYA_AND_TANZANIA", "", "luo", ""},
    {i18n::languages::NEWARI, "NEWARI", "", "new", ""},
    {i18n::languages::NYANJA, "NYANJA", "ny", "nya", ""},
    {i18n::languages::OSSETIAN, "OSSETIAN", "os", "oss", ""},
    {i18n::languages::PAMPANGA, "PAMPANGA", "", "pam", ""},
    {i18n::languages::PEDI, "PEDI", "", "nso", ""},
    {i18n::languages::RAJASTHANI, "RAJASTHANI", "", "raj", ""},
    {i18n::languages::SESELWA_CREOLE_FRENCH, "SESELWA_CREOLE_FRENCH", "", "crs", ""},
    {i18n::languages::TUMBUKA, "TUMBUKA", "", "tum", ""},
    {i18n::languages::VENDA, "VENDA", "ve", "ven", ""},
    {i18n::languages::WARAY_PHILIPPINES, "WARAY_PHILIPPINES", "", "war", ""},
};

// Both maps are filled by running over kLanguageTable, whose strings are themselves constructed at
// start-up. Within one source file such objects are constructed from top to bottom, so moving
// these two lines above the table would make the builders read strings that do not exist yet. The
// builders may be defined further down, since functions need no construction.
const std::map<std::string, Language> Languages::kCodeToLang = Languages::GetCodeToLang();
const std::map<std::string, Language> Languages::kNameToLang = Languages::GetNameToLang();

namespace {

// Adds a key that must be new. emplace leaves an existing entry untouched, so without the check a
// second row with the same key would be ignored silently and its language could not be found by
// that text. A new table row whose name or code clashes with another is thus noticed at start-up
// rather than at some later look-up.
void InsertNew(std::map<std::string, Language>& map, std::string key, Language language) {
  auto [it, inserted] = map.emplace(std::move(key), language);
  // The message reads the key from the map entry because the parameter has been moved from.
  LX_CHECK(inserted) << "duplicate key: " << it->first;
}

// Shared by the name and code look-ups. The text is lower-cased to match the keys, so "IW" and
// "iw" both find Hebrew, but nothing else is normalised: spaces, "-" and "_" have to match
// exactly. `out` is written on both paths and must not be null.
bool Find(const std::map<std::string, Language>& map, std::string_view text, Language* out) {
  auto it = map.find(absl::AsciiStrToLower(lexora::AsAbsl(text)));
  if (it == map.end()) {
    *out = i18n::languages::UNKNOWN_LANGUAGE;
    // Callers have to look at the result, not only at `*out`: the code "un" is found and also
    // gives UNKNOWN_LANGUAGE, just as a miss does.
    return false;
  }
  *out = it->second;
  return true;
}

}  // namespace

// Every row gives one key, its lower-cased name, with underscores kept: Scots Gaelic is found as
// "scots_gaelic", not as "scots gaelic".
std::map<std::string, Language> Languages::GetNameToLang() {
  std::map<std::string, Language> map;
  for (const LanguageEntry& entry : kLanguageTable) {
    InsertNew(map, absl::AsciiStrToLower(entry.name), entry.language);
  }
  // The row's own name "ChineseT" becomes the key "chineset", so the spelling with an underscore,
  // which is the enumerator's, needs an entry of its own.
  InsertNew(map, "chinese_t", i18n::languages::CHINESE_T);
  return map;
}

// Gives a row up to two keys, so "de" and "ger" both lead to GERMAN, while CHEROKEE has only
// "chr". Codes of both kinds share one map, and InsertNew makes sure that no text stands for two
// languages.
std::map<std::string, Language> Languages::GetCodeToLang() {
  std::map<std::string, Language> map;
  for (const LanguageEntry& entry : kLanguageTable) {
    if (!entry.code.empty()) InsertNew(map, absl::AsciiStrToLower(entry.code), entry.language);
    if (!entry.iso_639_2.empty()) {
      InsertNew(map, absl::AsciiStrToLower(entry.iso_639_2), entry.language);
    }
    // The other code counts only if the row would have no key at all. CHINESE_T is entered as
    // "zh-tw", whereas HEBREW's "he" is left out because "iw" and "heb" are there. SERBO_CROATIAN
    // has no ISO 639-2 code but does have "sh", so its "sr-Latn" is left out too.
    if (entry.code.empty() && entry.iso_639_2.empty()) {
      // A row with all three codes empty could not be found by code, and LanguageCode would return
      // an empty string for it.
      LX_CHECK(!entry.other.empty());
      // Lower-casing matters most here, as these codes contain capitals: "pt-BR" has to be stored
      // as "pt-br" to be found by the lower-cased text.
      InsertNew(map, absl::AsciiStrToLower(entry.other), entry.language);
    }
  }
  return map;
}

// Knows the table's names and the one extra spelling only. "UNKNOWN_LANGUAGE" is not found,
// because that row is named "Unknown".
bool Languages::LanguageFromName(std::string_view name, Language* out) {
  return Find(kNameToLang, name, out);
}

// Accepts two-letter and ISO 639-2 codes alike: "fr" and "fre" both give FRENCH.
bool Languages::LanguageFromCode(std::string_view code, Language* out) {
  return Find(kCodeToLang, code, out);
}

// The order of the two look-ups decides when a text is both a code and a name. "GA" is the name of
// one language and, lower-cased, the code of another: this method returns IRISH for it, while
// LanguageFromName returns GA, which is reached here through its code "gaa".
bool Languages::LanguageFromCodeOrName(std::string_view text, Language* out) {
  // The lists a load reads name one language on line after line, and each look-up costs two
  // walks of the maps: the answer to the text asked last is kept, one per thread. It starts
  // as the empty text's answer, which names no language.
  thread_local std::string last_text;
  thread_local Language last_language = i18n::languages::UNKNOWN_LANGUAGE;
  thread_local bool last_found = false;
  // Compares the text exactly as given, before any lower-casing: "DE" after "de" goes through the
  // maps again and gets the same answer. A change to the case rules in Find therefore needs no
  // change here.
  if (text == last_text) {
    *out = last_language;
    return last_found;
  }
  // A hit by code skips the second look-up and leaves `*out` as it is. After a miss the name
  // look-up overwrites it, so `*out` always belongs to the look-up that decided the result.
  const bool found = LanguageFromCode(text, out) || LanguageFromName(text, out);
  // The characters are copied, since the view may refer to a buffer that the caller reuses for its
  // next line. Misses are remembered as well as hits, so a repeated unknown text does not cost two
  // more searches. Text, language and result must change together, or a later call would return
  // one text's answer for another.
  last_text.assign(text);
  last_language = *out;
  last_found = found;
  return found;
}

// Uses the value as an index, which is right only while each row stands at its language's number.
// The name comes back in the table's own case, for example "Japanese" but "GERMAN".
const std::string& Languages::LanguageName(const Language& l) {
  // Both bounds are tested before the table is touched; a value such as -1 or 183 stops the
  // process instead of reading outside the array.
  LX_CHECK(l >= 0);
  LX_CHECK(l < kNumEntries);
  return kLanguageTable[l].name;
}

// Falls back in the same order in which GetCodeToLang chooses its keys, so the text returned here
// always leads back to the same language through LanguageFromCode. GERMAN gives "de", CHEROKEE
// "chr" and CHINESE_T "zh-TW"; the last is found again because the look-up lower-cases it. If one
// of the two orders is changed, the other has to follow.
const std::string& Languages::LanguageCode(const Language& l) {
  LX_CHECK(l >= 0);
  LX_CHECK(l < kNumEntries);
  const LanguageEntry& entry = kLanguageTable[l];
  if (!entry.code.empty()) return entry.code;
  if (!entry.iso_639_2.empty()) return entry.iso_639_2;
  return entry.other;
}

}  // namespace ostrel_nlp
