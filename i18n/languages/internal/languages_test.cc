/*
 * Checks the language table first, then the functions that read it: names, codes, lookups, the
 * locale form and the group predicates. Tests over the whole range cast each index 0..182 to a
 * Language, while the others run small tables of cases, with a trace that names the failing row.
 * Lookup cases preset the output to a language that none of them expects, so a function that
 * returns without writing its result is caught. The tests change no shared data, so their order
 * does not matter.
 */
#include "i18n/languages/internal/languages.h"

#include <set>
#include <string>
#include <string_view>

#include "absl/strings/ascii.h"
#include "absl/strings/str_replace.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using i18n::languages::kLanguageInfoTable;
using i18n::languages::kLanguageInfoTableSize;
using i18n::languages::Language;
using i18n::languages::Language_IsValid;
using i18n::languages::Language_Name;
using i18n::languages::Language_Parse;
using namespace i18n::languages;  // enumerators

// NUM_LANGUAGES (183) is the case easiest to miss: it is a real enumerator with a real table row,
// yet the functions must refuse it. The value -1 catches a range check that tests only the upper
// bound.
constexpr Language kOutOfRange[] = {NUM_LANGUAGES, static_cast<Language>(500),
                                    static_cast<Language>(-1)};

// Guards the properties the lookups depend on. A row added to the table must keep names and codes
// unique after folding, and changes the counts at the end.
TEST(LanguageTableTest, ShapeAndInvariants) {
  // This must stop the test on failure, because the lines below index the table up to
  // NUM_LANGUAGES.
  ASSERT_EQ(kLanguageInfoTableSize, 184);
  EXPECT_STREQ(kLanguageInfoTable[NUM_LANGUAGES].name, "XX");
  EXPECT_EQ(kLanguageInfoTable[NUM_LANGUAGES].code, nullptr);
  EXPECT_EQ(kLanguageInfoTable[NUM_LANGUAGES].iso_639_2, nullptr);
  EXPECT_STREQ(kLanguageInfoTable[NUM_LANGUAGES].other, "XX");

  std::set<std::string> names;
  std::set<std::string> codes;
  int code_count = 0;
  int two_letter = 0, three_letter = 0, other = 0;
  for (int i = 0; i < NUM_LANGUAGES; ++i) {
    SCOPED_TRACE(i);
    const auto& row = kLanguageInfoTable[i];
    ASSERT_NE(row.name, nullptr);
    // LanguageCode takes the first column present, so a row with all three empty would have no
    // code to return.
    EXPECT_TRUE(row.code != nullptr || row.iso_639_2 != nullptr || row.other != nullptr);
    // Names are compared in lower case because LanguageFromName ignores case: two rows differing
    // only in case would compete for one key.
    EXPECT_TRUE(names.insert(absl::AsciiStrToLower(row.name)).second) << row.name;
    for (const char* code : {row.code, row.iso_639_2, row.other}) {
      if (code == nullptr) continue;
      ++code_count;
      // LanguageFromCode rejects texts over 8 bytes at once, so a longer code in the table could
      // never be found.
      EXPECT_LE(std::string_view(code).size(), 8u);
      // Folds as the code lookup does, so "zh-TW" and "zh_TW" both become "zh-tw" and would count
      // as duplicates.
      std::string folded = absl::StrReplaceAll(absl::AsciiStrToLower(code), {{"_", "-"}});
      // One set serves all three columns and all rows, so a code may not recur even within its own
      // row.
      EXPECT_TRUE(codes.insert(folded).second) << code;
    }
    // Each comparison adds 0 or 1, giving the number of rows that fill the column.
    two_letter += row.code != nullptr;
    three_letter += row.iso_639_2 != nullptr;
    other += row.other != nullptr;
  }
  EXPECT_EQ(names.size(), 183u);
  // The total is the sum of the three column counts below: 152 + 175 + 16 = 343. Filling one more
  // column of a row changes one of them and this total.
  EXPECT_EQ(code_count, 343);  // Plus "lif", "mul" and "und": 346 keys in the code map.
  EXPECT_EQ(two_letter, 152);
  EXPECT_EQ(three_letter, 175);
  EXPECT_EQ(other, 16);
}

