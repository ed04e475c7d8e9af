/*
 * Pins down the code mappings and the script classes, including codes that must pass through
 * unchanged.
 */
#include "translating/offline/caskhold/glossight_lang.h"

#include "gtest/gtest.h"

namespace glossight {
namespace {

TEST(GlossightLangTest, MapsServerCodesToDictionaryCodes) {
  EXPECT_EQ(GetJWSToGlossightLangs().size(), 3u);
  EXPECT_EQ(GetGlossightLangFromJWSLang("zh-CN"), "zh-Hans");
  EXPECT_EQ(GetGlossightLangFromJWSLang("zh-TW"), "zh-Hant");
  EXPECT_EQ(GetGlossightLangFromJWSLang("sr"), "sr-Cyrl");
  EXPECT_EQ(GetGlossightLangFromJWSLang("de"), "de");
  // Matching is case-sensitive, so the lower-case region finds no entry and the code comes back as
  // given.
  EXPECT_EQ(GetGlossightLangFromJWSLang("zh-cn"), "zh-cn");
}

TEST(GlossightLangTest, ShortensOnlyDictionaryCodesForFileNames) {
  EXPECT_EQ(GetDLCNameForGlossightLang("zh-Hans"), "zh");
  EXPECT_EQ(GetDLCNameForGlossightLang("zh-Hant"), "zh");
  EXPECT_EQ(GetDLCNameForGlossightLang("sr-Cyrl"), "sr");
  // A server code is not shortened; it has to be mapped to "zh-Hant" first.
  EXPECT_EQ(GetDLCNameForGlossightLang("zh-TW"), "zh-TW");
  EXPECT_EQ(GetDLCNameForGlossightLang("de"), "de");
}

// The near misses matter most here: "th-TH" counts by its base code, "zho" is not "zh", and "JA"
// fails on case. "zh-TW" is Chinese but not traditional, since that test accepts only "zh-Hant".
TEST(GlossightLangTest, ClassifiesScripts) {
  struct Case {
    const char* code;
    bool unsegmented, no_segmenter, chinese, traditional;
  } cases[] = {
      {"th", true, false, false, false},      {"th-TH", true, false, false, false},
      {"km", true, true, false, false},       {"ban", true, true, false, false},
      {"zh", true, false, true, false},       {"zh-Hant", true, false, true, true},
      {"zh-TW", true, false, true, false},    {"zho", false, false, false, false},
      {"JA", false, false, false, false},     {"de", false, false, false, false},
      {"", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(IsUnsegmentedLanguageCode(c.code), c.unsegmented);
    EXPECT_EQ(IsUnsegmentedNoSegmenterLanguageCode(c.code), c.no_segmenter);
    EXPECT_EQ(IsChinese(c.code), c.chinese);
    EXPECT_EQ(IsChineseTraditional(c.code), c.traditional);
  }
}

}  // namespace
}  // namespace glossight
