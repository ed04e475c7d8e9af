/*
 * Tests the facade from implementation name to converted text. Tables of cases go through the
 * in-place form by direction, language and language code, while the pointer form is checked for
 * its failures and its log message. The expected strings depend on the dictionaries behind the
 * default implementation. One test changes the process-wide flag and sets it again before it ends.
 */
#include "i18n/cjk/c2c/base/c2c_converter.h"

#include <string>

#include "absl/flags/flag.h"
#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::ElementsAre;

struct Case {
  std::string in;
  C2CDirection direction;
  std::string out;
};

TEST(C2CConverterTest, ConvertsTheChineseRunsAndCopiesTheRest) {
  const C2CConverter converter;
  // The pair 一丑 keeps 丑 while 丑 alone becomes 醜, so these two rows together show that context
  // decides.
  const Case cases[] = {
      {"万与", kSimplifiedToTraditional, "萬與"},
      {"丟並", kTraditionalToSimplified, "丢并"},
      {"一丑", kSimplifiedToTraditional, "一丑"},
      {"丑", kSimplifiedToTraditional, "醜"},
      {"ABC 万", kSimplifiedToTraditional, "ABC 萬"},
      {"万。与, x 丑!", kSimplifiedToTraditional, "萬。與, x 醜!"},
      {"a\xFF万", kSimplifiedToTraditional, "a 萬"},
      {"\xE4\xB8", kSimplifiedToTraditional, "  "},  // a cut character
      {"", kSimplifiedToTraditional, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    std::string s = c.in;
    EXPECT_TRUE(converter.ConvertString(&s, c.direction));
    EXPECT_EQ(s, c.out);
    // Chinese mappings here are three bytes to three and an invalid byte becomes one space, so the
    // length holds.
    EXPECT_EQ(s.size(), c.in.size());
  }
  // Past the stack buffers.
  std::string long_text, expected;
  for (int i = 0; i < 500; ++i) {
    long_text += "万a";
    expected += "萬a";
  }
  EXPECT_TRUE(converter.ConvertString(&long_text, kSimplifiedToTraditional));
  EXPECT_EQ(long_text, expected);
}

TEST(C2CConverterTest, TooSmallAnOutputIsLoggedWithoutTheText) {
  const C2CConverter converter;
  char out[4];
  int out_len = 4;
  lexora::testing::ScopedLogCapture logs;
  EXPECT_FALSE(converter.Convert("万与", 6, out, &out_len, kSimplifiedToTraditional));
  EXPECT_THAT(logs.messages(),
              ElementsAre("C2CConverter::Convert(): output buffer size (4) too small; it "
                          "should be at least as large as the input size (6)"));
  // The argument is both capacity and result, so it is set again before reuse. Empty input is
  // expected to give false here, though the in-place form accepts an empty string.
  out_len = 4;
  EXPECT_FALSE(converter.Convert("", 0, out, &out_len, kSimplifiedToTraditional));
}

TEST(C2CConverterTest, LanguageFormsChooseTheDirection) {
  const C2CConverter converter;
  struct LanguageCase {
    i18n::languages::Language language;
    std::string in, out;
  } by_language[] = {
      {i18n::languages::CHINESE_T, "丟並", "丢并"},
      {i18n::languages::CHINESE, "万与", "萬與"},
      {i18n::languages::JAPANESE, "万与", "万与"},
  };
  for (const LanguageCase& c : by_language) {
    std::string s = c.in;
    EXPECT_TRUE(converter.ConvertString(&s, c.language));
    EXPECT_EQ(s, c.out);
  }
  struct CodeCase {
    std::string code, in, out;
  } by_code[] = {
      {"zh-TW", "丟並", "丢并"}, {"zh-Hant", "丟並", "丢并"}, {"zh", "万与", "萬與"},
      {"zh-CN", "万与", "萬與"}, {"ja", "万与", "万与"},      {"xx-invalid", "万", "万"},
  };
  for (const CodeCase& c : by_code) {
    SCOPED_TRACE(c.code);
    std::string s = c.in;
    EXPECT_TRUE(converter.ConvertString(&s, std::string_view(c.code)));
    EXPECT_EQ(s, c.out);
  }
}

TEST(C2CConverterTest, NamesChooseTheImplementation) {
  std::string s = "万";
  EXPECT_TRUE(C2CConverter("C2CConverter021606+anything").ConvertString(&s, kSimplifiedToTraditional));
  EXPECT_EQ(s, "萬");
  // The default constructor takes its name from the flag, so the flag must be set before the
  // converter is made.
  absl::SetFlag(&FLAGS_c2c_converter, "C2CConverter021606+x");
  EXPECT_TRUE(C2CConverter().ConvertString(&s, kTraditionalToSimplified));
  EXPECT_EQ(s, "万");
  // The flag outlives this test, so later default-constructed converters need the plain name back.
  absl::SetFlag(&FLAGS_c2c_converter, "C2CConverter021606");
}

using C2CConverterDeathTest = ::testing::Test;

TEST(C2CConverterDeathTest, MalformedOrUnknownNamesStopTheProgram) {
  // The patterns are regular expressions, hence the escaped bars and parentheses. This name splits
  // into three parts where one or two are allowed.
  EXPECT_DEATH(C2CConverter("a+b+c"), "split.size\\(\\) == 1 \\|\\| split.size\\(\\) == 2");
  EXPECT_DEATH(C2CConverter("123456"), "IsValidName\\(c2c_converter\\)");
  EXPECT_DEATH(C2CConverter(nullptr), "module_and_version != nullptr");
}

}  // namespace
