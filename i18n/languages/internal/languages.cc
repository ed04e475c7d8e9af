/*
 * Converts between language values, names and codes, and tests languages for membership in related
 * or right-to-left groups. One constant table indexed by the language value serves the way from
 * language to text. Two hash maps, built from it on first use, serve the way back: one keyed by
 * name without regard to case, the other by a code packed into an integer. Returned texts are
 * string constants, so callers must not free them.
 */
#include "i18n/languages/internal/languages.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/ascii.h"
#include "base/logging.h"

namespace i18n::languages {

// The row position is the language value, so rows cannot be reordered on their own. Any of the
// three code columns may be null, but the name may not, because it becomes a map key. Names must
// be unique ignoring case, and codes must be unique across all rows and columns after folding; a
// clash stops the process when the map is built.
const LanguageInfo kLanguageInfoTable[kLanguageInfoTableSize] = {
    // name, code, ISO 639-2, other
    {"ENGLISH", "en", "eng", nullptr},  // 0
    {"DANISH", "da", "dan", nullptr},  // 1
    {"DUTCH", "nl", "dut", nullptr},  // 2
    {"FINNISH", "fi", "fin", nullptr},  // 3
    {"FRENCH", "fr", "fre", nullptr},  // 4
    {"GERMAN", "de", "ger", nullptr},  // 5
    {"HEBREW", "iw", "heb", "he"},  // 6
    {"ITALIAN", "it", "ita", nullptr},  // 7
    {"Japanese", "ja", "jpn", nullptr},  // 8
    {"Korean", "ko", "kor", nullptr},  // 9
    {"NORWEGIAN", "no", "nor", "nb"},  // 10
    {"POLISH", "pl", "pol", nullptr},  // 11
    {"PORTUGUESE", "pt", "por", nullptr},  // 12
    {"RUSSIAN", "ru", "rus", nullptr},  // 13
    {"SPANISH", "es", "spa", nullptr},  // 14
    {"SWEDISH", "sv", "swe", nullptr},  // 15
    {"Chinese", "zh", "chi", "zh-CN"},  // 16
    {"CZECH", "cs", "cze", nullptr},  // 17
    {"GREEK", "el", "gre", nullptr},  // 18
    {"ICELANDIC", "is", "ice", nullptr},  // 19
    {"LATVIAN", "lv", "lav", nullptr},  // 20
    {"LITHUANIAN", "lt", "lit", nullptr},  // 21
    {"ROMANIAN", "ro", "rum", nullptr},  // 22
    {"HUNGARIAN", "hu", "hun", nullptr},  // 23
    {"ESTONIAN", "et", "est", nullptr},  // 24
    {"TG_UNKNOWN_LANGUAGE", nullptr, nullptr, "ut"},  // 25
    {"Unknown", nullptr, nullptr, "un"},  // 26
    {"BULGARIAN", "bg", "bul", nullptr},  // 27
    {"CROATIAN", "hr", "scr", nullptr},  // 28
    {"SERBIAN", "sr", "scc", nullptr},  // 29
    {"IRISH", "ga", "gle", nullptr},  // 30
    {"GALICIAN", "gl", "glg", nullptr},  // 31
    {"TAGALOG", "tl", "tgl", "fil"},  // 32
    {"TURKISH", "tr", "tur", nullptr},  // 33
    {"UKRAINIAN", "uk", "ukr", nullptr},  // 34
    {"HINDI", "hi", "hin", nullptr},  // 35
    {"MACEDONIAN", "mk", "mac", nullptr},  // 36
    {"BENGALI", "bn", "ben", nullptr},  // 37
    {"INDONESIAN", "id", "ind", "in"},  // 38
    {"LATIN", "la", "lat", nullptr},  // 39
    {"MALAY", "ms", "may", nullptr},  // 40
    {"MALAYALAM", "ml", "mal", nullptr},  // 41
    {"WELSH", "cy", "wel", nullptr},  // 42
    {"NEPALI", "ne", "nep", nullptr},  // 43
    {"TELUGU", "te", "tel", nullptr},  // 44
    {"ALBANIAN", "sq", "alb", nullptr},  // 45
    {"TAMIL", "ta", "tam", nullptr},  // 46
    {"BELARUSIAN", "be", "bel", nullptr},  // 47
    {"JAVANESE", "jw", "jav", "jv"},  // 48
    {"OCCITAN", "oc", "oci", nullptr},  // 49
    {"URDU", "ur", "urd", nullptr},  // 50
    {"BIHARI", "bh", "bih", nullptr},  // 51
    {"GUJARATI", "gu", "guj", nullptr},  // 52
    {"THAI", "th", "tha", nullptr},  // 53
    {"ARABIC", "ar", "ara", nullptr},  // 54
    {"CATALAN", "ca", "cat", nullptr},  // 55
    {"ESPERANTO", "eo", "epo", nullptr},  // 56
    {"BASQUE", "eu", "baq", nullptr},  // 57
    {"INTERLINGUA", "ia", "ina", nullptr},  // 58
    {"KANNADA", "kn", "kan", nullptr},  // 59
    {"PUNJABI", "pa", "pan", nullptr},  // 60
    {"SCOTS_GAELIC", "gd", "gla", nullptr},  // 61
    {"SWAHILI", "sw", "swa", nullptr},  // 62
    {"SLOVENIAN", "sl", "slv", nullptr},  // 63
    {"MARATHI", "mr", "mar", nullptr},  // 64
    {"MALTESE", "mt", "mlt", nullptr},  // 65
    {"VIETNAMESE", "vi", "vie", nullptr},  // 66
    {"FRISIAN", "fy", "fry", nullptr},  // 67
    {"SLOVAK", "sk", "slo", nullptr},  // 68
    {"ChineseT", nullptr, nullptr, "zh-TW"},  // 69
    {"FAROESE", "fo", "fao", nullptr},  // 70
    {"SUNDANESE", "su", "sun", nullptr},  // 71
    {"UZBEK", "uz", "uzb", nullptr},  // 72
    {"AMHARIC", "am", "amh", nullptr},  // 73
    {"AZERBAIJANI", "az", "aze", nullptr},  // 74
    {"GEORGIAN", "ka", "geo", nullptr},  // 75
    {"TIGRINYA", "ti", "tir", nullptr},  // 76
    {"PERSIAN", "fa", "per", nullptr},  // 77
    {"BOSNIAN", "bs", "bos", nullptr},  // 78
    {"SINHALESE", "si", "sin", nullptr},  // 79
    {"NORWEGIAN_N", "nn", "nno", nullptr},  // 80
    {"PORTUGUESE_P", nullptr, nullptr, "pt-PT"},  // 81
    {"PORTUGUESE_B", nullptr, nullptr, "pt-BR"},  // 82
    {"XHOSA", "xh", "xho", nullptr},  // 83
    {"ZULU", "zu", "zul", nullptr},  // 84
    {"GUARANI", "gn", "grn", nullptr},  // 85
    {"SESOTHO", "st", "sot", nullptr},  // 86
    {"TURKMEN", "tk", "tuk", nullptr},  // 87
    {"KYRGYZ", "ky", "kir", nullptr},  // 88
    {"BRETON", "br", "bre", nullptr},  // 89
    {"TWI", "tw", "twi", nullptr},  // 90
    {"YIDDISH", "yi", "yid", "ji"},  // 91
    {"SERBO_CROATIAN", "sh", nullptr, "sr-Latn"},  // 92
    {"SOMALI", "so", "som", nullptr},  // 93
    {"UIGHUR", "ug", "uig", nullptr},  // 94
    {"KURDISH", "ku", "kur", nullptr},  // 95
    {"MONGOLIAN", "mn", "mon", nullptr},  // 96
    {"ARMENIAN", "hy", "arm", nullptr},  // 97
    {"LAOTHIAN", "lo", "lao", nullptr},  // 98
    {"SINDHI", "sd", "snd", nullptr},  // 99
    {"RHAETO_ROMANCE", "rm", "roh", nullptr},  // 100
    {"AFRIKAANS", "af", "afr", nullptr},  // 101
    {"LUXEMBOURGISH", "lb", "ltz", nullptr},  // 102
    {"BURMESE", "my", "bur", nullptr},  // 103
    {"KHMER", "km", "khm", nullptr},  // 104
    {"TIBETAN", "bo", "tib", nullptr},  // 105
    {"DHIVEHI", "dv", "div", nullptr},  // 106
    {"CHEROKEE", nullptr, "chr", nullptr},  // 107
    {"SYRIAC", nullptr, "syr", nullptr},  // 108
    {"LIMBU", nullptr, nullptr, "sit-NP"},  // 109
    {"ORIYA", "or", "ori", nullptr},  // 110
    {"ASSAMESE", "as", "asm", nullptr},  // 111
    {"CORSICAN", "co", "cos", nullptr},  // 112
    {"INTERLINGUE", "ie", "ine", nullptr},  // 113
    {"KAZAKH", "kk", "kaz", nullptr},  // 114
    {"LINGALA", "ln", "lin", nullptr},  // 115
    {"MOLDAVIAN", "mo", "mol", "ro-MD"},  // 116
    {"PASHTO", "ps", "pus", nullptr},  // 117
    {"QUECHUA", "qu", "que", nullptr},  // 118
    {"SHONA", "sn", "sna", nullptr},  // 119
    {"TAJIK", "tg", "tgk", nullptr},  // 120
    {"TATAR", "tt", "tat", nullptr},  // 121
    {"TONGA", "to", "tog", nullptr},  // 122
    {"YORUBA", "yo", "yor", nullptr},  // 123
    {"CREOLES_AND_PIDGINS_ENGLISH_BASED", nullptr, "cpe", nullptr},  // 124
    {"CREOLES_AND_PIDGINS_FRENCH_BASED", nullptr, "cpf", nullptr},  // 125
    {"CREOLES_AND_PIDGINS_PORTUGUESE_BASED", nullptr, "cpp", nullptr},  // 126
    {"CREOLES_AND_PIDGINS_OTHER", nullptr, "crp", nullptr},  // 127
    {"MAORI", "mi", "mao", nullptr},  // 128
    {"WOLOF", "wo", "wol", nullptr},  // 129
    {"ABKHAZIAN", "ab", "abk", nullptr},  // 130
    {"AFAR", "aa", "aar", nullptr},  // 131
    {"AYMARA", "ay", "aym", nullptr},  // 132
    {"BASHKIR", "ba", "bak", nullptr},  // 133
    {"BISLAMA", "bi", "bis", nullptr},  // 134
    {"DZONGKHA", "dz", "dzo", nullptr},  // 135
    {"FIJIAN", "fj", "fij", nullptr},  // 136
    {"GREENLANDIC", "kl", "kal", nullptr},  // 137
    {"HAUSA", "ha", "hau", nullptr},  // 138
    {"HAITIAN_CREOLE", "ht", "hat", nullptr},  // 139
    {"INUPIAK", "ik", "ipk", nullptr},  // 140
    {"INUKTITUT", "iu", "iku", nullptr},  // 141
    {"KASHMIRI", "ks", "kas", nullptr},  // 142
    {"KINYARWANDA", "rw", "kin", nullptr},  // 143
    {"MALAGASY", "mg", "mlg", nullptr},  // 144
    {"NAURU", "na", "nau", nullptr},  // 145
    {"OROMO", "om", "orm", nullptr},  // 146
    {"RUNDI", "rn", "run", nullptr},  // 147
    {"SAMOAN", "sm", "smo", nullptr},  // 148
    {"SANGO", "sg", "sag", nullptr},  // 149
    {"SANSKRIT", "sa", "san", nullptr},  // 150
    {"SISWANT", "ss", "ssw", nullptr},  // 151
    {"TSONGA", "ts", "tso", nullptr},  // 152
    {"TSWANA", "tn", "tsn", nullptr},  // 153
    {"VOLAPUK", "vo", "vol", nullptr},  // 154
    {"ZHUANG", "za", "zha", nullptr},  // 155
    {"KHASI", nullptr, "kha", nullptr},  // 156
    {"SCOTS", nullptr, "sco", nullptr},  // 157
    {"GANDA", "lg", "lug", nullptr},  // 158
    {"MANX", "gv", "glv", nullptr},  // 159
    {"MONTENEGRIN", nullptr, nullptr, "sr-ME"},  // 160
    {"AKAN", "ak", "aka", nullptr},  // 161
    {"IGBO", "ig", "ibo", nullptr},  // 162
    {"MAURITIAN_CREOLE", nullptr, "mfe", nullptr},  // 163
    {"HAWAIIAN", nullptr, "haw", nullptr},  // 164
    {"CEBUANO", nullptr, "ceb", nullptr},  // 165
    {"EWE", "ee", "ewe", nullptr},  // 166
    {"GA", nullptr, "gaa", nullptr},  // 167
    {"HMONG", nullptr, "hmn", nullptr},  // 168
    {"KRIO", nullptr, "kri", nullptr},  // 169
    {"LOZI", nullptr, "loz", nullptr},  // 170
    {"LUBA_LULUA", nullptr, "lua", nullptr},  // 171
    {"LUO_KENYA_AND_TANZANIA", nullptr, "luo", nullptr},  // 172
    {"NEWARI", nullptr, "new", nullptr},  // 173
    {"NYANJA", "ny", "nya", nullptr},  // 174
    {"OSSETIAN", "os", "oss", nullptr},  // 175
    {"PAMPANGA", nullptr, "pam", nullptr},  // 176
    {"PEDI", nullptr, "nso", nullptr},  // 177
    {"RAJASTHANI", nullptr, "raj", nullptr},  // 178
    {"SESELWA_CREOLE_FRENCH", nullptr, "crs", nullptr},  // 179
    {"TUMBUKA", nullptr, "tum", nullptr},  // 180
    {"VENDA", "ve", "ven", nullptr},  // 181
    {"WARAY_PHILIPPINES", nullptr, "war", nullptr},  // 182
    {"XX", nullptr, nullptr, "XX"},  // 183
};

}  // namespace i18n::languages

