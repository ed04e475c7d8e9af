#include "nlp/preproc/upp2/char_normalizer.h"

#include <list>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "unicode/utf8.h"

namespace nlp::universal_preprocessor {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;

const CharNormalizer& Normalizer() {
  static const CharNormalizer* const normalizer = new CharNormalizer;
  return *normalizer;
}

std::string Utf8(int32_t c) {
  char buffer[4];
  int32_t length = 0;
  U8_APPEND_UNSAFE(buffer, length, c);
  return std::string(buffer, length);
}

std::string Normalized(const std::string& text) {
  return Normalizer().NormalizeCharacters(i18n::languages::UNKNOWN_LANGUAGE, text).first;
}

TEST(CharNormalizerTest, MapRows) {
  EXPECT_EQ(Normalizer().map().size(), 375u);
  // Every digit of the sixteen runs.
  for (const int32_t start : {0x0660, 0x06F0, 0x0966, 0x09E6, 0x0A66, 0x0AE6, 0x0BE6, 0x0C66,
                              0x0CE6, 0x0D66, 0x0E50, 0x0ED0, 0x0F20, 0x1040, 0x1090, 0x17E0}) {
    std::string run;
    for (int d = 0; d < 10; ++d) run += Utf8(start + d);
    EXPECT_EQ(Normalized(run), "0123456789") << std::hex << start;
  }
  struct Case {
    int32_t source;
    const char* target;
  };
  const Case kCases[] = {
      {0xFF01, "!"},  {0xFF21, "A"},  {0xFF3B, "["},  {0xFF3D, "]"},  {0xFF3F, "_"},
      {0xFF41, "a"},  {0xFF5E, "~"},  {0xFF40, "'"},  {0x203C, "!"},  {0x00AB, "\""},
      {0x301F, "\""}, {0xFF63, "\""}, {0xFE5F, "#"},  {0xFE69, "$"},  {0x2031, "%"},
      {0xFE60, "&"},  {0x201B, "'"},  {0x0F3C, "("},  {0xFF60, ")"},  {0x2217, "*"},
      {0xFE62, "+"},  {0x3001, ","},  {0x00AD, "-"},  {0x2212, "-"},  {0x3002, "."},
      {0x0F0E, "."},  {0x2215, "/"},  {0x17D6, ":"},  {0x061B, ";"},  {0x3008, "<"},
      {0xFE66, "="},  {0x203A, ">"},  {0x061F, "?"},  {0xFE6B, "@"},  {0xFE5D, "["},
      {0x2216, "\\"}, {0xFE5E, "]"},  {0xFE5B, "{"},  {0xFE5C, "}"},  {0xFFE0, "\u00A2"},
      {0xFFE1, "\u00A3"}, {0xFFE5, "\u00A5"}, {0xFFE6, "\u20A9"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Normalized(Utf8(c.source)), c.target) << std::hex << c.source;
  }
  // The full-width backslash is not mapped.
  EXPECT_FALSE(Normalizer().map().contains(0xFF3C));
  EXPECT_EQ(Normalized("\uFF3C"), "\uFF3C");
}

TEST(CharNormalizerTest, SpacesAndCharactersOutsideInterchange) {
  EXPECT_EQ(Normalized("a\u200Bb\u00A0c\td\u3000e\uFEFFf\u200Eg"), "a b c d e f g");
  EXPECT_EQ(Normalized(std::string("a\x01" "b\x7F" "c\u0085d\uFDD0e\uFFFEf")),
            "a b c d e f");
  // A byte that starts no character is a space too.
  EXPECT_EQ(Normalized("a\xFF" "b"), "a b");
  // Every ASCII control is a space; every other ASCII character stays, with its offsets.
  for (int c = 0; c < 0x80; ++c) {
    const std::string text = std::string("x") + static_cast<char>(c) + "y";
    const std::string expected = c < 0x20 || c == 0x7F ? "x y" : text;
    const auto [normalized, offsets] =
        Normalizer().NormalizeCharacters(i18n::languages::UNKNOWN_LANGUAGE, text);
    EXPECT_EQ(normalized, expected) << c;
    EXPECT_THAT(std::vector<int>(offsets.begin(), offsets.begin() + 4), ElementsAre(0, 1, 2, 3))
        << c;
  }
}

TEST(CharNormalizerTest, EthiopicAndArmenian) {
  // Two wordspaces in a row read as one full stop; one stays.
  EXPECT_EQ(Normalized("a\u1361\u1361b"), "a.b");
  EXPECT_EQ(Normalized("a\u1361b"), "a\u1361b");
  // A grave accent after an Armenian letter is the Armenian comma.
  EXPECT_EQ(Normalized("\u0561`"), "\u0561,");
  EXPECT_EQ(Normalized("a`"), "a`");
}

TEST(CharNormalizerTest, HalfWidthKatakana) {
  struct Case {
    const char* half;
    const char* full;
  };
  const Case kCases[] = {
      {"\uFF76", "\u30AB"},              // KA
      {"\uFF76\uFF9E", "\u30AC"},        // KA + voiced mark = GA
      {"\uFF8A\uFF9F", "\u30D1"},        // HA + semi-voiced mark = PA
      {"\uFF73\uFF9E", "\u30F4"},        // U + voiced mark = VU
      {"\uFF71\uFF9E", "\u30A2\u3099"},  // A takes no mark: the mark stays on its own
      {"\uFF9E", "\u3099"},              // a mark alone is the combining mark
      {"\uFF70", "\u30FC"},
      {"\uFF65", "\u30FB"},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(Normalized(c.half), c.full) << c.half;
  }
  // The combined letter starts at 0 and ends at the input's end.
  const auto [text, offsets] =
      Normalizer().NormalizeCharacters(i18n::languages::UNKNOWN_LANGUAGE, "\uFF76\uFF9Ex");
  EXPECT_EQ(text, "\u30ACx");
  EXPECT_EQ(offsets[0], 0);
  EXPECT_EQ(offsets[3], 6);
  EXPECT_EQ(offsets[4], 7);
}

TEST(CharNormalizerTest, OffsetVector) {
  const std::string input = "\uFF21\uFF22 c";  // full-width A, B, a space, c
  const auto [text, offsets] =
      Normalizer().NormalizeCharacters(i18n::languages::UNKNOWN_LANGUAGE, input);
  EXPECT_EQ(text, "AB c");
  ASSERT_EQ(offsets.size(), 4 * input.size());
  EXPECT_EQ(offsets[0], 0);
  EXPECT_EQ(offsets[1], 3);
  EXPECT_EQ(offsets[2], 6);
  EXPECT_EQ(offsets[3], 7);
  EXPECT_EQ(offsets[4], 8);
  for (size_t i = 5; i < offsets.size(); ++i) EXPECT_EQ(offsets[i], -1) << i;

  const auto [empty, empty_offsets] =
      Normalizer().NormalizeCharacters(i18n::languages::UNKNOWN_LANGUAGE, "");
  EXPECT_EQ(empty, "");
  EXPECT_THAT(empty_offsets, ElementsAre(0));
}

TEST(CharNormalizerTest, UnNormalizeGivesInputBytesAndOffsets) {
  const std::string input = "\uFF21\uFF22\u200Bcd";
  const auto [text, offsets] =
      Normalizer().NormalizeCharacters(i18n::languages::UNKNOWN_LANGUAGE, input);
  ASSERT_EQ(text, "AB cd");
  const std::list<Token> tokens = {Token("AB", true, 0, 2), Token("cd", false, 3, 5)};
  const auto restored = Normalizer().UnNormalizeCharacters(input, offsets, 100, tokens);
  ASSERT_TRUE(restored.ok()) << restored.status();
  EXPECT_THAT(*restored, ElementsAre(Token("\uFF21\uFF22", true, 100, 106),
                                     Token("cd", false, 109, 111)));

  // A token end inside a character of the normalised text.
  EXPECT_THAT(Normalizer().UnNormalizeCharacters("abc", {0, 1, -1, 3, -1}, 0,
                                                 {Token("x", false, 1, 2)}),
              StatusIs(absl::StatusCode::kInternal));
  // Offsets past the end of the vector.
  EXPECT_THAT(Normalizer().UnNormalizeCharacters(input, offsets, 0,
                                                 {Token("x", false, 0, 4 * 11)}),
              StatusIs(absl::StatusCode::kOutOfRange));
}

TEST(CharNormalizerTest, UnmappedTextComesBackUnchanged) {
  const std::string input = "\u4E2D\u6587 text";
  const auto [text, offsets] =
      Normalizer().NormalizeCharacters(i18n::languages::UNKNOWN_LANGUAGE, input);
  EXPECT_EQ(text, input);
  const auto restored = Normalizer().UnNormalizeCharacters(
      input, offsets, 0, {Token(text, false, 0, static_cast<int32_t>(text.size()))});
  ASSERT_TRUE(restored.ok());
  EXPECT_THAT(*restored, ElementsAre(Token(input, false, 0, 11)));
}

}  // namespace
}  // namespace nlp::universal_preprocessor
