/*
 * Checks the script names against ICU, then the language-script table with its queries, and the
 * block table. Sort order and round trips are checked over the whole table, while fixed counts and
 * class ids pin its contents, so adding or moving rows means updating those numbers. Outputs are
 * often preloaded with an unrelated value to show whether a query replaced or kept them.
 */
#include "i18n/langid/unicode/language_script_mapping.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/langid/unicode/unicode_script.h"
#include "unicode/uchar.h"
#include "unicode/uscript.h"

namespace LangId {
namespace {

using i18n::languages::Language;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(UnicodeScriptTest, EveryNameIsTheUnicodeLongNameOfItsScript) {
  for (int i = 0; i < UScript_NUM_SCRIPTS; ++i) {
    const auto script = static_cast<UnicodeScript>(i);
    const std::string name(UnicodeScriptName(script));
    SCOPED_TRACE(name);
    // ICU matches property value names loosely, so finding the name is not enough; the comparison
    // with uscript_getName below pins the exact spelling.
    const int icu = u_getPropertyValueEnum(UCHAR_SCRIPT, name.c_str());
    ASSERT_NE(icu, UCHAR_INVALID_CODE);
    EXPECT_EQ(name, uscript_getName(static_cast<UScriptCode>(icu)));
    // Starts at a value that no iteration uses, so the comparison passes only if the lookup wrote
    // its result.
    UnicodeScript found = UScript_NUM_SCRIPTS;
    ASSERT_TRUE(UnicodeScriptFromName(name, &found));
    EXPECT_EQ(found, script);
  }
  EXPECT_EQ(UnicodeScriptName(UScript_NAG_MUNDARI), "Nag_Mundari");
  EXPECT_EQ(UnicodeScriptName(UScript_NUM_SCRIPTS), "");
  UnicodeScript untouched = UScript_HAN;
  // Name lookup is case-sensitive, and a failed one must leave the output alone.
  EXPECT_FALSE(UnicodeScriptFromName("latin", &untouched));
  EXPECT_FALSE(UnicodeScriptFromName("Katakana_Or_Hiragana", &untouched));
  EXPECT_EQ(untouched, UScript_HAN);
}

TEST(LanguageScriptMappingTest, TableCounts) {
  EXPECT_EQ(ScriptAndLanguageClassSize(), 174);
  int latin = 0;
  for (int i = 0; i < kNumLanguageScriptPairs; ++i) {
    if (i > 0) {
      // Equal neighbours are fine because a language may own several rows; a decrease would break
      // the per-language ranges.
      EXPECT_LE(k_language_to_scripts[i - 1].language, k_language_to_scripts[i].language);
    }
    latin += k_language_to_scripts[i].script == UScript_LATIN;
  }
  EXPECT_EQ(latin, 103);
  // The raw rows and the index must agree, so a row lost while building the script lists would
  // show here.
  EXPECT_EQ(LanguagesFromScript(UScript_LATIN, nullptr), 103);
}

TEST(LanguageScriptMappingTest, ClassidRoundTrip) {
  UnicodeScript script = UScript_COMMON;
  Language language = i18n::languages::UNKNOWN_LANGUAGE;
  ASSERT_TRUE(ScriptAndLanguageFromClassid(173, &script, &language));
  EXPECT_EQ(language, i18n::languages::MANX);
  EXPECT_EQ(script, UScript_LATIN);
  // The first id past the table, a negative one and one far beyond it.
  for (int bad : {174, -1, 1000}) {
    script = UScript_HAN;
    language = i18n::languages::ENGLISH;
    EXPECT_FALSE(ScriptAndLanguageFromClassid(bad, &script, &language)) << bad;
    EXPECT_EQ(script, UScript_HAN);
    EXPECT_EQ(language, i18n::languages::ENGLISH);
  }
  for (int i = 0; i < kNumLanguageScriptPairs; ++i) {
    ASSERT_TRUE(ScriptAndLanguageFromClassid(i, &script, &language));
    // The lookup returns the first matching row, so equality for every id also proves that no pair
    // occurs twice.
    EXPECT_EQ(ScriptAndLanguageToClassid(script, language), i);
  }
}

TEST(LanguageScriptMappingTest, ScriptsFromLanguage) {
  std::vector<UnicodeScript> scripts = {UScript_YI};
  EXPECT_EQ(ScriptsFromLanguage(i18n::languages::JAPANESE, &scripts), 3);
  EXPECT_THAT(scripts, ElementsAre(UScript_KATAKANA, UScript_HIRAGANA, UScript_HAN));
  EXPECT_EQ(ScriptsFromLanguage(i18n::languages::JAPANESE, nullptr), 3);
  // The two unknown languages (25 and 26) lie between languages with pairs, while AKAN (161) comes
  // after the last one; the index fills these two kinds of gap in separate loops.
  for (Language none : {i18n::languages::UNKNOWN_LANGUAGE, i18n::languages::AKAN,
                        i18n::languages::TG_UNKNOWN_LANGUAGE}) {
    scripts = {UScript_YI};
    EXPECT_EQ(ScriptsFromLanguage(none, &scripts), 0);
    EXPECT_THAT(scripts, IsEmpty());
  }
  // Outside the table: no pairs rather than a read past it.
  EXPECT_EQ(ScriptsFromLanguage(i18n::languages::NUM_LANGUAGES, &scripts), 0);
  EXPECT_EQ(ScriptsFromLanguage(static_cast<Language>(-1), &scripts), 0);
}

TEST(LanguageScriptMappingTest, LanguagesFromScript) {
  std::vector<Language> languages;
  EXPECT_EQ(LanguagesFromScript(UScript_HAN, &languages), 5);
  EXPECT_THAT(languages, ElementsAre(i18n::languages::JAPANESE, i18n::languages::KOREAN,
                                     i18n::languages::CHINESE, i18n::languages::CHINESE_T,
                                     i18n::languages::ZHUANG));
  // These are table positions, so a row inserted before any of them changes the expected ids.
  EXPECT_THAT(*ClassidsFromScript(UScript_HAN), ElementsAre(10, 12, 19, 71, 169));
  languages = {i18n::languages::ENGLISH};
  EXPECT_EQ(LanguagesFromScript(UScript_YI, &languages), 0);
  EXPECT_THAT(languages, IsEmpty());
}

TEST(LanguageScriptMappingTest, PairQueries) {
  namespace l = i18n::languages;
  EXPECT_EQ(ScriptAndLanguageToClassid(UScript_HAN, l::JAPANESE), 10);
  EXPECT_EQ(ScriptAndLanguageToClassid(UScript_CYRILLIC, l::SERBIAN), 31);
  EXPECT_EQ(ScriptAndLanguageToClassid(UScript_LATIN, l::JAPANESE), -1);
  // The lookup answers -1 here, whereas IsLanguageScriptCompatible stops the process for the same
  // language value.
  EXPECT_EQ(ScriptAndLanguageToClassid(UScript_LATIN, l::NUM_LANGUAGES), -1);

  EXPECT_TRUE(IsLanguageScriptCompatible(l::UZBEK, UScript_ARABIC));
  EXPECT_FALSE(IsLanguageScriptCompatible(l::ENGLISH, UScript_CYRILLIC));
  EXPECT_FALSE(IsLanguageScriptCompatible(l::UNKNOWN_LANGUAGE, UScript_COMMON));
  EXPECT_FALSE(IsLanguageScriptCompatible(l::UNKNOWN_LANGUAGE, UScript_LATIN));

  // Covers overlap through a first, second or third row, no overlap, a language without rows on
  // either side, and one compared with itself.
  const struct {
    Language a;
    Language b;
    bool same;
  } kCases[] = {
      {l::JAPANESE, l::KOREAN, true},
      {l::SERBIAN, l::RUSSIAN, true},
      {l::HEBREW, l::ARABIC, false},
      {l::ENGLISH, l::UNKNOWN_LANGUAGE, false},
      {l::UNKNOWN_LANGUAGE, l::ENGLISH, false},
      {l::AKAN, l::AKAN, false},
      {l::UZBEK, l::PERSIAN, true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(LanguagesBelongToSameScript(c.a, c.b), c.same) << c.a << " " << c.b;
  }
}

TEST(LanguageScriptMappingDeathTest, ScriptOutsideTheEnumerationStops) {
  // The pattern must follow the spelling of the check's message. The numbers here and below are
  // the end values of the two enumerations, so they change when an enumerator is added.
  EXPECT_DEATH(ClassidsFromScript(UScript_NUM_SCRIPTS), "Invlid script enum id: 163");
  EXPECT_DEATH(IsLanguageScriptCompatible(i18n::languages::NUM_LANGUAGES, UScript_LATIN),
               "Invliad language enum :183");
}

// Mostly run edges: 0x9FBF and 0x9FC0 lie on both sides of one boundary, and 0x0000 and 0xFFFF
// reach the first and last entries. 0xFF61 / 16 truncates to the block starting at 0xFF60.
TEST(UnicodeToScriptsTest, Blocks) {
  const struct {
    int code_point;
    UnicodeScript script;
  } kCases[] = {
      {0x0041, UScript_LATIN},    {0x0250, UScript_COMMON}, {0x4E00, UScript_HAN},
      {0xFF61, UScript_KATAKANA}, {0x07C0, UScript_NKO},    {0x1E00, UScript_LATIN},
      {0x9FBF, UScript_HAN},      {0x9FC0, UScript_COMMON}, {0xAC00, UScript_HANGUL},
      {0xFE70, UScript_ARABIC},   {0xFFFF, UScript_COMMON}, {0x0000, UScript_LATIN},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(kUnicodeToScripts[c.code_point / 16], c.script) << std::hex << c.code_point;
  }
}

}  // namespace
}  // namespace LangId