namespace {

using i18n::languages::kLanguageInfoTable;
using i18n::languages::Language;
using i18n::languages::LanguageInfo;

// The default name and code repeat row 0 by hand, so they must change together with
// default_language().
constexpr char kDefaultLanguageName[] = "ENGLISH";
constexpr char kInvalidLanguageName[] = "invalid_language";
constexpr char kDefaultLanguageCode[] = "en";
// The leading space is part of the returned text. At 22 bytes it exceeds kMaxCodeLength, so
// passing it to LanguageFromCode fails.
constexpr char kInvalidLanguageCode[] = " invalid_language_code";
// LanguageEnumName returns this for every value outside the table, not just for NUM_LANGUAGES.
constexpr char kNumLanguagesName[] = "NUM_LANGUAGES";

// Longest code the code map packs into its 64-bit keys.
constexpr size_t kMaxCodeLength = 8;

// Rows 0..182 hold languages; NUM_LANGUAGES and anything else (negative values too) do
// not.
bool IsInTable(Language language) {
  return language >= 0 && language < i18n::languages::NUM_LANGUAGES;
}

// Does no bounds check; callers must test IsInTable first.
const LanguageInfo& Row(Language language) { return kLanguageInfoTable[language]; }

// Stored codes and queries go through the same folding, so "zh_TW" and "ZH-tw" both become "zh-tw"
// and meet at one key.
char FoldCodeByte(char c) { return c == '_' ? '-' : absl::ascii_tolower(c); }

// Big-endian packing of at most 8 folded bytes: "en" is 0x656E. A NUL byte would make
// "\0en" pack like "en", so callers reject texts that hold one.
uint64_t PackCode(std::string_view code) {
  // An empty code keeps key 0, which no stored code has.
  uint64_t key = 0;
  // The unsigned cast keeps a byte of 0x80 or more from sign-extending into the higher bits of the
  // key. Eight bytes fill the 64 bits; a ninth would push the first one out.
  for (char c : code) key = (key << 8) | static_cast<unsigned char>(FoldCodeByte(c));
  return key;
}

// Must fold case exactly as StringViewCaseEqual does, because the map needs equal keys to have
// equal hashes. "A" and "a" both give 5381 * 33 + 97 = 177670. Long names wrap around, which is
// well defined for unsigned arithmetic.
struct NameHash {
  size_t operator()(std::string_view name) const {
    uint64_t hash = 5381;
    for (char c : name) hash = hash * 33 + static_cast<unsigned char>(absl::ascii_tolower(c));
    return static_cast<size_t>(hash);
  }
};

// Folds letter case only. Unlike in codes, '_' and '-' stay different, so "scots-gaelic" does not
// find SCOTS_GAELIC.
struct StringViewCaseEqual {
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (absl::ascii_tolower(a[i]) != absl::ascii_tolower(b[i])) return false;
    }
    return true;
  }
};

