#include "nlp/preproc/internal/unicode_normalizer.h"

#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include "gtest/gtest.h"
#include "unicode/utf8.h"

namespace nlp {
namespace {

TEST(UnicodeNormalizerTest, NormalizesTheTellingCases) {
  struct Case {
    const char* input;
    const char* expected;
  };
  const Case kCases[] = {
      // Half-width katakana with their voiced marks compose in the first pass.
      {"ｶﾞｷﾞ", "ガギ"},
      {"ﾊﾟ", "パ"},
      {"か\u3099", "が"},
      {"ウ\u309B", "ヴ"},
      // A lone half-width voiced mark only becomes the combining mark.
      {"\uFF9E", "\u3099"},
      {"ＡＢＣ１２３", "ABC123"},
      {"ｱ", "ア"},
      // Arabic vowel marks and tatweel go; Arabic-Indic digits become ASCII.
      {"كَتَبَ", "كتب"},
      {"كـتاب", "كتاب"},
      {"٣", "3"},
      {"۴२๕", "425"},
      {"Ș", "Ş"},
      {"፡፡", "."},
      {"", ""},
      // Typographic punctuation and spaces.
      {"‘a’ “b”", "'a' \"b\""},
      {"a\u00A0b\u3000c", "a b c"},
      {"x\u2014y\u2212z", "x-y-z"},
      {"、。", ",."},
      {"\uFEFF", " "},
      {"a\u200Db", "ab"},
      // Between two emoji the joiner stays: it makes them one picture.
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
      {"\U0001F469\U0001F3FD\u200D\U0001F4BB", "\U0001F469\U0001F3FD\u200D\U0001F4BB"},
      {"\u2764\uFE0F\u200D\U0001F525", "\u2764\uFE0F\u200D\U0001F525"},
      {"a\u200D\U0001F469 \U0001F469\u200Db", "a\U0001F469 \U0001F469b"},
      // Presentation forms and ligatures.
      {"\uFB01", "fi"},
      // A ligature takes the case of the word it stands in.
      {"\uFB01le O\uFB03ce O\uFB00", "file Office Off"},
      {"\uFB01LE O\uFB03CE \uFB06OP", "FILE OFFICE STOP"},
      {"\uFEFB", "لا"},
      {"\U0001D6C2", "α"},
      // The other kinds.
      {"\u10A0", "\u10D0"},
      {"\u300E", "\u300C"},
      {"\u0F0D", "\u0F0B."},
      {"\uFFA1", "\u3131"},
      {"\u06C0", "\u06D5\u0654"},
      {"\u0929", "\u0928\u093C"},
      // Each character is replaced once: the combining mark of an isolated vowel mark is
      // not deleted again.
      {"\uFE70", "\u064B"},
      // Invalid bytes read as the replacement character.
      {"a\xFF", "a\uFFFD"},
      {"\xC3", "\uFFFD"},
      {"a\xC3(", "a\uFFFD("},
      // Latin-1 letters stay; the Latin-1 characters the map holds are replaced, also
      // between letters that stay.
      {"año Élan ÿ¿", "año Élan ÿ¿"},
      {"a\u00B4b\u00A6c", "a'b|c"},
      {"co\u00ADop", "co-op"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(UnicodeNormalizer::NormalizeString(c.input), c.expected);
  }
}

// Text of code points below 256 that the maps leave alone comes back without the passes:
// every such code point, alone and between letters, must read as the maps say.
TEST(UnicodeNormalizerTest, EveryCodePointBelow256ReadsAsTheMapsSay) {
  const UnicodeNormalizer::CharMap& map = UnicodeNormalizer::GetMap();
  for (char32_t c = 1; c < 256; ++c) {
    std::string written;
    if (c < 0x80) {
      written.push_back(static_cast<char>(c));
    } else {
      written.push_back(static_cast<char>(0xC0 | c >> 6));
      written.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    const auto it = map.find(static_cast<int32_t>(c));
    const std::string expected = it != map.end() ? it->second : written;
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_EQ(UnicodeNormalizer::NormalizeString(written), expected);
    EXPECT_EQ(UnicodeNormalizer::NormalizeString("x" + written + "y"), "x" + expected + "y");
  }
}

// The list that lets Latin text skip the passes is the maps' own: a code point missing from
// it would come back unchanged, one too many would only be slow.
TEST(UnicodeNormalizerTest, LowCodePointsChangedAreTheMapsOwn) {
  std::set<char32_t> derived;
  for (const auto& [key, replacement] : UnicodeNormalizer::GetMap()) {
    if (key < 256) derived.insert(static_cast<char32_t>(key));
  }
  for (const auto& [pair, replacement] : UnicodeNormalizer::GetTwoCharMap()) {
    UChar32 first = 0;
    int32_t i = 0;
    U8_NEXT(reinterpret_cast<const uint8_t*>(pair.data()), i, static_cast<int32_t>(pair.size()),
            first);
    if (0 <= first && first < 256) derived.insert(static_cast<char32_t>(first));
  }
  const std::set<char32_t> listed(std::begin(UnicodeNormalizer::kLowCodePointsChanged),
                                  std::end(UnicodeNormalizer::kLowCodePointsChanged));
  std::ostringstream line;
  for (const char32_t c : derived) {
    line << (c == *derived.begin() ? "" : ", ") << "0x" << std::uppercase << std::hex
         << static_cast<uint32_t>(c);
  }
  EXPECT_EQ(listed, derived) << "kLowCodePointsChanged[] = {" << line.str() << "};";
}

TEST(UnicodeNormalizerTest, MapsHaveTheirSizesAndSpotEntries) {
  EXPECT_EQ(UnicodeNormalizer::GetTwoCharMap().size(), 131u);
  const UnicodeNormalizer::CharMap& map = UnicodeNormalizer::GetMap();
  // The generated map: about 1,900 entries of six kinds.
  EXPECT_GT(map.size(), 1800u);
  EXPECT_LT(map.size(), 1950u);
  const std::pair<int32_t, const char*> kSpots[] = {
      {0xFF21, "A"},       {0xFF10, "0"},        {0xFF71, "\u30A2"}, {0xFF61, "\u3002"},
      {0x2000, " "},       {0x200A, " "},        {0xFB00, "ff"},     {0x0660, "0"},
      {0x06F0, "0"},       {0x0966, "0"},        {0x0E50, "0"},      {0x17E9, "9"},
      {0x0F29, "9"},       {0x2018, "'"},        {0x201D, "\""},     {0x2010, "-"},
      {0x2015, "-"},       {0x3001, ","},        {0x060C, ","},      {0x061F, "?"},
      {0x0964, "."},       {0x0965, "."},        {0x00AD, "-"},      {0x0300, ""},
      {0x0303, ""},        {0x065E, ""},         {0x0670, ""},       {0x0640, ""},
      {0x06D6, ""},        {0x06ED, ""},         {0x200C, ""},       {0x1FBD, ""},
      {0x1FFE, ""},        {0x0BCA, "\u0BC6\u0BBE"}, {0x2D25, "\u10F5"}, {0x021B, "\u0163"},
      {0x300F, "\u300D"},  {0xFFDC, "\u3163"},
  };
  for (const auto& [code_point, value] : kSpots) {
    SCOPED_TRACE(code_point);
    auto it = map.find(code_point);
    ASSERT_NE(it, map.end());
    EXPECT_EQ(it->second, value);
  }
  // Characters that must pass: ASCII, the okina, Thai and CJK text, the wave dash (the
  // universal preprocessor reads it as a range) and the Armenian ligatures.
  for (const int32_t kept : {0x41, 0x61, 0x02BB, 0x0E2F, 0x4E00, 0x3042, 0x301C, 0xFB13}) {
    EXPECT_FALSE(map.contains(kept)) << kept;
  }
}

}  // namespace
}  // namespace nlp
