// The "n4m" data through the match normaliser: values worked out by hand from the
// Unicode character data, not read from the generator's output.
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "text/normalize/normalize_utf8.h"
#include "unicode/utf8.h"

namespace {

// Encodes code points as UTF-8, so the tables below can be written as numbers; 0xDF, for example,
// becomes the bytes C3 9F.
std::string U(const std::vector<char32_t>& code_points) {
  std::string out;
  for (char32_t c : code_points) {
    char bytes[U8_MAX_LENGTH];
    int32_t n = 0;
    // The unsafe macro checks neither the value nor the room left, so callers must pass valid
    // scalar values; U8_MAX_LENGTH bytes hold the longest sequence.
    U8_APPEND_UNSAFE(bytes, n, c);
    out.append(bytes, static_cast<size_t>(n));
  }
  return out;
}

struct Case {
  const char* what;
  std::vector<char32_t> input;
  std::vector<char32_t> expected;
};

// Compares encoded bytes, not code points. EXPECT_EQ does not stop the loop, so one run reports
// every failing row, each labelled by its `what` text.
void ExpectCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NormalizeUTF8::NormalizeForMatch(U(c.input)), U(c.expected));
  }
}

// Rows pair mappings that apply with close relatives that must stay: circled A folds to its small
// form, while circled one, one half and superscript two are unchanged. The half-width KA row needs
// two steps, as both characters are first mapped to their ordinary forms and then composed into
// 0x30AC. The solidus rows show that 0x3C 0x338 is not composed and 0x226E is not taken apart.
TEST(N4mDataTest, WorkedValues) {
  ExpectCases({
      {"Strasse with sharp s", {0x53, 0x74, 0x72, 0x61, 0xDF, 0x65},
       {0x73, 0x74, 0x72, 0x61, 0xDF, 0x65}},
      {"capital I with dot", {0x130}, {0x69}},
      {"title-case DZ caron", {0x1C5}, {0x64, 0x17E}},
      {"fi ligature", {0xFB01}, {0x66, 0x69}},
      {"full-width A1", {0xFF21, 0xFF11}, {0x61, 0x31}},
      {"half-width KA and voiced mark", {0xFF76, 0xFF9E}, {0x30AC}},
      {"Roman twelve", {0x216B}, {0x217B}},
      {"circled A", {0x24B6}, {0x24D0}},
      {"circled one", {0x2460}, {0x2460}},
      {"one half", {0xBD}, {0xBD}},
      {"superscript two", {0xB2}, {0xB2}},
      {"square era name", {0x337F}, {0x337F}},
      {"lam-alef isolated", {0xFEFB}, {0x644, 0x627}},
      {"tatweel", {0x61, 0x640, 0x62}, {0x61, 0x62}},
      {"zero-width joiner", {0x61, 0x200D, 0x62}, {0x61, 0x62}},
      {"e and acute", {0x65, 0x301}, {0xE9}},
      {"Angstrom sign", {0x212B}, {0xE5}},
      {"Greek capital with prosgegrammeni", {0x1F88}, {0x1F00, 0x3B9}},
      {"less-than and long solidus", {0x3C, 0x338}, {0x3C, 0x338}},
      {"not less-than", {0x226E}, {0x226E}},
      {"spacing voiced mark", {0x309B}, {0x3099}},
      {"Malayalam chillu", {0xD7A}, {0xD23, 0xD4D}},
  });
}

// The mark separator row depends on order: 0x200C has to go before composition, or 0x61 and 0x301
// would not meet to form 0xE1. Cherokee folds from small to capital, the reverse of the Latin
// rows.
TEST(N4mDataTest, EdgeCases) {
  ExpectCases({
      // Assigned after Unicode 15.1, with a case folding in later data.
      {"Cyrillic capital TJE", {0x1C89}, {0x1C89}},
      {"Latin capital ram's horn", {0xA7CB}, {0xA7CB}},
      {"deleted mark separator lets letters meet", {0x61, 0x200C, 0x301}, {0xE1}},
      {"sharp s has only a full folding", {0xDF}, {0xDF}},
      {"capital sharp s folds simply", {0x1E9E}, {0xDF}},
      {"long s t ligature", {0xFB05}, {0x73, 0x74}},
      {"Roman numeral one", {0x2160}, {0x2170}},
      {"small Roman numeral one", {0x2170}, {0x2170}},
      {"compatibility jamo", {0x3131}, {0x3131}},
      {"half-width jamo", {0xFFA1}, {0x3131}},
      {"Cherokee small letter", {0xAB70}, {0x13A0}},
      {"Cherokee capital letter", {0x13A0}, {0x13A0}},
  });
}

