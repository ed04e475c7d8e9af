/*
 * Checks how locale tags are split, how scripts are defaulted and how transliteration tags are
 * built, all through the static methods of LocaleTagInfo. Those share one instance over the
 * compiled-in table, so the expected scripts depend on that table's entries. Some tests hold fixed
 * answers; two others compare against a second computation of the same result, one from the
 * pattern's own match and one from separately computed parts. Those two tie the hand-written tag
 * reader to kLocalePat, and the single-split TranslitTag to SrcLangScript and MinTgtScript, so
 * each pair has to change together.
 */
#include "nlp/ambry/translit/api/locale_tag.h"

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "re2/re2.h"

namespace translit::api {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

TEST(LocaleTagInfoTest, TagSplit) {
  struct Case {
    std::string tag;
    bool is_locale;
    std::vector<std::string> parts;
  };
  // An ASCII tag is a locale only when it is consumed to its end. "pt-br_latn/arab" advances to 5
  // after the region, 10 after the script and 15, its length, after the target. "hi_lat" stops at
  // 2, since three letters fit neither the region's two nor the script's four, so the whole string
  // comes back. Only a script's first letter changes case, which is why "DEVA" stays as it is.
  const Case cases[] = {
      {"hi", true, {"hi"}},
      {"awa", true, {"awa"}},
      {"hi_latn", true, {"hi", "Latn"}},
      {"zh-Hant", true, {"zh", "Hant"}},
      {"sd_DEVA", true, {"sd", "DEVA"}},
      {"pt-BR", true, {"pt-BR"}},  // the region stays with the language
      {"zh_TW", true, {"zh_TW"}},
      {"pt-br_latn/arab", true, {"pt-br", "Latn", "Arab"}},
      {"hi/arab", true, {"hi", "", "Arab"}},  // a target gives three elements, even without script
      {"sd_latn/deva", true, {"sd", "Latn", "Deva"}},
      // Not locales: one element, unchanged.
      {"EN", false, {"EN"}},
      {"und_x_xsampa", false, {"und_x_xsampa"}},
      {"min_fst_test", false, {"min_fst_test"}},
      {"hi_lat", false, {"hi_lat"}},
      {"hindi", false, {"hindi"}},
      {"hi/", false, {"hi/"}},
      {"", false, {""}},
      {"h\xC3\xAF_latn", false, {"h\xC3\xAF_latn"}},  // not ASCII: read by the pattern
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_THAT(LocaleTagInfo::TagSplit(c.tag), ElementsAreArray(c.parts));
    EXPECT_EQ(LocaleTagInfo::IsLocale(c.tag), c.is_locale);
  }
}

// The split agrees with the pattern's own match, its groups as TagSplit shapes them, on
// every tag of up to five characters from letters of both cases, digits and the
// separators, and on longer random ones.
TEST(LocaleTagInfoTest, TagSplitAgreesWithThePattern) {
  const RE2 pattern(kLocalePat);
  ASSERT_TRUE(pattern.ok());
  // Rebuilds TagSplit's result straight from the regular expression, without LocaleTagInfo. An
  // unmatched group leaves its string empty, and the target is tested before the script because
  // the other order would cut "sd_latn/deva" to two elements.
  const auto expected = [&pattern](const std::string& tag) -> std::vector<std::string> {
    std::string language, script, target;
    if (!RE2::FullMatch(tag, pattern, &language, &script, &target)) return {tag};
    const auto upper_first = [](std::string text) {
      if (!text.empty()) text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
      return text;
    };
    if (!target.empty()) return {language, upper_first(script), upper_first(target)};
    if (!script.empty()) return {language, upper_first(script)};
    return {language};
  };
  const std::string alphabet = "abtzAZ_-/9.";
  std::vector<std::string> tags = {""};
  // Grows the list while walking it, shortest tags first, so the loop ends at the first
  // five-character tag with every shorter one extended: 1 + 11 + 121 + 1331 + 14641 + 161051 =
  // 177156 tags. An index is used because push_back may reallocate and would invalidate an
  // iterator.
  for (size_t from = 0; from < tags.size() && tags[from].size() < 5; ++from) {
    for (const char c : alphabet) tags.push_back(tags[from] + c);
  }
  // Beyond ASCII, case-blind letters also take the long s and the Kelvin sign.
  tags.insert(tags.end(), {"hi_\xC5\xBF" "atn", "zh-\xE2\x84\xAA" "w", "h\xC3\xA9"});
  // The fixed seed yields the same tags on every run, so a failure can be reproduced. A script or
  // target needs a tag of at least seven characters, as in "hi_latn", so the exhaustive tags above
  // contain neither and these joins of one to five pieces supply most of them.
  std::mt19937 random(7);
  const std::string pieces[] = {"hi", "awa", "pt", "_br", "-BR", "_latn", "-Hant", "/arab",
                                "/Deva", "_", "/", "x", "Q", "1234", "_ab", "ab"};
  for (int i = 0; i < 20000; ++i) {
    std::string tag;
    for (int n = static_cast<int>(random() % 5); n >= 0; --n) tag += pieces[random() % 16];
    tags.push_back(tag);
  }
  int locales = 0;
  for (const std::string& tag : tags) {
    SCOPED_TRACE(tag);
    const std::vector<std::string> want = expected(tag);
    // ASSERT rather than EXPECT, so one broken rule stops at its first tag instead of reporting
    // thousands.
    ASSERT_EQ(LocaleTagInfo::TagSplit(tag), want);
    ASSERT_EQ(LocaleTagInfo::IsLocale(tag), RE2::FullMatch(tag, pattern));
    locales += RE2::FullMatch(tag, pattern);
  }
  EXPECT_GT(locales, 1000);  // the set reaches the pattern's every part
}

TEST(LocaleTagInfoTest, DefaultScripts) {
  struct Case {
    std::string tag;
    std::string script;
  };
  // The table is looked up by the exact language part, with its region and case kept: "zh_TW" has
  // an answer of its own, while "pt-BR" does not fall back to "pt", nor "EN" to "en". A script
  // written in the tag bypasses the table.
  const Case cases[] = {
      {"hi", "Deva"},          {"ru", "Cyrl"},    {"zh", "Hans"},     {"zh_TW", "Hant"},
      {"yue", "Hant"},         {"en", "Latn"},    {"ja", "Jpan"},     {"aii", "Syrc"},
      {"zh-Hant", "Hant"},     {"hi_latn", "Latn"},
      {"hi/arab", ""},  // the tag's own (empty) script element
      {"und_x_xsampa", "Latn"}, {"min_fst_test", "Latn"},
      {"und", "Zzzz"},         {"cs", "Zzzz"},    {"pt-BR", "Zzzz"},  {"EN", "Zzzz"},
      {"", "Zzzz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_EQ(LocaleTagInfo::DefaultScript(c.tag), c.script);
  }
  EXPECT_TRUE(LocaleTagInfo::LanguageUsesLatin("fr"));
  EXPECT_FALSE(LocaleTagInfo::LanguageUsesLatin("el"));
  // The tag's own scripts are dropped before the lookup, so the answer is the table's script for
  // "sd", neither Latn nor Deva.
  EXPECT_EQ(LocaleTagInfo::NativeScript("sd_latn/deva"), "Arab");
  EXPECT_EQ(LocaleTagInfo::LanguageOnly("sd_latn/deva"), "sd");
  EXPECT_EQ(LocaleTagInfo::LanguageOnly("und_x_xsampa"), "und_x_xsampa");
}

TEST(LocaleTagInfoTest, MissingCodesAreLoggedExceptUnd) {
  lexora::testing::ScopedLogCapture capture;
  // "und" is silent because the lookup exempts it by name, "hi" because the table answers before
  // the log statement is reached.
  LocaleTagInfo::DefaultScript("und");
  LocaleTagInfo::DefaultScript("hi");
  EXPECT_THAT(capture.messages(), IsEmpty());
  LocaleTagInfo::DefaultScript("EN");
  EXPECT_THAT(capture.messages(),
              ElementsAre("Consider adding a default script entry for 'EN' in "
                          "//nlp/ambry/translit/api/locale_tag.cc."));
}

TEST(LocaleTagInfoTest, TransliterationTags) {
  struct Case {
    std::string tag, src, tgt;
    std::string translit_tag;
    bool romanize;
  };
  // Scripts are compared with their case. Target "latn" on "sd_deva" is therefore kept as "/latn"
  // and is no romanization, while "Latn" would be dropped and would be one. For "sd_deva" with
  // source "Latn", the source differs from the default Arab and stays, and the tag's Deva becomes
  // the target: "sd_latn/deva".
  const Case cases[] = {
      {"hi", "", "", "hi", true},
      {"hi", "", "Latn", "hi", true},
      {"hi", "", "Arab", "hi/arab", false},
      {"hi_latn", "", "", "hi_latn", false},  // target Deva is the minimal one
      {"hi", "Latn", "", "hi_latn", false},
      {"sd", "Deva", "", "sd_deva", true},
      {"sd_deva", "Latn", "", "sd_latn/deva", false},
      {"hi", "", "und_x_xsampa", "hi/und_x_xsampa", false},
      {"zh-Hant", "", "", "zh_hant", true},
      {"en", "", "", "en", false},
      {"ru", "", "", "ru", true},
      // Configuration keys: entries have no source script and a lower-case target.
      {"sd", "", "deva", "sd/deva", false},
      {"sd_deva", "", "latn", "sd_deva/latn", false},
      {"sd_latn", "", "deva", "sd_latn/deva", false},
      {"ru_latn", "", "", "ru_latn", false},
      {"und_x_xsampa", "", "", "und_x_xsampa", false},
      {"zh_TW", "", "", "zh_TW", true},
      {"cs", "", "", "cs", true},
      {"hi", "Deva", "", "hi", true},  // the default source script is dropped
      {"hi/arab", "", "", "hi/arab", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag + " " + c.src + " " + c.tgt);
    EXPECT_EQ(LocaleTagInfo::TranslitTag(c.tag, c.src, c.tgt), c.translit_tag);
    EXPECT_EQ(LocaleTagInfo::IsRomanize(c.tag, c.src, c.tgt), c.romanize);
  }
}

// The tag is its source part and its minimal target, whatever mix of language, region,
// scripts and targets it is asked for.
TEST(LocaleTagInfoTest, TransliterationTagsJoinTheirParts) {
  // Covers every split shape, including regions with a long s, which are read by the pattern. With
  // eight sources and eight targets, the 25 tags give 1600 combinations.
  const std::string tags[] = {"hi",      "hi_latn", "hi/arab", "hi_latn/deva", "sd",
                              "sd_deva", "sd_latn", "zh-Hant", "zh_TW",        "pt-BR",
                              "en",      "ru_latn", "cs",      "und",          "und_x_xsampa",
                              "EN",      "",        "h\xC3\xA9", "ja_jpan/latn", "yue",
                              "sr-Latn", "pt-br",   "zh_TW_hant", "hi-\xC5\xBFs", "hi_\xC5\xBFs_latn"};
  // "Zzzz" is also the default of a language without a table entry, so "cs" with that source drops
  // it as minimal.
  const std::string scripts[] = {"", "Latn", "Deva", "Arab", "Hant", "latn", "deva", "Zzzz"};
  for (const std::string& tag : tags) {
    for (const std::string& src : scripts) {
      for (const std::string& tgt : scripts) {
        SCOPED_TRACE(tag + " " + src + " " + tgt);
        std::string joined = LocaleTagInfo::SrcLangScript(tag, src);
        std::string target = LocaleTagInfo::MinTgtScript(tag, src, tgt);
        // SrcLangScript lowers its script itself, but MinTgtScript returns the target in its own
        // case.
        for (char& c : target) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!target.empty()) joined += "/" + target;
        ASSERT_EQ(LocaleTagInfo::TranslitTag(tag, src, tgt), joined);
      }
    }
  }
}

TEST(LocaleTagInfoTest, StandardAndMinimalScripts) {
  EXPECT_EQ(LocaleTagInfo::StdSrcScript("hi", ""), "Deva");
  EXPECT_EQ(LocaleTagInfo::MinSrcScript("hi", "Deva"), "");
  EXPECT_EQ(LocaleTagInfo::MinSrcScript("hi_latn", ""), "Latn");
  EXPECT_EQ(LocaleTagInfo::SrcLangScript("zh-Hant", ""), "zh_hant");
  // With an explicit source script, the tag's script names the target.
  EXPECT_EQ(LocaleTagInfo::StdTgtScript("sd_deva", "Latn", ""), "Deva");
  // No source is passed, so the tag's Latn is the source and the target becomes the native script.
  EXPECT_EQ(LocaleTagInfo::StdTgtScript("hi_latn", "", ""), "Deva");
  EXPECT_EQ(LocaleTagInfo::StdTgtScript("hi", "", "arab"), "arab");  // as given
  EXPECT_EQ(LocaleTagInfo::StdTgtScript("sd_latn/deva", "", ""), "Deva");
  EXPECT_EQ(LocaleTagInfo::MinTgtScript("hi", "", "Latn"), "");
  EXPECT_EQ(LocaleTagInfo::MinTgtScript("hi", "Latn", "Deva"), "");
  // Kept, unlike Deva for "hi" above, because the native script of "sd" is Arab.
  EXPECT_EQ(LocaleTagInfo::MinTgtScript("sd", "Latn", "Deva"), "Deva");
}

}  // namespace
}  // namespace translit::api
