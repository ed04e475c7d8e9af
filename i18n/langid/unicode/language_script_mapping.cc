/*
 * Answers which languages go with which scripts from one sorted pair table, where a row's position
 * doubles as its class id. Queries by language cut a contiguous slice out of the table through
 * start offsets, and queries by script use lists of row positions; both come from an index that is
 * built when first needed. A separate list of code point runs is expanded at compile time into the
 * block-to-script table.
 */
#include "i18n/langid/unicode/language_script_mapping.h"

#include "base/logging.h"
#include "i18n/languages/internal/languages.h"

namespace LangId {

using namespace i18n::languages;  // the table reads best with the bare language names

// Row order carries meaning: JAPANESE holds class ids 8, 9 and 10, and a row inserted above it
// would shift those and every later id. No pair may be repeated, because the class id lookup stops
// at the first match. The row count must equal kNumLanguageScriptPairs: extra rows fail to
// compile, but a short list compiles and leaves zero-filled pairs at the end, out of order.
const std::array<LanguageScriptPair, kNumLanguageScriptPairs> k_language_to_scripts = {{
    {ENGLISH, UScript_LATIN},
    {DANISH, UScript_LATIN},
    {DUTCH, UScript_LATIN},
    {FINNISH, UScript_LATIN},
    {FRENCH, UScript_LATIN},
    {GERMAN, UScript_LATIN},
    {HEBREW, UScript_HEBREW},
    {ITALIAN, UScript_LATIN},
    {JAPANESE, UScript_KATAKANA},
    {JAPANESE, UScript_HIRAGANA},
    {JAPANESE, UScript_HAN},
    {KOREAN, UScript_HANGUL},
    {KOREAN, UScript_HAN},
    {NORWEGIAN, UScript_LATIN},
    {POLISH, UScript_LATIN},
    {PORTUGUESE, UScript_LATIN},
    {RUSSIAN, UScript_CYRILLIC},
    {SPANISH, UScript_LATIN},
    {SWEDISH, UScript_LATIN},
    {CHINESE, UScript_HAN},
    {CZECH, UScript_LATIN},
    {GREEK, UScript_GREEK},
    {ICELANDIC, UScript_LATIN},
    {LATVIAN, UScript_LATIN},
    {LITHUANIAN, UScript_LATIN},
    {ROMANIAN, UScript_LATIN},
    {HUNGARIAN, UScript_LATIN},
    {ESTONIAN, UScript_LATIN},
    {BULGARIAN, UScript_CYRILLIC},
    {CROATIAN, UScript_LATIN},
    {SERBIAN, UScript_LATIN},
    {SERBIAN, UScript_CYRILLIC},
    {IRISH, UScript_LATIN},
    {GALICIAN, UScript_LATIN},
    {TAGALOG, UScript_LATIN},
    {TURKISH, UScript_LATIN},
    {UKRAINIAN, UScript_CYRILLIC},
    {HINDI, UScript_DEVANAGARI},
    {MACEDONIAN, UScript_CYRILLIC},
    {BENGALI, UScript_BENGALI},
    {INDONESIAN, UScript_LATIN},
    {LATIN, UScript_LATIN},
    {MALAY, UScript_LATIN},
    {MALAYALAM, UScript_MALAYALAM},
    {WELSH, UScript_LATIN},
    {NEPALI, UScript_DEVANAGARI},
    {TELUGU, UScript_TELUGU},
    {ALBANIAN, UScript_LATIN},
    {TAMIL, UScript_TAMIL},
    {BELARUSIAN, UScript_CYRILLIC},
    {JAVANESE, UScript_LATIN},
    {OCCITAN, UScript_LATIN},
    {URDU, UScript_ARABIC},
    {BIHARI, UScript_DEVANAGARI},
    {GUJARATI, UScript_GUJARATI},
    {THAI, UScript_THAI},
    {ARABIC, UScript_ARABIC},
    {CATALAN, UScript_LATIN},
    {ESPERANTO, UScript_LATIN},
    {BASQUE, UScript_LATIN},
    {INTERLINGUA, UScript_LATIN},
    {KANNADA, UScript_KANNADA},
    {PUNJABI, UScript_GURMUKHI},
    {SCOTS_GAELIC, UScript_LATIN},
    {SWAHILI, UScript_LATIN},
    {SLOVENIAN, UScript_LATIN},
    {MARATHI, UScript_DEVANAGARI},
    {MALTESE, UScript_LATIN},
    {VIETNAMESE, UScript_LATIN},
    {FRISIAN, UScript_LATIN},
    {SLOVAK, UScript_LATIN},
    {CHINESE_T, UScript_HAN},
    {CHINESE_T, UScript_BOPOMOFO},
    {FAROESE, UScript_LATIN},
    {SUNDANESE, UScript_LATIN},
    {UZBEK, UScript_LATIN},
    {UZBEK, UScript_CYRILLIC},
    {UZBEK, UScript_ARABIC},
    {AMHARIC, UScript_ETHIOPIC},
    {AZERBAIJANI, UScript_LATIN},
    {AZERBAIJANI, UScript_ARABIC},
    {AZERBAIJANI, UScript_CYRILLIC},
    {GEORGIAN, UScript_GEORGIAN},
    {TIGRINYA, UScript_ETHIOPIC},
    {PERSIAN, UScript_ARABIC},
    {BOSNIAN, UScript_LATIN},
    {SINHALESE, UScript_SINHALA},
    {NORWEGIAN_N, UScript_LATIN},
    {PORTUGUESE_P, UScript_LATIN},
    {PORTUGUESE_B, UScript_LATIN},
    {XHOSA, UScript_LATIN},
    {ZULU, UScript_LATIN},
    {GUARANI, UScript_LATIN},
    {SESOTHO, UScript_LATIN},
    {TURKMEN, UScript_LATIN},
    {TURKMEN, UScript_CYRILLIC},
    {KYRGYZ, UScript_CYRILLIC},
    {BRETON, UScript_LATIN},
    {TWI, UScript_LATIN},
    {YIDDISH, UScript_HEBREW},
    {SERBO_CROATIAN, UScript_LATIN},
    {SOMALI, UScript_LATIN},
    {UIGHUR, UScript_LATIN},
    {UIGHUR, UScript_ARABIC},
    {UIGHUR, UScript_CYRILLIC},
    {KURDISH, UScript_LATIN},
    {KURDISH, UScript_ARABIC},
    {KURDISH, UScript_CYRILLIC},
    {MONGOLIAN, UScript_MONGOLIAN},
    {MONGOLIAN, UScript_CYRILLIC},
    {ARMENIAN, UScript_ARMENIAN},
    {LAOTHIAN, UScript_LAO},
    {SINDHI, UScript_ARABIC},
    {RHAETO_ROMANCE, UScript_LATIN},
    {AFRIKAANS, UScript_LATIN},
    {LUXEMBOURGISH, UScript_LATIN},
    {BURMESE, UScript_MYANMAR},
    {KHMER, UScript_KHMER},
    {TIBETAN, UScript_TIBETAN},
    {DHIVEHI, UScript_THAANA},
    {CHEROKEE, UScript_CHEROKEE},
    {SYRIAC, UScript_SYRIAC},
    {LIMBU, UScript_DEVANAGARI},
    {ORIYA, UScript_ORIYA},
    {ASSAMESE, UScript_BENGALI},
    {CORSICAN, UScript_LATIN},
    {INTERLINGUE, UScript_LATIN},
    {KAZAKH, UScript_CYRILLIC},
    {LINGALA, UScript_LATIN},
    {MOLDAVIAN, UScript_LATIN},
    {PASHTO, UScript_ARABIC},
    {QUECHUA, UScript_LATIN},
    {SHONA, UScript_LATIN},
    {TAJIK, UScript_CYRILLIC},
    {TAJIK, UScript_ARABIC},
    {TATAR, UScript_LATIN},
    {TONGA, UScript_LATIN},
    {YORUBA, UScript_LATIN},
    {CREOLES_AND_PIDGINS_ENGLISH_BASED, UScript_LATIN},
    {CREOLES_AND_PIDGINS_FRENCH_BASED, UScript_LATIN},
    {CREOLES_AND_PIDGINS_PORTUGUESE_BASED, UScript_LATIN},
    {CREOLES_AND_PIDGINS_OTHER, UScript_LATIN},
    {MAORI, UScript_LATIN},
    {WOLOF, UScript_LATIN},
    {ABKHAZIAN, UScript_CYRILLIC},
    {AFAR, UScript_LATIN},
    {AYMARA, UScript_LATIN},
    {BASHKIR, UScript_CYRILLIC},
    {BISLAMA, UScript_LATIN},
    {DZONGKHA, UScript_TIBETAN},
    {FIJIAN, UScript_LATIN},
    {GREENLANDIC, UScript_LATIN},
    {HAUSA, UScript_LATIN},
    {HAITIAN_CREOLE, UScript_LATIN},
    {INUPIAK, UScript_LATIN},
    {INUKTITUT, UScript_CANADIAN_ABORIGINAL},
    {KASHMIRI, UScript_ARABIC},
    {KINYARWANDA, UScript_LATIN},
    {MALAGASY, UScript_LATIN},
    {NAURU, UScript_LATIN},
    {OROMO, UScript_LATIN},
    {RUNDI, UScript_LATIN},
    {SAMOAN, UScript_LATIN},
    {SANGO, UScript_LATIN},
    {SANSKRIT, UScript_DEVANAGARI},
    {SISWANT, UScript_LATIN},
    {TSONGA, UScript_LATIN},
    {TSWANA, UScript_LATIN},
    {VOLAPUK, UScript_LATIN},
    {ZHUANG, UScript_HAN},
    {KHASI, UScript_LATIN},
    {SCOTS, UScript_LATIN},
    {GANDA, UScript_LATIN},
    {MANX, UScript_LATIN},
}};

namespace {

struct BlockRun {
  uint32_t first_code_point;  // a multiple of 16; the run ends where the next one starts
  UnicodeScript script;
};

// Starts must rise from row to row, and the first must be 0 so that no block is left at the zero
// fill. A gap inside a script takes two rows: ARABIC stops at 0xFBC0 for one block of COMMON and
// resumes at 0xFBD0.
constexpr BlockRun kBlockRuns[] = {
    {0x0000, UScript_LATIN},
    {0x0250, UScript_COMMON},
    {0x0370, UScript_GREEK},
    {0x0400, UScript_CYRILLIC},
    {0x0530, UScript_ARMENIAN},
    {0x0590, UScript_HEBREW},
    {0x0600, UScript_ARABIC},
    {0x0700, UScript_SYRIAC},
    {0x0750, UScript_ARABIC},
    {0x0780, UScript_THAANA},
    {0x07C0, UScript_NKO},
    {0x0800, UScript_COMMON},
    {0x0900, UScript_DEVANAGARI},
    {0x0980, UScript_BENGALI},
    {0x0A00, UScript_GURMUKHI},
    {0x0A80, UScript_GUJARATI},
    {0x0B00, UScript_ORIYA},
    {0x0B80, UScript_TAMIL},
    {0x0C00, UScript_TELUGU},
    {0x0C80, UScript_KANNADA},
    {0x0D00, UScript_MALAYALAM},
    {0x0D80, UScript_SINHALA},
    {0x0E00, UScript_THAI},
    {0x0E80, UScript_LAO},
    {0x0F00, UScript_TIBETAN},
    {0x1000, UScript_MYANMAR},
    {0x10A0, UScript_GEORGIAN},
    {0x1100, UScript_HANGUL},
    {0x1200, UScript_ETHIOPIC},
    {0x13A0, UScript_CHEROKEE},
    {0x1400, UScript_CANADIAN_ABORIGINAL},
    {0x14E0, UScript_COMMON},
    {0x1680, UScript_OGHAM},
    {0x16A0, UScript_RUNIC},
    {0x1700, UScript_TAGALOG},
    {0x1720, UScript_HANUNOO},
    {0x1740, UScript_BUHID},
    {0x1760, UScript_TAGBANWA},
    {0x1780, UScript_KHMER},
    {0x1800, UScript_MONGOLIAN},
    {0x18B0, UScript_COMMON},
    {0x1900, UScript_LIMBU},
    {0x1950, UScript_TAI_LE},
    {0x1980, UScript_NEW_TAI_LUE},
    {0x19E0, UScript_KHMER},
    {0x1A00, UScript_BUGINESE},
    {0x1A20, UScript_COMMON},
    {0x1B00, UScript_BALINESE},
    {0x1B80, UScript_COMMON},
    {0x1E00, UScript_LATIN},
    {0x1F00, UScript_GREEK},
    {0x2000, UScript_COMMON},
    {0x2800, UScript_BRAILLE},
    {0x2900, UScript_COMMON},
    {0x2C00, UScript_GLAGOLITIC},
    {0x2C60, UScript_LATIN},
    {0x2C80, UScript_COPTIC},
    {0x2D00, UScript_GEORGIAN},
    {0x2D30, UScript_TIFINAGH},
    {0x2D80, UScript_ETHIOPIC},
    {0x2DE0, UScript_COMMON},
    {0x2E80, UScript_HAN},
    {0x2FE0, UScript_COMMON},
    {0x3040, UScript_HIRAGANA},
    {0x30A0, UScript_KATAKANA},
    {0x3100, UScript_BOPOMOFO},
    {0x3130, UScript_HANGUL},
    {0x3190, UScript_HAN},
    {0x31A0, UScript_BOPOMOFO},
    {0x31C0, UScript_HAN},
    {0x31F0, UScript_KATAKANA},
    {0x3200, UScript_COMMON},
    {0x3400, UScript_HAN},
    {0x4DC0, UScript_COMMON},
    {0x4E00, UScript_HAN},
    {0x9FC0, UScript_COMMON},
    {0xA000, UScript_YI},
    {0xA4D0, UScript_COMMON},
    {0xA720, UScript_LATIN},
    {0xA800, UScript_SYLOTI_NAGRI},
    {0xA830, UScript_COMMON},
    {0xA840, UScript_PHAGS_PA},
    {0xA880, UScript_COMMON},
    {0xAC00, UScript_HANGUL},
    {0xD7B0, UScript_COMMON},
    {0xF900, UScript_HAN},
    {0xFB00, UScript_HEBREW},
    {0xFB50, UScript_ARABIC},
    {0xFBC0, UScript_COMMON},
    {0xFBD0, UScript_ARABIC},
    {0xFD40, UScript_COMMON},
    {0xFD50, UScript_ARABIC},
    {0xFDD0, UScript_COMMON},
    {0xFDF0, UScript_ARABIC},
    {0xFE00, UScript_COMMON},
    {0xFE70, UScript_ARABIC},
    {0xFF00, UScript_COMMON},
    {0xFF60, UScript_KATAKANA},
    {0xFFE0, UScript_COMMON},
};

// Expands the runs into one entry per block during compilation. The run at 0x0370 ends at 0x0400
// and therefore fills blocks 55 to 63 with GREEK.
constexpr std::array<uint8_t, kUnicodeToScriptsSize> BuildBlockTable() {
  std::array<uint8_t, kUnicodeToScriptsSize> table{};
  constexpr size_t kRuns = sizeof(kBlockRuns) / sizeof(kBlockRuns[0]);
  for (size_t i = 0; i < kRuns; ++i) {
    // The last run has no successor and ends at 0x10000; divided by 16 that is 4096, exactly the
    // table size.
    const uint32_t end = i + 1 < kRuns ? kBlockRuns[i + 1].first_code_point : 0x10000;
    // A run whose end is not above its start gets no iterations, so a row placed out of order is
    // dropped silently.
    for (uint32_t block = kBlockRuns[i].first_code_point / 16; block < end / 16; ++block) {
      table[block] = static_cast<uint8_t>(kBlockRuns[i].script);
    }
  }
  return table;
}

constexpr int kLanguageCount = NUM_LANGUAGES;

// Both directions of the pair table. The extra element of start closes the last language, so a
// range is always two neighbouring entries. JAPANESE is language 8 with start[8] = 8 and start[9]
// = 11, hence three pairs.
struct Index {
  // The pairs of language L are the class ids [start[L], start[L + 1]).
  std::array<int, kLanguageCount + 1> start{};
  // Indexed by script. Each list is ascending because rows are appended in table order, and it
  // stays empty for a script that no row uses.
  std::array<std::vector<int>, UScript_NUM_SCRIPTS> classids;
};

// Makes one pass over the table, writing start when the language changes and adding every row to
// its script's list. The function-local static is initialized once even when several threads
// arrive together. The object is never deleted, so pointers and references into it stay valid
// until the process ends.
const Index& GetIndex() {
  static const Index* const index = [] {
    auto* built = new Index;
    // Lowest language whose start is not written yet; the entries below it are final.
    int next_unset = 0;
    for (int i = 0; i < kNumLanguageScriptPairs; ++i) {
      const LanguageScriptPair& pair = k_language_to_scripts[i];
      if (i == 0 || pair.language != k_language_to_scripts[i - 1].language) {
        // Languages without pairs get the start of the next language that has some, which makes
        // their range empty. After ESTONIAN (24) comes BULGARIAN (27) at position 28, so
        // start[25], start[26] and start[27] all become 28.
        for (; next_unset <= pair.language; ++next_unset) built->start[next_unset] = i;
        LX_VLOG(3) << "starting pos for " << LanguageName(static_cast<Language>(pair.language))
                   << " : " << built->start[pair.language];
      }
      built->classids[pair.script].push_back(i);
      LX_VLOG(3) << "Adding: script " << UnicodeScriptName(static_cast<UnicodeScript>(pair.script))
                 << ", language " << LanguageName(static_cast<Language>(pair.language));
    }
    // The last row belongs to MANX (159), so entries 160 to 183 become 174. This closes MANX's
    // range and gives the languages after it empty ones.
    for (; next_unset <= kLanguageCount; ++next_unset) {
      built->start[next_unset] = kNumLanguageScriptPairs;
    }
    return built;
  }();
  return *index;
}

// The class ids of the language; empty for a value outside the table.
struct Range {
  int begin = 0;
  int end = 0;
};

Range LanguageRange(Language language) {
  // The upper bound is strict because language + 1 is read below; kLanguageCount itself would
  // reach past the end of start.
  if (language < 0 || language >= kLanguageCount) return {};
  const Index& index = GetIndex();
  return {index.start[language], index.start[language + 1]};
}

// Both bounds are checked before the lookup, since an enum variable can hold a cast value that
// would index classids out of bounds.
const std::vector<int>& CheckedClassids(UnicodeScript script) {
  LX_CHECK(script < UScript_NUM_SCRIPTS) << "Invlid script enum id: " << static_cast<int>(script);
  LX_CHECK(script >= 0) << "Invlid script enum id: " << static_cast<int>(script);
  return GetIndex().classids[script];
}

}  // namespace

// The header's extern declaration gives this definition external linkage, which constexpr alone
// would not. The value is a compile-time constant, so other static initializers can read it
// whatever the initialization order.
constexpr std::array<uint8_t, kUnicodeToScriptsSize> kUnicodeToScripts = BuildBlockTable();

// Copies the scripts from the language's slice of the table: JAPANESE has [8, 11), which gives
// KATAKANA, HIRAGANA, HAN and the result 3.
int ScriptsFromLanguage(Language language, std::vector<UnicodeScript>* scripts) {
  const Range range = LanguageRange(language);
  const int size = range.end - range.begin;
  LX_CHECK(size >= 0);
  if (scripts != nullptr) {
    // Resizing drops what the caller had in the vector; for a language without pairs it ends up
    // empty.
    scripts->resize(size);
    for (int i = 0; i < size; ++i) {
      (*scripts)[i] = static_cast<UnicodeScript>(k_language_to_scripts[range.begin + i].script);
    }
  }
  return size;
}

// Hands out the index's own list, so the result is not null and the caller must not delete it. A
// script without pairs yields an empty list.
const std::vector<int>* ClassidsFromScript(UnicodeScript script) {
  return &CheckedClassids(script);
}

// Maps each class id of the script back to its row's language. Class ids rise and the table is
// sorted by language, so the output is sorted too.
int LanguagesFromScript(UnicodeScript script, std::vector<Language>* languages) {
  const std::vector<int>& classids = CheckedClassids(script);
  if (languages != nullptr) {
    languages->resize(classids.size());
    for (size_t i = 0; i < classids.size(); ++i) {
      (*languages)[i] = static_cast<Language>(k_language_to_scripts[classids[i]].language);
    }
  }
  return static_cast<int>(classids.size());
}

int ScriptAndLanguageClassSize() { return kNumLanguageScriptPairs; }

// Scans only the language's own slice, three rows at most in this table. SERBIAN owns [30, 32), so
// LATIN returns 30 and CYRILLIC 31. The script is only compared, not used as an index, so an
// out-of-range one gives -1.
int ScriptAndLanguageToClassid(UnicodeScript script, Language language) {
  const Range range = LanguageRange(language);
  for (int i = range.begin; i < range.end; ++i) {
    if (k_language_to_scripts[i].script == script) return i;
  }
  return -1;
}

// Reverses ScriptAndLanguageToClassid. Both output pointers must be non-null for an id in range,
// because they are written without a test.
bool ScriptAndLanguageFromClassid(int classid, UnicodeScript* script, Language* language) {
  if (classid < 0 || classid >= kNumLanguageScriptPairs) return false;
  *script = static_cast<UnicodeScript>(k_language_to_scripts[classid].script);
  *language = static_cast<Language>(k_language_to_scripts[classid].language);
  return true;
}

bool IsLanguageScriptCompatible(Language language, UnicodeScript script) {
  // Only the upper bound is enforced here; a negative value passes, gets an empty range and so
  // returns false.
  LX_CHECK(language < i18n::languages::NUM_LANGUAGES)
      << "Invliad language enum :" << static_cast<int>(language);
  return ScriptAndLanguageToClassid(script, language) >= 0;
}

// Compares every script of one language with every script of the other. SERBIAN (LATIN, CYRILLIC)
// and RUSSIAN (CYRILLIC) meet on CYRILLIC. Equal arguments get no shortcut, so AKAN, which has no
// rows, does not match itself.
bool LanguagesBelongToSameScript(Language a, Language b) {
  const Range range_a = LanguageRange(a);
  const Range range_b = LanguageRange(b);
  for (int i = range_a.begin; i < range_a.end; ++i) {
    for (int j = range_b.begin; j < range_b.end; ++j) {
      if (k_language_to_scripts[i].script == k_language_to_scripts[j].script) return true;
    }
  }
  return false;
}

}  // namespace LangId
