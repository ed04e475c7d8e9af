/*
 * Pins down the region code value, the order of its iterator, the converter's lookups and dates,
 * and the flag hooks. The converter tests share the process-wide singleton, which works because
 * its operations are const and leave nothing behind for the next test. Counts such as 308, 277 and
 * 12 are written out, so adding or removing a known code means updating them here too.
 */
#include "i18n/identifiers/canonicalregionconverter.h"

#include <set>
#include <string>
#include <vector>

#include "absl/strings/ascii.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace i18n_identifiers {
namespace {

const CanonicalRegionConverter& Converter() { return *CanonicalRegionConverter::GetSingleton(); }

TEST(RegionCodeTest, Value) {
  static_assert(sizeof(RegionCode) == 4);
  EXPECT_EQ(RegionCode(), RegionCode("ZZ"));
  EXPECT_EQ(RegionCode("419").ToStringView(), "419");
  EXPECT_EQ(RegionCode("GB").ToStringView(), "GB");
  // Three letters fit in a code, so "GBR" is a value of its own and not a longer spelling of "GB".
  EXPECT_NE(RegionCode("GB"), RegionCode("GBR"));
  EXPECT_EQ(RegionCode("GBRX"), RegionCode("GBR"));  // only three characters are kept
}

TEST(RegionCodeTest, IteratorGivesTheKnownCodesThenZZ) {
  RegionCode::Iterator it;
  std::vector<std::string> codes;
  for (int i = 0; i < RegionCode::kNumKnownCodes; ++i) {
    codes.emplace_back(it.Next().ToStringView());
  }
  EXPECT_EQ(codes.front(), "AC");
  // The two-letter codes come first and end with "ZZ": 308 - 32 = 276 is the index of the 277th
  // code, and the 31 numeric codes follow it.
  EXPECT_EQ(codes[RegionCode::kNumKnownCodes - 32], "ZZ");
  EXPECT_EQ(codes[RegionCode::kNumKnownCodes - 31], "001");
  EXPECT_EQ(codes.back(), "419");
  // A set drops duplicates, so a size of 308 shows that no code is repeated.
  EXPECT_EQ(std::set<std::string>(codes.begin(), codes.end()).size(), 308u);
  int letters = 0;
  for (const std::string& code : codes) {
    SCOPED_TRACE(code);
    if (code.size() == 2) {
      ++letters;
      EXPECT_TRUE(absl::ascii_isupper(code[0]) && absl::ascii_isupper(code[1]));
    } else {
      ASSERT_EQ(code.size(), 3u);
      EXPECT_TRUE(absl::ascii_isdigit(code[0]) && absl::ascii_isdigit(code[2]));
    }
  }
  EXPECT_EQ(letters, 277);
  // An exhausted iterator keeps answering "ZZ", so a caller must count its calls and cannot wait
  // for an end marker.
  EXPECT_EQ(it.Next(), RegionCode("ZZ"));
  EXPECT_EQ(it.Next(), RegionCode("ZZ"));
}

TEST(CanonicalRegionConverterTest, Conversions) {
  struct Case {
    const char* text;
    const char* region;
    CodeStatus status;
  } cases[] = {
      {"gb", "GB", CANONICAL},    {"GB", "GB", CANONICAL},    {"uk", "GB", SYNONYM},
      {"Uk", "GB", SYNONYM},      {"yu", "YU", SYNONYM},      {"ZR", "ZR", SYNONYM},
      {"419", "419", CANONICAL},  {"999", "ZZ", UNKNOWN},     {"x1", "ZZ", ILL_FORMED},
      {"usa", "ZZ", ILL_FORMED},  {"zz", "ZZ", CANONICAL},    {"QQ", "ZZ", UNKNOWN},
      {"", "ZZ", ILL_FORMED},     {"u", "ZZ", ILL_FORMED},    {"US ", "ZZ", ILL_FORMED},
      {"4190", "ZZ", ILL_FORMED}, {"gbr", "ZZ", ILL_FORMED},  {"ukk", "ZZ", ILL_FORMED},
      {"A", "ZZ", ILL_FORMED},
  };
  // Conversion and status are checked together because "ZZ" alone is ambiguous: "zz", "QQ" and
  // "x1" all convert to it, with the statuses CANONICAL, UNKNOWN and ILL_FORMED.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Converter().FromOther(c.text), RegionCode(c.region));
    EXPECT_EQ(Converter().GetStatusFromOther(c.text), c.status);
  }
  // A code's text ends at its first NUL: texts with one inside name no code.
  for (const std::string_view text : {std::string_view("GB\0", 3), std::string_view("G\0", 2),
                                      std::string_view("\0", 1), std::string_view("41\09", 4)}) {
    // These texts carry explicit lengths, since a plain C string would end at the NUL. In "41\09"
    // the escape stops before the 9, which is no octal digit, so the text has four characters. The
    // size is traced because the texts would not print clearly.
    SCOPED_TRACE(text.size());
    EXPECT_EQ(Converter().FromOther(text), RegionCode("ZZ"));
    EXPECT_EQ(Converter().GetStatusFromOther(text), ILL_FORMED);
  }
}