using NameMap = absl::flat_hash_map<std::string_view, Language, NameHash, StringViewCaseEqual>;
using CodeToLanguage = absl::flat_hash_map<uint64_t, Language>;

// Built by the first name lookup, once even under concurrent calls, and never deleted. The keys
// are views of string literals, so they need no copies.
const NameMap& GetNameMap() {
  static const NameMap* const map = [] {
    auto* names = new NameMap();
    for (int i = 0; i < i18n::languages::NUM_LANGUAGES; ++i) {
      const char* name = kLanguageInfoTable[i].name;
      auto [it, inserted] = names->emplace(name, static_cast<Language>(i));
      // On a clash, it->second is the language that already holds the name, which lets the message
      // show both spellings.
      LX_CHECK(inserted) << "The name " << name << " is already defined as "
                         << kLanguageInfoTable[it->second].name;
    }
    // Misspellings seen in configurations, and the enumerators that differ from the
    // table's names. A name already present stays as it is.
    static constexpr struct {
      const char* name;
      Language language;
    } kExtraNames[] = {
        {"HATIAN_CREOLE", i18n::languages::HAITIAN_CREOLE},
        {"QUECHAU", i18n::languages::QUECHUA},
        {"UNKNOWN_LANGUAGE", i18n::languages::UNKNOWN_LANGUAGE},
        {"CHINESE_T", i18n::languages::CHINESE_T},
    };
    for (const auto& extra : kExtraNames) names->emplace(extra.name, extra.language);
    return names;
  }();
  return *map;
}

