/*
 * Checks the conversions between language names, codes and enumeration values, first for single
 * languages and then for pairs. The single cases run text through the display name table and the
 * parser behind it, and ask the reverse lookup for names. The pair cases cover splitting, printing
 * and the replacement of unparsable sides, with log capture confirming which side was reported.
 */
#include <set>
#include <string>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/common/internal/language_name_to_code.h"
#include "nlp/common/internal/language_pair.h"
#include "nlp/nmt/data/public/language_util.h"

namespace nlp {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using namespace i18n::languages;  // enumerators

// The cases differ in the step that resolves them: display names in any case, enumeration names in
// their own case, and plain codes. "CHINESE (TAIWAN)" and "pt-BR" also show that the final
// conversion may change the code that was found.
TEST(LanguageNameToCodeTest, DisplayNamesEnumerationNamesAndCodes) {
  const struct {
    const char* text;
    const char* code;
  } cases[] = {
      {"sorani", "ckb"},
      {"Central Kurdish", "ckb"},
      {"CHINESE (TAIWAN)", "zh-Hant"},
      {"farsi", "fa"},
      {"dari", "fa-AF"},
      {"baoulé", "bci"},
      {"k'iche'", "quc"},
      {"balochi, baluchi", "bal"},
      {"german", "und"},  // not a display name; lower case is read as a code
      {"German", "de"},   // the enumeration name
      {"ENGLISH", "en"},
      {"iw", "iw"},
      {"pt-BR", "pt"},
      {"nonsense", "und"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(GetLanguageCode(c.text).ToString(), c.code);
  }
}

TEST(LanguageNameToCodeTest, DisplayNamesOfACode) {
  // ElementsAre depends on order, which holds because the names come in a sorted set.
  EXPECT_THAT(GetDisplayLanguageNames("ckb"), ElementsAre("central kurdish", "sorani"));
  EXPECT_THAT(GetDisplayLanguageNames("zh-tw"), ElementsAre("chinese (taiwan)"));
  EXPECT_THAT(GetDisplayLanguageNames("ZH-TW"), ElementsAre("chinese (taiwan)"));
  EXPECT_THAT(GetDisplayLanguageNames("fa"), ElementsAre("farsi"));
  EXPECT_TRUE(GetDisplayLanguageNames("en").empty());
}

TEST(LanguageNameToCodeTest, BackwardsCompatibleCodes) {
  EXPECT_EQ(GetBackwardsCompatibleLanguageCode("fil"), "tl");
  // A code already in the old form has to stay there, so applying the function twice does no harm.
  EXPECT_EQ(GetBackwardsCompatibleLanguageCode("tl"), "tl");
  EXPECT_EQ(GetBackwardsCompatibleLanguageCode("jv"), "jw");
  EXPECT_EQ(GetBackwardsCompatibleLanguageCode("de"), "de");
}

TEST(LanguagePairTest, EnumerationPairs) {
  EXPECT_EQ(GetLanguagePairFromNames("en", "German"), LanguagePair(ENGLISH, GERMAN));
  // The separator also occurs inside the code: "zh-TW" splits into "zh" and "TW", and the second
  // piece is read as Twi. Text with regional codes needs another separator.
  EXPECT_EQ(GetLanguagePairFromString("zh-TW", "-"), LanguagePair(CHINESE, TWI));
  {
    lexora::testing::ScopedLogCapture capture;
    // One bad side doesn't spoil the other, which keeps its parsed value.
    EXPECT_EQ(GetLanguagePairFromNames("en", "klingonish"),
              LanguagePair(ENGLISH, UNKNOWN_LANGUAGE));
    EXPECT_THAT(capture.messages(),
                ::testing::Contains("Could not parse target language klingonish"));
  }
  {
    lexora::testing::ScopedLogCapture capture;
    EXPECT_EQ(GetLanguagePairFromNames("xx", "de"), LanguagePair(UNKNOWN_LANGUAGE, GERMAN));
    EXPECT_THAT(capture.messages(), ::testing::Contains("Could not parse language xx"));
  }
  {
    lexora::testing::ScopedLogCapture capture;
    // With three pieces neither side is used, although "en" and "de" would parse.
    EXPECT_EQ(GetLanguagePairFromString("en-de-fr", "-"),
              LanguagePair(UNKNOWN_LANGUAGE, UNKNOWN_LANGUAGE));
    EXPECT_THAT(capture.messages(),
                ::testing::Contains("Expected two languages separated by '-' but got 'en-de-fr'"));
  }
  EXPECT_EQ(PrintLanguagePair({ENGLISH, GERMAN}), "ENGLISH GERMAN");
  EXPECT_EQ(PrintLanguagePair({ENGLISH, GERMAN}, "-", /*use_codes=*/true), "en-de");
  // A null separator joins the sides with nothing between them.
  EXPECT_EQ(PrintLanguagePair({ENGLISH, GERMAN}, nullptr, /*use_codes=*/true), "ende");
}

TEST(LanguagePairTest, CodePairs) {
  // The empty side becomes "und" without being parsed.
  EXPECT_EQ(GetLanguageCodePairFromNames("", "German", false),
            std::make_pair(std::string("und"), nmt::data::NormalizeLanguageCode(GERMAN)));
  // The same input with and without the flag, so the difference is due to the replacement alone.
  EXPECT_EQ(GetLanguageCodePairFromNames("fil", "jv", true),
            std::make_pair(std::string("tl"), std::string("jw")));
  EXPECT_EQ(GetLanguageCodePairFromNames("fil", "jv", false),
            std::make_pair(std::string("fil"), std::string("jv")));
  // No colon occurs, so the whole text is the source and the target counts as empty.
  EXPECT_EQ(GetLanguageCodePairFromString("zh-TW", ":", false),
            std::make_pair(std::string("zh-Hant"), std::string("und")));
  // Unlike the enumeration variant, this one ignores the third piece and keeps the first two.
  EXPECT_EQ(GetLanguageCodePairFromString("en:de:fr", ":", false),
            std::make_pair(std::string("en"), std::string("de")));
  EXPECT_EQ(PrintLanguageCodePair({"en", "de"}, "_"), "en_de");
  EXPECT_EQ(PrintLanguageCodePair({"en", "de"}, nullptr), "ende");
}

}  // namespace
}  // namespace nlp
