/*
 * Exercises the generic map-based converter and its case handling through a small converter over
 * ints. Each test builds its own instance, so entries added in one do not reach another.
 */
#include "i18n/identifiers/codeconverter.h"

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace i18n_identifiers {
namespace {

// A small currency-like converter over ints, with -1 as its unknown value.
class TestConverter : public CaseNormalizingStringConverter<int> {
 public:
  // Passing false leaves -1 without a text, the state the death test needs. Entries are given in
  // lower case and stored in the case of case_mode, so mode 0 keeps "cad" as "CAD".
  explicit TestConverter(int32_t case_mode, bool add_unknown = true)
      : CaseNormalizingStringConverter(case_mode) {
    if (add_unknown) Add("xxx", -1);
    Add("cad", 1);
    Add("usd", 2);
  }
  CodeStatus GetStatusFromOther(std::string_view text) const override {
    return FromOther(text) == -1 ? UNKNOWN : CANONICAL;
  }
  CodeStatus GetStatus(int) const override { return CANONICAL; }
  int GetUnknown() const override { return -1; }
};

TEST(CaseNormalizingStringConverterTest, Normalize) {
  struct Case {
    int32_t case_mode;
    const char* text;
    const char* normalized;
  } cases[] = {
      {0, "cad", "CAD"},   {1, "cad", "Cad"},   {2, "Latn", "latn"}, {1, "lATN", "Latn"},
      {0, "", ""},         {1, "1ab", "1ab"},   {0, "a-b_c", "A-B_C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Case mode 1 leaves "1ab" as it is, because the first character is a digit and has no upper
    // case.
    EXPECT_EQ(TestConverter(c.case_mode).Normalize(c.text), c.normalized);
  }
}

TEST(CaseNormalizingStringConverterTest, NonAsciiIsLoggedAndKept) {
  lexora::testing::ScopedLogCapture capture;
  EXPECT_EQ(TestConverter(0).Normalize("c\xC3\xA4"), "c\xC3\xA4");
  EXPECT_THAT(capture.messages(),
              ::testing::Contains(::testing::HasSubstr("Non-ASCII identifier code: ")));
}

TEST(CaseNormalizingStringConverterTest, LookupsIgnoreCaseAndStoreCanonicalCase) {
  TestConverter converter(0);
  EXPECT_EQ(converter.FromOther("CaD"), 1);
  EXPECT_EQ(converter.FromOther(""), -1);
  // Non-ASCII text is turned away before normalizing, so this lookup logs no error, unlike a
  // direct Normalize().
  EXPECT_EQ(converter.FromOther("c\xC3\xA4"), -1);
  EXPECT_EQ(converter.FromOther("eur"), -1);
  EXPECT_EQ(converter.ToOther(2), "USD");
  EXPECT_EQ(converter.ToOther(7), "XXX");  // the unknown value's text
  EXPECT_TRUE(converter.ContainsOther("CAD"));
  // ContainsOther() is not overridden with a normalizing version, so callers must normalize first.
  EXPECT_FALSE(converter.ContainsOther("cad"));  // exact
  EXPECT_TRUE(converter.ContainsCorvaneCode(1));
  EXPECT_FALSE(converter.ContainsCorvaneCode(7));

  // A later Add replaces both directions' entries for its key.
  converter.Add("can", 1);
  EXPECT_EQ(converter.ToOther(1), "CAN");
  // The old text "CAD" still leads to 1: Add() replaced the entry under code 1 but removed nothing
  // under other texts.
  EXPECT_EQ(converter.FromOther("cad"), 1);
}

TEST(CaseNormalizingStringConverterDeathTest, MissingUnknownStopsTheProcess) {
  TestConverter converter(0, /*add_unknown=*/false);
  EXPECT_DEATH(converter.ToOther(7), "result != map_to_other_.end\\(\\).*no unknown in mapping");
}

}  // namespace
}  // namespace i18n_identifiers