TEST(CanonicalRegionConverterTest, SynonymsAndTexts) {
  int synonyms = 0;
  RegionCode::Iterator it;
  for (int i = 0; i < RegionCode::kNumKnownCodes; ++i) {
    const RegionCode code = it.Next();
    EXPECT_EQ(Converter().ToOther(code), code.ToStringView());
    EXPECT_EQ(Converter().FromOther(code.ToStringView()), code);
    // The comparison adds 0 or 1, which makes the sum the number of superseded codes.
    synonyms += Converter().GetStatus(code) == SYNONYM;
  }
  EXPECT_EQ(synonyms, 12);
  EXPECT_EQ(Converter().ToOther(RegionCode("QQ")), "ZZ");
  // GetStatus() tests membership in the superseded set and nothing else, so a code that is not
  // known counts as CANONICAL even though ToOther() gives "ZZ" for it.
  EXPECT_EQ(Converter().GetStatus(RegionCode("QQ")), CANONICAL);
  EXPECT_EQ(Converter().ToOther(RegionCode("GB")), "GB");
  EXPECT_EQ(Converter().GetUnknown(), RegionCode("ZZ"));
}

TEST(CanonicalRegionConverterTest, Dates) {
  EXPECT_EQ(Converter().GetCanonicalDate(RegionCode("RS")), "20061005");
  EXPECT_EQ(Converter().GetCanonicalDate(RegionCode("LT")), "19920615");
  EXPECT_EQ(Converter().GetCanonicalDate(RegionCode("TP")), "19751128");
  EXPECT_EQ(Converter().GetCanonicalDate(RegionCode("FR")), "19741215");
  // No entry means the default start date, for a current code such as FR and for an unknown one
  // alike.
  EXPECT_EQ(Converter().GetCanonicalDate(RegionCode("QQ")), "19741215");
  EXPECT_EQ(Converter().GetNoncanonicalDate(RegionCode("CS")), "20061005");
  EXPECT_EQ(Converter().GetNoncanonicalDate(RegionCode("BU")), "19891205");
  EXPECT_EQ(Converter().GetNoncanonicalDate(RegionCode("FR")), "");
}

TEST(RegionFlagTest, SingleRegion) {
  RegionCode region("FR");
  std::string error;
  EXPECT_TRUE(AbslParseFlag("uk", &region, &error));
  EXPECT_EQ(region, RegionCode("GB"));
  EXPECT_TRUE(AbslParseFlag("zz", &region, &error));
  EXPECT_EQ(region, RegionCode("ZZ"));
  EXPECT_EQ(error, "");

  // Set to a value the parser would not produce from "usa", so the check below shows that a failed
  // parse leaves the target alone.
  region = RegionCode("FR");
  EXPECT_FALSE(AbslParseFlag("usa", &region, &error));
  EXPECT_EQ(region, RegionCode("FR"));
  EXPECT_EQ(error, "Can't convert 'usa' to a valid region code. ");
  EXPECT_EQ(AbslUnparseFlag(RegionCode("419")), "419");
}

TEST(RegionFlagTest, RegionList) {
  std::vector<RegionCode> regions = {RegionCode("FR")};
  std::string error;
  // The first piece replaces nothing by itself: the initial FR disappears because the parser
  // clears the vector before reading.
  EXPECT_TRUE(AbslParseFlag("de, ,,  us ", &regions, &error));
  EXPECT_THAT(regions, ::testing::ElementsAre(RegionCode("DE"), RegionCode("US")));
  EXPECT_EQ(AbslUnparseFlag(regions), "DE,US");

  EXPECT_FALSE(AbslParseFlag("de,x1,us", &regions, &error));
  // DE was stored before "x1" failed, and "us" was never reached.
  EXPECT_THAT(regions, ::testing::ElementsAre(RegionCode("DE")));
  EXPECT_EQ(error, "Can't convert 'x1' to a valid region code. ");

  EXPECT_TRUE(AbslParseFlag("", &regions, &error));
  EXPECT_TRUE(regions.empty());
  EXPECT_EQ(AbslUnparseFlag(regions), "");
}

}  // namespace
}  // namespace i18n_identifiers
