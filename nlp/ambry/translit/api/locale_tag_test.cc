#include "nlp/ambry/translit/api/locale_tag.h"

#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    EXPECT_THAT(LocaleTagInfo::TagSplit(c.tag), ElementsAreArray(c.parts));
    EXPECT_EQ(LocaleTagInfo::IsLocale(c.tag), c.is_locale);
  }
}

TEST(LocaleTagInfoTest, DefaultScripts) {
  struct Case {
    std::string tag;
    std::string script;
  };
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
  EXPECT_EQ(LocaleTagInfo::NativeScript("sd_latn/deva"), "Arab");
  EXPECT_EQ(LocaleTagInfo::LanguageOnly("sd_latn/deva"), "sd");
  EXPECT_EQ(LocaleTagInfo::LanguageOnly("und_x_xsampa"), "und_x_xsampa");
}

TEST(LocaleTagInfoTest, MissingCodesAreLoggedExceptUnd) {
  lexora::testing::ScopedLogCapture capture;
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

TEST(LocaleTagInfoTest, StandardAndMinimalScripts) {
  EXPECT_EQ(LocaleTagInfo::StdSrcScript("hi", ""), "Deva");
  EXPECT_EQ(LocaleTagInfo::MinSrcScript("hi", "Deva"), "");
  EXPECT_EQ(LocaleTagInfo::MinSrcScript("hi_latn", ""), "Latn");
  EXPECT_EQ(LocaleTagInfo::SrcLangScript("zh-Hant", ""), "zh_hant");
  // With an explicit source script, the tag's script names the target.
  EXPECT_EQ(LocaleTagInfo::StdTgtScript("sd_deva", "Latn", ""), "Deva");
  EXPECT_EQ(LocaleTagInfo::StdTgtScript("hi_latn", "", ""), "Deva");
  EXPECT_EQ(LocaleTagInfo::StdTgtScript("hi", "", "arab"), "arab");  // as given
  EXPECT_EQ(LocaleTagInfo::StdTgtScript("sd_latn/deva", "", ""), "Deva");
  EXPECT_EQ(LocaleTagInfo::MinTgtScript("hi", "", "Latn"), "");
  EXPECT_EQ(LocaleTagInfo::MinTgtScript("hi", "Latn", "Deva"), "");
  EXPECT_EQ(LocaleTagInfo::MinTgtScript("sd", "Latn", "Deva"), "Deva");
}

}  // namespace
}  // namespace translit::api