// Favours irregular rows: empty columns, names that are not the enumerator, and rows whose only
// code is in the last column, such as CHINESE_T with "zh-TW".
TEST(LanguageTableTest, RowsSpotChecked) {
  struct Case {
    Language language;
    const char* name;
    const char* code;
    const char* iso;
    const char* other;
  } cases[] = {
      {ENGLISH, "ENGLISH", "en", "eng", nullptr},
      {HEBREW, "HEBREW", "iw", "heb", "he"},
      {JAPANESE, "Japanese", "ja", "jpn", nullptr},
      {CHINESE, "Chinese", "zh", "chi", "zh-CN"},
      {TG_UNKNOWN_LANGUAGE, "TG_UNKNOWN_LANGUAGE", nullptr, nullptr, "ut"},
      {UNKNOWN_LANGUAGE, "Unknown", nullptr, nullptr, "un"},
      {CROATIAN, "CROATIAN", "hr", "scr", nullptr},
      {CHINESE_T, "ChineseT", nullptr, nullptr, "zh-TW"},
      {SERBO_CROATIAN, "SERBO_CROATIAN", "sh", nullptr, "sr-Latn"},
      {LIMBU, "LIMBU", nullptr, nullptr, "sit-NP"},
      {MOLDAVIAN, "MOLDAVIAN", "mo", "mol", "ro-MD"},
      {CREOLES_AND_PIDGINS_OTHER, "CREOLES_AND_PIDGINS_OTHER", nullptr, "crp", nullptr},
      {MONTENEGRIN, "MONTENEGRIN", nullptr, nullptr, "sr-ME"},
      {WARAY_PHILIPPINES, "WARAY_PHILIPPINES", nullptr, "war", nullptr},
  };
  // Compares columns that may be null. If either side is null, the pointers are compared, which is
  // true only when both are null; a string_view must not be built from a null pointer. Otherwise
  // the texts are compared, not the addresses.
  auto eq = [](const char* a, const char* b) {
    return (a == nullptr || b == nullptr) ? a == b : std::string_view(a) == b;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto& row = kLanguageInfoTable[c.language];
    EXPECT_STREQ(row.name, c.name);
    EXPECT_TRUE(eq(row.code, c.code));
    EXPECT_TRUE(eq(row.iso_639_2, c.iso));
    EXPECT_TRUE(eq(row.other, c.other));
  }
}

// Proves that what the output functions return is accepted by the matching lookup and leads back
// to the same value. This holds only while codes and names are unique: CHINESE_T yields "zh-TW",
// which must not find CHINESE.
TEST(LanguageTableTest, RoundTripsOverEveryRow) {
  for (int i = 0; i < NUM_LANGUAGES; ++i) {
    SCOPED_TRACE(i);
    const auto language = static_cast<Language>(i);
    Language found = ENGLISH;
    EXPECT_TRUE(LanguageFromCode(LanguageCode(language), &found));
    EXPECT_EQ(found, language);
    EXPECT_TRUE(LanguageFromName(LanguageName(language), &found));
    EXPECT_EQ(found, language);
    EXPECT_EQ(Language_Name(language), LanguageEnumName(language));
    Language parsed = ENGLISH;
    // Parsing needs the enumerator's name. The table name would fail for rows such as JAPANESE,
    // whose table name is "Japanese".
    EXPECT_TRUE(Language_Parse(LanguageEnumName(language), &parsed));
    EXPECT_EQ(parsed, language);
  }
}

