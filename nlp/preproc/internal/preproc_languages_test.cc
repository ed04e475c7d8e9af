/*
 * Checks the two lookups between languages and scripts against each other and against fixed
 * totals, and then the reading of language lists. The lookups share one table, so walking all
 * scripts in one direction and asking back in the other covers its rows.
 */
#include <set>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/status_matchers.h"
#include "nlp/preproc/internal/preproc_utilities.h"

namespace nlp {
namespace {

using ::i18n::languages::Language;
using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
namespace lang = ::i18n::languages;

TEST(LanguageScriptTest, ScriptsOfALanguage) {
  // ElementsAre depends on order, and a std::set iterates by enum value, so the expected scripts
  // stand in enum order.
  EXPECT_THAT(PreprocUtilities::GetScriptsFromLanguage(lang::JAPANESE),
              ElementsAre(UScript_HIRAGANA, UScript_KATAKANA, UScript_HAN));
  EXPECT_THAT(PreprocUtilities::GetScriptsFromLanguage(lang::ENGLISH), ElementsAre(UScript_LATIN));
  EXPECT_THAT(PreprocUtilities::GetScriptsFromLanguage(lang::AZERBAIJANI),
              ElementsAre(UScript_LATIN, UScript_CYRILLIC, UScript_ARABIC));
  EXPECT_TRUE(PreprocUtilities::GetScriptsFromLanguage(lang::UNKNOWN_LANGUAGE).empty());
}

TEST(LanguageScriptTest, LanguagesOfAScript) {
  const std::set<Language> han = {lang::JAPANESE, lang::KOREAN, lang::CHINESE, lang::CHINESE_T,
                                  lang::ZHUANG};
  EXPECT_EQ(PreprocUtilities::GetLanguagesFromScript(UScript_HAN), han);
  EXPECT_THAT(PreprocUtilities::GetLanguagesFromScript(UScript_LIMBU), ElementsAre(lang::LIMBU));
  EXPECT_TRUE(PreprocUtilities::GetLanguagesFromScript(UScript_COMMON).empty());
}

TEST(LanguageScriptTest, TableHoldsEveryPairOnce) {
  size_t pairs = 0;
  std::set<Language> languages;
  // Walks every script value, so each pair of the table is met once, under its script.
  for (int script = 0; script < UScript_NUM_SCRIPTS; ++script) {
    for (const Language language :
         PreprocUtilities::GetLanguagesFromScript(static_cast<UnicodeScript>(script))) {
      ++pairs;
      languages.insert(language);
      EXPECT_TRUE(PreprocUtilities::GetScriptsFromLanguage(language).contains(
          static_cast<UnicodeScript>(script)));
    }
  }
  // The 19 pairs beyond the 158 languages come from languages with more than one script. Both
  // numbers must follow any change to the table.
  EXPECT_EQ(pairs, 177u);
  EXPECT_EQ(languages.size(), 158u);
}

TEST(LanguagesFromStringTest, Lists) {
  struct Case {
    const char* text;
    std::set<Language> languages;
  };
  const Case cases[] = {
      {"de, en,,fr", {lang::GERMAN, lang::ENGLISH, lang::FRENCH}},
      {"  German ,\tja\n", {lang::GERMAN, lang::JAPANESE}},
      {"", {}},
      {" , ,, ", {}},
  };
  for (const Case& c : cases) {
    std::set<Language> languages;
    EXPECT_THAT(PreprocUtilities::GetLanguagesFromString(c.text, &languages), IsOk()) << c.text;
    EXPECT_EQ(languages, c.languages) << c.text;
  }
  // The set starts with ITALIAN to show that entries already there survive. GERMAN is added before
  // the bad item stops the reading, and "en" after it is never reached.
  std::set<Language> languages = {lang::ITALIAN};
  EXPECT_THAT(PreprocUtilities::GetLanguagesFromString("de, xx-nope ,en", &languages),
              StatusIs(absl::StatusCode::kInvalidArgument, "Unknown language 'xx-nope'"));
  EXPECT_EQ(languages, (std::set<Language>{lang::ITALIAN, lang::GERMAN}));
}

}  // namespace
}  // namespace nlp