// The Hangul row checks algorithmic composition: the first two jamo give 0xAC00, and the final one
// adds 0x11A8 - 0x11A7 = 1, hence 0xAC01.
TEST(N4mDataTest, SpotChecksFromTheCharacterData) {
  ExpectCases({
      {"final sigma", {0x3C2}, {0x3C3}},
      {"ypogegrammeni", {0x345}, {0x3B9}},
      {"Kelvin sign", {0x212A}, {0x6B}},
      {"Ohm sign", {0x2126}, {0x3C9}},
      {"A and ring compose", {0x41, 0x30A}, {0xE5}},
      {"long s with dot", {0x1E9B}, {0x1E61}},
      {"IJ", {0x132}, {0x69, 0x6A}},
      {"DZ caron", {0x1C4}, {0x64, 0x17E}},
      {"n preceded by apostrophe", {0x149}, {0x2BC, 0x6E}},
      {"mathematical bold A", {0x1D400}, {0x61}},
      {"mathematical bold zero", {0x1D7CE}, {0x30}},
      {"double-struck C", {0x2102}, {0x63}},
      {"Hebrew wide ayin", {0xFB20}, {0x5E2}},
      {"alef symbol", {0x2135}, {0x5D0}},
      {"Hangzhou numeral ten", {0x3038}, {0x5341}},
      {"square Reiwa", {0x32FF}, {0x4EE4, 0x548C}},
      {"squared CJK", {0x1F23B}, {0x914D}},
      {"square m squared", {0x33A1}, {0x33A1}},
      {"rial sign", {0xFDFC}, {0xFDFC}},
      {"Arabic fathatan isolated", {0xFE70}, {0x64B}},
      {"shadda with dammatan isolated", {0xFC5E}, {0x64C, 0x651}},
      {"half-width ideographic full stop", {0xFF61}, {0xFF61}},
      {"no-break space", {0xA0}, {0xA0}},
      {"vertical comma", {0xFE10}, {0xFE10}},
      {"subscript one", {0x2081}, {0x2081}},
      {"Hangul syllable recomposes", {0x1100, 0x1161, 0x11A8}, {0xAC01}},
      {"Hangul syllable stays", {0xAC01}, {0xAC01}},
      {"capital E acute", {0xC9}, {0xE9}},
      {"Yiddish double vav", {0x5F0}, {0x5D5, 0x5D5}},
      {"squared three D", {0x1F19B}, {0x33, 0x64}},
  });
}

// Each character is set between "x" and "y", so a deletion shows as exactly "xy" and a kept
// character must come back in place.
TEST(N4mDataTest, DeletesOnlyTheListedInvisibleCharacters) {
  const std::vector<char32_t> kDeleted = {0x640,  0x180B, 0x180F, 0x200C, 0x200F, 0x202A,
                                          0x202E, 0x2065, 0x206F, 0xFE00, 0xFE0F, 0xFE73,
                                          0xFFF0, 0xE0000, 0xE0002, 0xE0080, 0xE0100, 0xE0FFF};
  // Several entries sit right beside a deleted one to pin the edges of the ranges: 0x200B stays
  // while 0x200C goes, 0x2064 stays while 0x2065 goes, and 0xE0001 stays between the deleted
  // 0xE0000 and 0xE0002.
  const std::vector<char32_t> kKept = {0xAD,   0x34F,  0x61C,  0x180E, 0x200B, 0x2060,
                                       0x2064, 0xFEFF, 0xE0001, 0xE0020, 0xE0041, 0xE007F};
  for (char32_t c : kDeleted) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_EQ(NormalizeUTF8::NormalizeForMatch(U({0x78, c, 0x79})), "xy");
  }
  for (char32_t c : kKept) {
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_EQ(NormalizeUTF8::NormalizeForMatch(U({0x78, c, 0x79})), U({0x78, c, 0x79}));
  }
}

// Checks that a second pass changes nothing and that the quick check agrees with the normaliser on
// both the raw and the finished text.
TEST(N4mDataTest, OutputIsNormalizedAndStable) {
  const std::string text = U({0x53, 0xDF, 0x1F88, 0xFB05, 0x212B, 0xFF76, 0xFF9E, 0x130});
  const std::string once = NormalizeUTF8::NormalizeForMatch(text);
  // This must come out false for the next check to mean anything, because IsNormalizedForMatch
  // also answers true when the normaliser could not be created.
  EXPECT_FALSE(NormalizeUTF8::IsNormalizedForMatch(text));
  EXPECT_TRUE(NormalizeUTF8::IsNormalizedForMatch(once));
  EXPECT_EQ(NormalizeUTF8::NormalizeForMatch(once), once);
}

}  // namespace