TEST(LanguageEnumTest, GeneratedFunctions) {
  EXPECT_TRUE(Language_IsValid(0));
  // The generated functions accept 183, since NUM_LANGUAGES is an enumerator, while the table
  // functions treat it as out of range. Language_IsValid is therefore no substitute for their
  // range check.
  EXPECT_TRUE(Language_IsValid(183));
  EXPECT_FALSE(Language_IsValid(184));
  EXPECT_FALSE(Language_IsValid(-1));
  EXPECT_EQ(Language_Name(NUM_LANGUAGES), "NUM_LANGUAGES");
  EXPECT_EQ(Language_Name(static_cast<Language>(184)), "");
  EXPECT_EQ(Language_Name(static_cast<Language>(-5)), "");

  Language out = KOREAN;
  // Unlike LanguageFromName, this parser is case-sensitive and leaves the output alone on failure
  // instead of setting UNKNOWN_LANGUAGE.
  EXPECT_FALSE(Language_Parse("Japanese", &out));
  EXPECT_EQ(out, KOREAN);  // untouched
  EXPECT_FALSE(Language_Parse("japanese", &out));
  EXPECT_TRUE(Language_Parse("JAPANESE", &out));
  EXPECT_EQ(out, JAPANESE);
  EXPECT_TRUE(Language_Parse("NUM_LANGUAGES", &out));
  EXPECT_EQ(out, NUM_LANGUAGES);

  // The numbers are pinned because they index the table, and the right-to-left test below lists
  // languages by number. An enumerator inserted in the middle would shift both.
  EXPECT_EQ(ENGLISH, 0);
  EXPECT_EQ(TG_UNKNOWN_LANGUAGE, 25);
  EXPECT_EQ(UNKNOWN_LANGUAGE, 26);
  EXPECT_EQ(CHINESE_T, 69);
  EXPECT_EQ(WARAY_PHILIPPINES, 182);
  EXPECT_EQ(NUM_LANGUAGES, 183);
}