// Every non-null code column leads to its language, so "iw", "heb" and "he" all find HEBREW. Like
// the name map, it is built once and kept until the process ends.
const CodeToLanguage& GetCodeMap() {
  static const CodeToLanguage* const map = [] {
    auto* codes = new CodeToLanguage();
    auto add = [codes](const char* code, Language language) {
      if (code == nullptr) return;
      // A longer code would lose its leading bytes in PackCode and could take another code's key.
      LX_CHECK(std::string_view(code).size() <= kMaxCodeLength);
      auto [it, inserted] = codes->emplace(PackCode(code), language);
      LX_CHECK(inserted) << "The code " << code << " is already defined";
    };
    // Ends before NUM_LANGUAGES, so the code "XX" of the last table row is not registered.
    for (int i = 0; i < i18n::languages::NUM_LANGUAGES; ++i) {
      const LanguageInfo& row = kLanguageInfoTable[i];
      const auto language = static_cast<Language>(i);
      add(row.code, language);
      add(row.iso_639_2, language);
      add(row.other, language);
    }
    // Extra codes for lookup only; LanguageCode still returns "sit-NP", "ut" and "un" for these
    // languages.
    add("lif", i18n::languages::LIMBU);
    add("mul", i18n::languages::TG_UNKNOWN_LANGUAGE);
    add("und", i18n::languages::UNKNOWN_LANGUAGE);
    return codes;
  }();
  return *map;
}

