/*
 * Checks language normalization and the functions built on it with real codes against the real
 * converter and likely-subtags data, so a change in that data can alter results here too. Table
 * cases cover the text path, and separate tests cover enumerators, validation, parse errors and
 * pair ordering. The log test is the only one that looks at a side effect.
 */
#include "nlp/nmt/data/public/language_util.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "i18n/identifiers/languagecodeconverter.h"

namespace nlp::nmt::data {
namespace {

using ::lexora::testing::IsOkAndHolds;
using ::lexora::testing::StatusIs;
using namespace i18n::languages;  // enumerators

TEST(NormalizeLanguageCodeTest, Texts) {
  // The rows group into codes whose subtags are redundant ("en-Latn-US"), codes where one must
  // stay ("zh-HK", whose region is not implied by "zh-Hant"), aliases ("sh" becomes "sr-Latn"),
  // private-use tags and unusable input. The last row shows that empty text stays empty and does
  // not become "und".
  const struct {
    const char* text;
    const char* normalized;
  } cases[] = {
      {"en", "en"},           {"en-US", "en"},          {"EN_us", "en"},
      {"en-GB", "en-GB"},     {"en-Latn-US", "en"},     {"zh", "zh"},
      {"zh-CN", "zh"},        {"zh-Hans-CN", "zh"},     {"zh-TW", "zh-Hant"},
      {"zh-Hant", "zh-Hant"}, {"zh-HK", "zh-HK"},  {"pt", "pt"},
      {"pt-BR", "pt"},        {"pt-PT", "pt-PT"},       {"sr", "sr"},
      {"sr-Latn", "sr-Latn"}, {"sh", "sr-Latn"},        {"es-419", "es-419"},
      {"he", "iw"},           {"iw-IL", "iw"},          {"de-AT", "de-AT"},
      {"en-t-ja", "und"},     {"ar-x-gulf", "afb"},     {"ar-x-levant", "apc"},
      {"ar-x-maghrebi", "ar"}, {"ca-x-valencia", "ca"}, {"en-x-unified", "en"},
      {"skr-x-sindhi", "skr"}, {"skr-x-urdu", "skr"},   {"nrf-x-gallo", "und"},
      {"zh-x-dalu", "zh"},    {"zxx-x-foo", "zxx-x-foo"}, {"xx", "und"},
      {"ber", "ber"},         {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NormalizeLanguageCode(std::string_view(c.text)), c.normalized);
  }
}

TEST(NormalizeLanguageCodeTest, UnhandledPrivateUseIsLoggedTenTimesAtMost) {
  lexora::testing::ScopedLogCapture capture;
  // Twelve calls exceed the limit of ten, so a missing limit would show up as twelve lines. The
  // result must be "und" on the silent calls as well.
  for (int i = 0; i < 12; ++i) {
    EXPECT_EQ(NormalizeLanguageCode(std::string_view("en-x-foo")), "und");
  }
  int lines = 0;
  for (const std::string& message : capture.messages()) {
    // Adds 1 for an exact match and 0 otherwise, so unrelated log messages do not disturb the
    // count.
    lines += message == "Private tag not handled for: en-x-foo";
  }
  EXPECT_LE(lines, 10);
  EXPECT_GE(lines, 1);
}

TEST(NormalizeLanguageCodeTest, Enumeration) {
  EXPECT_EQ(NormalizeLanguageCode(PORTUGUESE), "pt");
  EXPECT_EQ(NormalizeLanguageCode(PORTUGUESE_P), "pt-PT");
  EXPECT_EQ(NormalizeLanguageCode(PORTUGUESE_B), "pt");
  EXPECT_EQ(NormalizeLanguageCode(CHINESE_T), "zh-Hant");
  EXPECT_EQ(NormalizeLanguageCode(HEBREW), "iw");
  EXPECT_EQ(NormalizeLanguageCode(SERBO_CROATIAN), "sr-Latn");
  EXPECT_EQ(LanguageCodeFromNameOrCode("ENGLISH"), "en");
  // Mixed case is accepted for names as long as the first letter is upper-case; "de-CH" below
  // starts in lower case and is therefore read as a code.
  EXPECT_EQ(LanguageCodeFromNameOrCode("ChineseT"), "zh-Hant");
  EXPECT_EQ(LanguageCodeFromNameOrCode("english"), "und");  // parsed as a code
  EXPECT_EQ(LanguageCodeFromNameOrCode("de-CH"), "de-CH");
}

TEST(LanguageUtilTest, HelpersAndValidation) {
  // "zh-TW" is a valid code but not the chosen spelling, which is "zh-Hant"; being normalized is a
  // matter of exact text.
  EXPECT_FALSE(IsNormalized(std::string_view("zh-TW")));
  EXPECT_TRUE(IsNormalized(std::string_view("zh-Hant")));
  EXPECT_TRUE(
      IsNormalized(i18n_identifiers::LanguageCodeConverter::GetSingleton()->FromOther("en")));
  EXPECT_EQ(GetBaseLanguage("zh-Hant-TW"), "zh");
  EXPECT_EQ(GetLegacyLanguageString("he"), "iw");
  // The region is dropped before the table lookup, so "jv-ID" gives the same legacy code as "jv"
  // would.
  EXPECT_EQ(GetLegacyLanguageString("jv-ID"), "jw");

  EXPECT_TRUE(ValidateLanguage("und").ok());
  EXPECT_TRUE(ValidateLanguage("UND").ok());
  EXPECT_TRUE(ValidateLanguage("de").ok());
  EXPECT_THAT(ValidateLanguage("xx"),
              StatusIs(absl::StatusCode::kInvalidArgument, "Invalid language code [xx]"));
}

TEST(LanguageUtilTest, ParseAndNormalize) {
  EXPECT_THAT(ParseAndNormalizeLanguageCode("zh-TW", REJECT_EMPTY),
              IsOkAndHolds(i18n_identifiers::LanguageCodeConverter::GetSingleton()->FromOther(
                  "zh-Hant")));
  // An explicit "und" is a value and not an error, even in the mode that rejects empty text.
  EXPECT_THAT(ParseAndNormalizeLanguageCode("und", REJECT_EMPTY),
              IsOkAndHolds(i18n_identifiers::LanguageCode::UNDEFINED()));
  EXPECT_THAT(ParseAndNormalizeLanguageCode("en US", ALLOW_EMPTY),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Language code is ill-formed according to BCP-47."));
  EXPECT_THAT(ParseAndNormalizeLanguageCode("xx", ALLOW_EMPTY),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Language code is invalid according to BCP-47."));
  // Only the status code is checked here. The text is well-formed, so this goes through the branch
  // for valid codes that cannot be used, not the BCP-47 ones.
  EXPECT_THAT(ParseAndNormalizeLanguageCode("en-t-ja", ALLOW_EMPTY),
              StatusIs(absl::StatusCode::kInvalidArgument));
  EXPECT_THAT(ParseAndNormalizeLanguageCode("", REJECT_EMPTY),
              StatusIs(absl::StatusCode::kInvalidArgument, "Language code is the empty string."));
  // The same empty text succeeds in this mode and yields ROOT, which is distinct from the
  // UNDEFINED expected for "und".
  EXPECT_THAT(ParseAndNormalizeLanguageCode("", ALLOW_EMPTY),
              IsOkAndHolds(i18n_identifiers::LanguageCode::ROOT()));
}

TEST(LanguagePairTest, OrderAndWireForm) {
  auto pair = [](const char* source, const char* target) {
    LanguagePair p;
    p.set_source_language(source);
    p.set_target_language(target);
    return p;
  };
  const LanguagePairLess less;
  EXPECT_TRUE(less(pair("en", "de"), pair("en", "fr")));
  EXPECT_TRUE(less(pair("en", "zh"), pair("es", "de")));
  // Guards against comparing joined strings: "ezz" would sort after "enaa", yet source "e" is a
  // prefix of "en" and must come first whatever the targets are.
  EXPECT_TRUE(less(pair("e", "zz"), pair("en", "aa")));
  // Equal pairs must not be less than each other, as ordered containers require.
  EXPECT_FALSE(less(pair("en", "de"), pair("en", "de")));

  // The inner pair takes 4 + 4 = 8 bytes, hence the length 0x08 and 10 bytes in total. The
  // literals are split because a hex escape would otherwise swallow the letters "e" and "d" that
  // follow.
  LanguagePairList list;
  *list.add_language_pairs() = pair("en", "de");
  // Field 1 (a pair of field 1 "en" and field 2 "de"), bytes worked out by hand.
  EXPECT_EQ(list.SerializeAsString(), std::string("\x0a\x08\x0a\x02" "en" "\x12\x02" "de", 10));
}

}  // namespace
}  // namespace nlp::nmt::data