// Shows that the two name functions are not interchangeable. GERMAN is the contrasting row, where
// both names agree.
TEST(LanguageNamesTest, EnumNamesDifferFromTableNamesForSixValues) {
  struct Case {
    Language language;
    const char* table_name;
    const char* enum_name;
  } cases[] = {
      {JAPANESE, "Japanese", "JAPANESE"},   {KOREAN, "Korean", "KOREAN"},
      {CHINESE, "Chinese", "CHINESE"},      {UNKNOWN_LANGUAGE, "Unknown", "UNKNOWN_LANGUAGE"},
      {CHINESE_T, "ChineseT", "CHINESE_T"}, {GERMAN, "GERMAN", "GERMAN"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(LanguageName(c.language), c.table_name);
    EXPECT_STREQ(LanguageEnumName(c.language), c.enum_name);
  }
}

// The rows cover each step of the fallback: SERBO_CROATIAN gives "sh" although it also has
// "sr-Latn", CHEROKEE has no two-letter code and gives "chr", and LIMBU has only "sit-NP".
TEST(LanguageCodesTest, OutputCodes) {
  struct Case {
    Language language;
    const char* code;
  } cases[] = {
      {HEBREW, "iw"},
      {JAVANESE, "jw"},
      {TAGALOG, "tl"},
      {CHINESE, "zh"},
      {CHINESE_T, "zh-TW"},
      {PORTUGUESE_P, "pt-PT"},
      {PORTUGUESE_B, "pt-BR"},
      {CHEROKEE, "chr"},
      {WARAY_PHILIPPINES, "war"},
      {TG_UNKNOWN_LANGUAGE, "ut"},
      {UNKNOWN_LANGUAGE, "un"},
      {LIMBU, "sit-NP"},
      {MONTENEGRIN, "sr-ME"},
      {SERBO_CROATIAN, "sh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_STREQ(LanguageCode(c.language), c.code);
  }
  // The single-column functions do not fall back: CHEROKEE has "chr" but gets the invalid text
  // here. The leading space is part of that text.
  EXPECT_STREQ(LanguageCodeISO639_1(CHEROKEE), " invalid_language_code");
  EXPECT_STREQ(LanguageCodeISO639_1(HEBREW), "iw");
  EXPECT_STREQ(LanguageCodeISO639_2(HEBREW), "heb");
  EXPECT_STREQ(LanguageCodeISO639_2(SERBO_CROATIAN), " invalid_language_code");
  EXPECT_STREQ(LanguageCodeWithDialects(CHINESE), "zh-CN");
  EXPECT_STREQ(LanguageCodeWithDialects(CHINESE_T), "zh-TW");
  EXPECT_STREQ(LanguageCodeWithDialects(HEBREW), "iw");
}

// The invalid name must not be a findable language name; the lookup tests below check that it is
// refused.
TEST(LanguageCodesTest, Defaults) {
  EXPECT_EQ(default_language(), ENGLISH);
  EXPECT_STREQ(default_language_name(), "ENGLISH");
  EXPECT_STREQ(invalid_language_name(), "invalid_language");
  EXPECT_STREQ(default_language_code(), "en");
  EXPECT_STREQ(invalid_language_code(), " invalid_language_code");
}

TEST(LanguageCodesTest, OutOfRangeValuesGetInvalidTexts) {
  for (Language language : kOutOfRange) {
    SCOPED_TRACE(static_cast<int>(language));
    EXPECT_STREQ(LanguageName(language), "invalid_language");
    EXPECT_STREQ(LanguageEnumName(language), "NUM_LANGUAGES");
    EXPECT_STREQ(LanguageCode(language), " invalid_language_code");
    EXPECT_STREQ(LanguageCodeISO639_1(language), " invalid_language_code");
    EXPECT_STREQ(LanguageCodeISO639_2(language), " invalid_language_code");
    EXPECT_STREQ(LanguageCodeWithDialects(language), " invalid_language_code");
    EXPECT_FALSE(IsCJKLanguage(language));
    EXPECT_FALSE(IsRightToLeftLanguage(language));
    EXPECT_FALSE(IsMaybeRightToLeftLanguage(language));
    // Even a value compared with itself is not the same language when out of range, so the range
    // check has to come before the equality test.
    EXPECT_FALSE(IsSameLanguage(language, language));
    EXPECT_FALSE(IsSameLanguage(language, ENGLISH));
  }
}

// Codes from any column reach the same value, as "iw", "heb" and "he" do for HEBREW. "zh-Hant" has
// 7 bytes, so it passes the length limit and fails only for want of a key. "en " fails because
// blanks are not trimmed, and "XX" because the sentinel row is not searchable.
TEST(LanguageLookupTest, FromCode) {
  struct Case {
    const char* code;
    bool found;
    Language language;
  } cases[] = {
      {"he", true, HEBREW},
      {"iw", true, HEBREW},
      {"heb", true, HEBREW},
      {"fil", true, TAGALOG},
      {"tl", true, TAGALOG},
      {"tgl", true, TAGALOG},
      {"jv", true, JAVANESE},
      {"jw", true, JAVANESE},
      {"jav", true, JAVANESE},
      {"nb", true, NORWEGIAN},
      {"no", true, NORWEGIAN},
      {"nor", true, NORWEGIAN},
      {"in", true, INDONESIAN},
      {"id", true, INDONESIAN},
      {"ind", true, INDONESIAN},
      {"zh", true, CHINESE},
      {"chi", true, CHINESE},
      {"zh-CN", true, CHINESE},
      {"zh_cn", true, CHINESE},
      {"zh-TW", true, CHINESE_T},
      {"zh_TW", true, CHINESE_T},
      {"ZH-TW", true, CHINESE_T},
      {"ZH_TW", true, CHINESE_T},
      {"pt-BR", true, PORTUGUESE_B},
      {"pt_BR", true, PORTUGUESE_B},
      {"pt", true, PORTUGUESE},
      {"sr-Latn", true, SERBO_CROATIAN},
      {"sr-ME", true, MONTENEGRIN},
      {"ro-MD", true, MOLDAVIAN},
      {"sit-NP", true, LIMBU},
      {"lif", true, LIMBU},
      {"ut", true, TG_UNKNOWN_LANGUAGE},
      {"mul", true, TG_UNKNOWN_LANGUAGE},
      {"un", true, UNKNOWN_LANGUAGE},
      {"und", true, UNKNOWN_LANGUAGE},
      {"EN", true, ENGLISH},
      {"zh-Hant-TW", false, UNKNOWN_LANGUAGE},  // longer than 8 bytes
      {"zh-Hant", false, UNKNOWN_LANGUAGE},
      {"XX", false, UNKNOWN_LANGUAGE},
      {"", false, UNKNOWN_LANGUAGE},
      {"en ", false, UNKNOWN_LANGUAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Language out = KOREAN;
    EXPECT_EQ(LanguageFromCode(c.code, &out), c.found);
    EXPECT_EQ(out, c.language);
  }
}

TEST(LanguageLookupTest, CodeWithNulByteIsNotFound) {
  // Packing ignores leading zero bytes, so "\0en" must not be read as "en".
  Language out = KOREAN;
  // The explicit length is needed: built from the bare literal, the view would end at the first
  // NUL and be empty.
  EXPECT_FALSE(LanguageFromCode(std::string_view("\0en", 3), &out));
  EXPECT_EQ(out, UNKNOWN_LANGUAGE);
  // A trailing NUL counts as part of the text too, so these three bytes are not "en".
  EXPECT_FALSE(LanguageFromCode(std::string_view("en\0", 3), &out));
}

// "ChineseT" and "CHINESE_T" differ by an underscore, not just by case, so both spellings need
// their own key. Blanks are not trimmed here either.
TEST(LanguageLookupTest, FromName) {
  struct Case {
    const char* name;
    bool found;
    Language language;
  } cases[] = {
      {"english", true, ENGLISH},
      {"English", true, ENGLISH},
      {"ENGLISH", true, ENGLISH},
      {"japanese", true, JAPANESE},
      {"chinese_t", true, CHINESE_T},
      {"ChineseT", true, CHINESE_T},
      {"CHINESE_T", true, CHINESE_T},
      {"Unknown", true, UNKNOWN_LANGUAGE},
      {"UNKNOWN_LANGUAGE", true, UNKNOWN_LANGUAGE},
      {"TG_UNKNOWN_LANGUAGE", true, TG_UNKNOWN_LANGUAGE},
      {"HATIAN_CREOLE", true, HAITIAN_CREOLE},
      {"hatian_Creole", true, HAITIAN_CREOLE},
      {"QUECHAU", true, QUECHUA},
      {"English ", false, UNKNOWN_LANGUAGE},
      {"", false, UNKNOWN_LANGUAGE},
      {"invalid_language", false, UNKNOWN_LANGUAGE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Language out = KOREAN;
    EXPECT_EQ(LanguageFromName(c.name, &out), c.found);
    EXPECT_EQ(out, c.language);
  }
}

TEST(LanguageLookupTest, FromCodeOrName) {
  Language out = KOREAN;
  EXPECT_TRUE(LanguageFromCodeOrName("German", &out));
  EXPECT_EQ(out, GERMAN);
  // Reset so that the GERMAN left by the previous lookup cannot satisfy the next check.
  out = KOREAN;
  EXPECT_TRUE(LanguageFromCodeOrName("de", &out));
  EXPECT_EQ(out, GERMAN);
  // At 16 bytes this text is too long for a code, so the result rests on the name lookup.
  EXPECT_FALSE(LanguageFromCodeOrName("invalid_language", &out));
  EXPECT_EQ(out, UNKNOWN_LANGUAGE);

  EXPECT_STREQ(LanguageNameFromCode("iw"), "HEBREW");
  EXPECT_STREQ(LanguageNameFromCode("zh-TW"), "ChineseT");
  EXPECT_STREQ(LanguageNameFromCode("xx"), "invalid_language");
}

// "pt-BR" needs 5 bytes plus the NUL, so size 6 succeeds and size 5 fails with an empty string. In
// "Zh_hant-tw" the later "-" also becomes "_", and "x.y" stays lower case because a dot is no
// separator.
TEST(LanguageCodeToUnderscoreFormTest, Cases) {
  struct Case {
    const char* code;
    int buffer_size;
    bool ok;
    const char* result;
  } cases[] = {
      {"zh-TW", 16, true, "zh_TW"}, {"pt-BR", 6, true, "pt_BR"},
      {"pt-BR", 5, false, ""},      {"sr-Latn", 16, true, "sr_LATN"},
      {"EN", 16, true, "en"},       {"Zh_hant-tw", 16, true, "zh_HANT_TW"},
      {"", 1, true, ""},            {"x.y", 16, true, "x.y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    char buffer[16];
    // The filler keeps an unwritten buffer from passing for an empty result.
    std::fill(std::begin(buffer), std::end(buffer), 'Q');
    EXPECT_EQ(LanguageCodeToUnderscoreForm(c.code, buffer, c.buffer_size), c.ok);
    EXPECT_STREQ(buffer, c.result);
  }
  char untouched = 'Q';
  // Even an empty code needs one byte for its NUL, so size 0 fails and nothing may be written.
  EXPECT_FALSE(LanguageCodeToUnderscoreForm("", &untouched, 0));
  EXPECT_EQ(untouched, 'Q');
}

TEST(LanguagePredicatesTest, Groups) {
  EXPECT_TRUE(IsCJKLanguage(JAPANESE));
  EXPECT_TRUE(IsCJKLanguage(KOREAN));
  EXPECT_TRUE(IsCJKLanguage(CHINESE));
  EXPECT_TRUE(IsCJKLanguage(CHINESE_T));
  EXPECT_FALSE(IsCJKLanguage(VIETNAMESE));
  EXPECT_TRUE(IsChineseLanguage(CHINESE_T));
  EXPECT_FALSE(IsChineseLanguage(JAPANESE));
  EXPECT_TRUE(IsNorwegianLanguage(NORWEGIAN_N));
  EXPECT_FALSE(IsNorwegianLanguage(DANISH));
  EXPECT_TRUE(IsPortugueseLanguage(PORTUGUESE_B));
  EXPECT_TRUE(IsRomanianLanguage(MOLDAVIAN));

  EXPECT_TRUE(IsSameLanguage(PORTUGUESE_B, PORTUGUESE_P));
  EXPECT_TRUE(IsSameLanguage(ROMANIAN, MOLDAVIAN));
  EXPECT_TRUE(IsSameLanguage(NORWEGIAN, NORWEGIAN_N));
  EXPECT_TRUE(IsSameLanguage(CHINESE_T, CHINESE));
  EXPECT_TRUE(IsSameLanguage(GERMAN, GERMAN));
  // Sharing the CJK group does not make two languages the same; only the variant groups do.
  EXPECT_FALSE(IsSameLanguage(CHINESE, JAPANESE));
  EXPECT_FALSE(IsSameLanguage(PORTUGUESE, SPANISH));
}

TEST(LanguagePredicatesTest, RightToLeft) {
  // The numbers are Language values. The two sets must stay disjoint, because the check below adds
  // their counts.
  const std::set<int> rtl = {6, 50, 54, 77, 91, 94, 99, 106, 108, 117, 142};
  const std::set<int> maybe = {60, 72, 74, 87, 88, 95, 114, 120, 121, 129, 138};
  for (int i = 0; i < NUM_LANGUAGES; ++i) {
    SCOPED_TRACE(i);
    const auto language = static_cast<Language>(i);
    EXPECT_EQ(IsRightToLeftLanguage(language), rtl.count(i) == 1);
    // The sum is compared with 1: 6 gives 1 + 0, 60 gives 0 + 1, and 0 gives 0 + 0, which expects
    // false.
    EXPECT_EQ(IsMaybeRightToLeftLanguage(language), rtl.count(i) + maybe.count(i) == 1);
  }
}

}  // namespace