// Out-of-range languages simply match no member, so the group tests below need no bounds check.
bool IsOneOf(Language language, std::initializer_list<Language> set) {
  for (Language member : set) {
    if (language == member) return true;
  }
  return false;
}

}  // namespace

Language default_language() { return i18n::languages::ENGLISH; }
const char* default_language_name() { return kDefaultLanguageName; }
const char* invalid_language_name() { return kInvalidLanguageName; }
const char* default_language_code() { return kDefaultLanguageCode; }
const char* invalid_language_code() { return kInvalidLanguageCode; }

// Gives the table's spelling, which is mixed case in some rows, such as "Japanese" and "ChineseT".
const char* LanguageName(Language language) {
  return IsInTable(language) ? Row(language).name : kInvalidLanguageName;
}

// Five table names differ from their enumerators and are spelled out in the switch; the others are
// returned as they are. Renaming another row away from its enumerator would need a new case here.
const char* LanguageEnumName(Language language) {
  if (!IsInTable(language)) return kNumLanguagesName;
  switch (language) {
    case i18n::languages::JAPANESE:
      return "JAPANESE";
    case i18n::languages::KOREAN:
      return "KOREAN";
    case i18n::languages::CHINESE:
      return "CHINESE";
    case i18n::languages::UNKNOWN_LANGUAGE:
      return "UNKNOWN_LANGUAGE";
    case i18n::languages::CHINESE_T:
      return "CHINESE_T";
    default:
      return Row(language).name;
  }
}

