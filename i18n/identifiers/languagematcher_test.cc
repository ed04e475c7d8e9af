/*
 * Tests parsing and editing of language lists, best-match queries, builder settings and use from
 * several threads. Codes come from the real converter and matches from ICU itself, so the expected
 * values also rely on ICU's matching data. Parsed sends text through the strict parser and prints
 * the list back, which lets the parsing cases compare plain strings.
 */
#include "i18n/identifiers/languagematcher.h"

#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/identifiers/languagecodeconverter.h"

namespace i18n_identifiers {
namespace {

LanguageCode Code(std::string_view text) {
  return LanguageCodeConverter::GetSingleton()->FromOther(text);
}

std::string Parsed(std::string_view text) {
  LanguagePriorityList list;
  list.AddLangListString(text);
  return list.ToString();
}

TEST(LanguagePriorityListTest, ParsesHeaderStyleLists) {
  // Weights 0 and 1.5 lie outside the accepted interval, so those items add nothing. In "en, de,
  // en;q=0.2" the second en removes the first and lands behind de with the new weight.
  const struct {
    const char* text;
    const char* list;
  } cases[] = {
      {"de-CH, de;q=0.8, en;q=0.5", "de-CH, de;q=0.8, en;q=0.5"},
      {"English, french;q=0.3", "en, fr;q=0.3"},
      {"Deutsch,ITALIAN", "de, it"},
      {"en;q=0, fr", "fr"},
      {"en;q=1.5", ""},
      {"en, de, en;q=0.2", "de, en;q=0.2"},
      {"xx, und", "und"},
      {" , ,", ""},
      {"en;q=abc", ""},
      {"  zh_hant ; q = 0.25 ", "zh-Hant;q=0.25"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // Names the input in a failure message, since the cases share one EXPECT line.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Parsed(c.text), c.list);
  }
  // Lenient conversion keeps the usable part of a malformed tag: "en-a" becomes en, and its weight
  // of 0.5 is kept.
  LanguagePriorityList lenient;
  lenient.AddLangListStringGeneral("en-a;q=0.5", /*strict=*/false);
  EXPECT_EQ(lenient.ToString(), "en;q=0.5");
}

TEST(LanguagePriorityListTest, Editing) {
  LanguagePriorityList list;
  list.AddLang(Code("en"));
  list.AddLangAndWeight(Code("fr"), 0.5);
  // The en added first is moved behind de, while fr is not in the set and keeps its place and
  // weight.
  list.AddLangSet({Code("de"), Code("en")});
  EXPECT_EQ(list.ToString(), "fr;q=0.5, de, en");
  // A weight of 2 is out of range, so the call just removes de.
  list.AddLangAndWeight(Code("de"), 2);
  EXPECT_EQ(list.ToString(), "fr;q=0.5, en");
  LanguagePriorityList other;
  other.AddLangPriorityList(list);
  EXPECT_EQ(other.GetList(), list.GetList());
  EXPECT_EQ(other.GetList()[0], (LanguageWeightPair{Code("fr"), 0.5}));
  // A set adds as its codes one by one would: a code listed before or repeated in the set
  // keeps the place of its last coming, at weight 1.
  LanguagePriorityList one_by_one = list;
  // Covers three cases at once: en is already listed, it appears twice, and fr is listed with
  // weight 0.5 and must go back to 1.
  const std::vector<LanguageCode> set = {Code("en"), Code("it"), Code("fr"), Code("it")};
  for (const LanguageCode& code : set) one_by_one.AddLang(LanguageCode(code));
  list.AddLangSet(set);
  EXPECT_EQ(list.ToString(), "en, fr, it");
  EXPECT_EQ(list.GetList(), one_by_one.GetList());
  list.AddLangAndWeight(Code("de"), 0.25);
  // An empty set must leave the list as it is, including the weight of de.
  list.AddLangSet({});
  EXPECT_EQ(list.ToString(), "en, fr, it, de;q=0.25");
}

TEST(LanguageMatcherTest, MatchesAgainstSupportedLanguages) {
  LanguagePriorityList supported;
  // The codes have equal weight, so und stays first and becomes the default.
  supported.AddLangSet({Code("und"), Code("en"), Code("fr")});
  const LanguageMatcher matcher(supported);
  EXPECT_EQ(matcher.GetBestMatchForLang(Code("en-US")), Code("en"));
  EXPECT_EQ(matcher.GetBestMatchForLang(Code("fr-CA")), Code("fr"));
  EXPECT_EQ(matcher.GetBestMatchForLang(Code("ja")), Code("und"));
  // The und returned above is the default and not a match, which is why the index is -1 and not 0.
  EXPECT_EQ(matcher.GetBestSupportedIndexForLang(Code("ja")), -1);
  EXPECT_EQ(matcher.GetBestSupportedIndexForLang(Code("en-GB")), 1);
  // By weight the order is ja, en, fr; ja matches nothing, so en is chosen although fr comes
  // earlier in the text.
  EXPECT_EQ(matcher.GetBestMatchForLangListString("ja, fr;q=0.4, en;q=0.9"), Code("en"));
  EXPECT_EQ(matcher.GetBestMatchForLangListString("xx"), Code("und"));
  EXPECT_TRUE(matcher.IsMatch(Code("en-US"), Code("en")));
  EXPECT_FALSE(matcher.IsMatch(Code("ja"), Code("en")));
}

TEST(LanguageMatcherTest, BuilderSettings) {
  LanguageMatcher::Builder builder;
  builder.AddSupportedLanguage(Code("en")).AddSupportedLanguage(Code("de"));
  EXPECT_EQ(builder.ToDebugString(), "LanguageMatcher::Builder(supported=[en, de])");
  builder.SetDefaultLanguage(Code("de")).SetDirection(1);
  EXPECT_EQ(builder.ToDebugString(),
            "LanguageMatcher::Builder(supported=[en, de] default=de only-two-way)");
  EXPECT_EQ(LanguageMatcher(builder).GetBestMatchForLang(Code("ja")), Code("de"));

  // The builder still holds de as its default, so this shows that turning defaults off overrides
  // it, while real matches go on working.
  builder.SetUseDefault(false);
  const LanguageMatcher no_default(builder);
  EXPECT_EQ(no_default.GetBestMatchForLang(Code("ja")), std::nullopt);
  EXPECT_EQ(no_default.GetBestMatchForLang(Code("en-AU")), Code("en"));

  LanguagePriorityList weighted;
  weighted.AddLangAndWeight(Code("fr"), 0.5);
  weighted.AddLangAndWeight(Code("en"), 1);
  weighted.AddLangAndWeight(Code("it"), 0.5);
  LanguageMatcher::Builder from_list;
  from_list.SetSupportedLanguagesFromPriorityList(weighted);
  EXPECT_EQ(from_list.ToDebugString(), "LanguageMatcher::Builder(supported=[en, fr, it])");
}

TEST(LanguageMatcherTest, MatchScores) {
  EXPECT_EQ(LanguageMatcher::Match(Code("de"), Code("de")), 1.0);
  // Only bounds and order are checked for codes that differ, since the exact scores depend on
  // ICU's data.
  EXPECT_LT(LanguageMatcher::Match(Code("en-US"), Code("en-GB")), 1.0);
  EXPECT_GT(LanguageMatcher::Match(Code("en-US"), Code("en-GB")),
            LanguageMatcher::Match(Code("en"), Code("ja")));
}

TEST(LanguageMatcherTest, ConcurrentQueries) {
  LanguagePriorityList supported;
  supported.AddLangSet({Code("und"), Code("en"), Code("fr"), Code("zh-Hant")});
  const LanguageMatcher matcher(supported);
  std::vector<std::thread> threads;
  // Eight threads run 50 rounds of two queries, 800 in all, on one const matcher without a lock.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&matcher] {
      for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(matcher.GetBestMatchForLang(Code("zh-TW")), Code("zh-Hant"));
        EXPECT_EQ(matcher.GetBestMatchForLang(Code("en-CA")), Code("en"));
      }
    });
  }
  // The threads hold a reference to matcher, so they must end before it goes out of scope.
  for (std::thread& thread : threads) thread.join();
}

}  // namespace
}  // namespace i18n_identifiers