// Takes the first non-null column: ENGLISH gives "en", CHEROKEE has no two-letter code and gives
// "chr", and CHINESE_T has only "zh-TW".
const char* LanguageCode(Language language) {
  if (!IsInTable(language)) return kInvalidLanguageCode;
  const LanguageInfo& row = Row(language);
  if (row.code != nullptr) return row.code;
  if (row.iso_639_2 != nullptr) return row.iso_639_2;
  if (row.other != nullptr) return row.other;
  // Needed only for a row without codes; rows 0 to 182 each have at least one.
  return kInvalidLanguageCode;
}

// Does not fall back to another column: CHEROKEE gets the invalid code text here, not "chr".
const char* LanguageCodeISO639_1(Language language) {
  if (!IsInTable(language) || Row(language).code == nullptr) return kInvalidLanguageCode;
  return Row(language).code;
}

// SERBO_CROATIAN has "sh" but no entry in this column, so it gets the invalid code text.
const char* LanguageCodeISO639_2(Language language) {
  if (!IsInTable(language) || Row(language).iso_639_2 == nullptr) return kInvalidLanguageCode;
  return Row(language).iso_639_2;
}

// CHINESE would otherwise come out as plain "zh". CHINESE_T, PORTUGUESE_P and PORTUGUESE_B already
// get "zh-TW", "pt-PT" and "pt-BR" from LanguageCode, since they have no other code.
const char* LanguageCodeWithDialects(Language language) {
  if (language == i18n::languages::CHINESE) return "zh-CN";
  return LanguageCode(language);
}

// Writes *out on failure as well. The name "Unknown" is found and also gives UNKNOWN_LANGUAGE, so
// only the return value tells a hit from a miss.
bool LanguageFromName(std::string_view name, Language* out) {
  const NameMap& names = GetNameMap();
  auto it = names.find(name);
  if (it == names.end()) {
    *out = i18n::languages::UNKNOWN_LANGUAGE;
    return false;
  }
  *out = it->second;
  return true;
}

// Sets *out first so that each early return leaves UNKNOWN_LANGUAGE there. Only whole codes match:
// "en-US" is not shortened to "en" and fails.
bool LanguageFromCode(std::string_view code, Language* out) {
  *out = i18n::languages::UNKNOWN_LANGUAGE;
  // Has to come before PackCode, which could give such texts the key of a different code.
  if (code.size() > kMaxCodeLength || code.find('\0') != std::string_view::npos) return false;
  const CodeToLanguage& codes = GetCodeMap();
  auto it = codes.find(PackCode(code));
  if (it == codes.end()) return false;
  *out = it->second;
  return true;
}

// Codes win over names. "GA" is the name of row 167 but also, ignoring case, the code of IRISH, so
// it resolves to IRISH. The name lookup overwrites the UNKNOWN_LANGUAGE left by a failed code
// lookup.
bool LanguageFromCodeOrName(std::string_view text, Language* out) {
  return LanguageFromCode(text, out) || LanguageFromName(text, out);
}

// A registered code for the unknown language, such as "un", gives "Unknown", while an unregistered
// code gives "invalid_language".
const char* LanguageNameFromCode(std::string_view code) {
  Language language;
  if (!LanguageFromCode(code, &language)) return kInvalidLanguageName;
  return LanguageName(language);
}

// Lowercases up to the first separator and uppercases after it: "zh-tw" becomes "zh_TW" and
// "sr-Latn" becomes "sr_LATN". The code is not looked up, so unregistered text is converted too.
// The buffer needs one byte more than the code, 6 for "zh-tw", and must not overlap it, because
// its first byte is cleared before the code is read.
bool LanguageCodeToUnderscoreForm(std::string_view code, char* buffer, int buffer_size) {
  if (buffer_size > 0) buffer[0] = '\0';
  // A short buffer fails instead of truncating. The sign test comes first because a negative size
  // cast to size_t would look huge.
  if (buffer_size <= 0 || code.size() >= static_cast<size_t>(buffer_size)) return false;
  // Stays true once set, so every later part is uppercased: "a-b-c" gives "a_B_C".
  bool after_separator = false;
  size_t i = 0;
  for (char c : code) {
    if (c == '-' || c == '_') {
      after_separator = true;
      c = '_';
    } else {
      c = after_separator ? absl::ascii_toupper(c) : absl::ascii_tolower(c);
    }
    buffer[i++] = c;
  }
  buffer[i] = '\0';
  return true;
}

// Not one of the groups used by IsSameLanguage, so JAPANESE and KOREAN do not count as the same
// language there.
bool IsCJKLanguage(Language language) {
  return IsOneOf(language, {i18n::languages::JAPANESE, i18n::languages::KOREAN,
                            i18n::languages::CHINESE, i18n::languages::CHINESE_T});
}

// This and the next three tests define the groups of IsSameLanguage, so adding a language to one
// of them also makes it the same language as the other members.
bool IsChineseLanguage(Language language) {
  return IsOneOf(language, {i18n::languages::CHINESE, i18n::languages::CHINESE_T});
}

bool IsNorwegianLanguage(Language language) {
  return IsOneOf(language, {i18n::languages::NORWEGIAN, i18n::languages::NORWEGIAN_N});
}

bool IsPortugueseLanguage(Language language) {
  return IsOneOf(language, {i18n::languages::PORTUGUESE, i18n::languages::PORTUGUESE_P,
                            i18n::languages::PORTUGUESE_B});
}

bool IsRomanianLanguage(Language language) {
  return IsOneOf(language, {i18n::languages::ROMANIAN, i18n::languages::MOLDAVIAN});
}

// Members of one group count as the same: PORTUGUESE_P matches PORTUGUESE_B, but CHINESE does not
// match JAPANESE. The range test precedes the equality test, so NUM_LANGUAGES does not even match
// itself.
bool IsSameLanguage(Language a, Language b) {
  if (!IsInTable(a) || !IsInTable(b)) return false;
  if (a == b) return true;
  for (bool (*in_group)(Language) :
       {IsChineseLanguage, IsNorwegianLanguage, IsPortugueseLanguage, IsRomanianLanguage}) {
    // No language is in two of these groups, so the first group that holds a settles the answer.
    if (in_group(a)) return in_group(b);
  }
  return false;
}

// Answers from the language alone, whatever script a text uses. UIGHUR is listed although the
// language-script table also gives it LATIN and CYRILLIC.
bool IsRightToLeftLanguage(Language language) {
  using namespace i18n::languages;  // NOLINT: the list reads better unqualified.
  return IsOneOf(language, {HEBREW, URDU, ARABIC, PERSIAN, YIDDISH, UIGHUR, SINDHI, DHIVEHI,
                            SYRIAC, PASHTO, KASHMIRI});
}

// Includes every language of IsRightToLeftLanguage. UZBEK, AZERBAIJANI, KURDISH and TAJIK have
// ARABIC beside other scripts in the language-script table, but PUNJABI does not, so the list
// cannot be derived from that table.
bool IsMaybeRightToLeftLanguage(Language language) {
  using namespace i18n::languages;  // NOLINT: the list reads better unqualified.
  return IsRightToLeftLanguage(language) ||
         IsOneOf(language, {PUNJABI, UZBEK, AZERBAIJANI, TURKMEN, KYRGYZ, KURDISH, KAZAKH, TAJIK,
                            TATAR, WOLOF, HAUSA});
}
