/*
 * Checks the character classes against chosen code points and full counts, and the text model
 * through building, joining, token access and breaking of units. Most structural checks flatten a
 * PreProcText into nested string lists with one helper and compare the whole result, so both the
 * unit boundaries and the token order are covered. Spacing flags and raw forms don't appear in
 * those lists and are checked separately.
 */
#include "nlp/preproc/internal/preproc_text.h"

#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace {

using ::testing::ElementsAre;

// Collects only the text field of each token. An empty unit appears as an empty inner list, so it
// can't go unnoticed.
std::vector<std::vector<std::string>> Units(const PreProcText& text) {
  std::vector<std::vector<std::string>> units;
  for (int u = 0; u < text.NUnits(); ++u) {
    std::vector<std::string> tokens;
    const TextUnit* unit = text.GetUnit(u);
    for (int t = 0; t < unit->NTokens(); ++t) tokens.push_back(unit->GetConstToken(t)->text);
    units.push_back(tokens);
  }
  return units;
}

// PreProcText can't be copied; returning it works because the returned temporary is built directly
// in the caller's object. The parameter type also settles that a braced list, even an empty one,
// means a list of tokens.
PreProcText FromTokens(const std::vector<std::string>& tokens) { return PreProcText(tokens); }

TEST(CharClassesTest, Membership) {
  using Predicate = bool (*)(int);
  // The predicate's type picks the code point overload, since each function name also has a text
  // overload. Many values sit on either side of a range end, such as 0x24F and 0x250, where a
  // wrong bound would show.
  const struct {
    const char* name;
    Predicate predicate;
    std::vector<int> members;
    std::vector<int> others;
  } cases[] = {
      {"punctuation", &CharClasses::IsPunctuation, {0x21, 0x2F, 0x7E, 0xAB, 0x30FB, 0xFF65},
       {0x20, 0x30, 0x41, 0xA2, 0xFF66, -1}},
      {"digit", &CharClasses::IsDigit, {0x30, 0x39, 0x665, 0x6F9}, {0x966, 0xFF10, 0x2F}},
      {"latin", &CharClasses::IsLatin, {0x0, 0x24F, 0x1E00, 0x1EFF, 0x2C60, 0x2C7F},
       {0x250, 0x1DFF, 0x1F00, 0x2C80, -5}},
      {"open quote", &CharClasses::IsOpenQuote, {0x22, 0x27, 0x60, 0xAB, 0xBB, 0x201E, 0xFF62},
       {0x201A + 0x100, 0xFF63}},
      {"close quote", &CharClasses::IsCloseQuote, {0x22, 0x27, 0x60, 0xAB, 0xBB, 0x201D, 0xFF63},
       {0x201E, 0x201A, 0xFF62}},
      {"start sentence", &CharClasses::IsStartSentencePunctuation, {0xA1, 0xBF}, {0x21, 0x3F}},
      {"end sentence", &CharClasses::IsEndSentencePunctuation, {0x21, 0x2E, 0x3F, 0x3002, 0xFF61},
       {0x2C, 0xBF, 0x3001}},
      {"open expression", &CharClasses::IsOpenExpressionPunctuation, {0x28, 0x3C, 0x29FC, 0xFF5B},
       {0x29, 0x22}},
      {"close expression", &CharClasses::IsCloseExpressionPunctuation, {0x29, 0x3E, 0x29FD, 0xFF5D},
       {0x28, 0x22}},
      {"open", &CharClasses::IsOpenPunctuation, {0x22, 0x28, 0x300C, 0xFF62}, {0x29, 0xA1}},
      {"close", &CharClasses::IsClosePunctuation, {0x22, 0x29, 0x300D, 0xFF63}, {0x28, 0x2E}},
      {"leading", &CharClasses::IsLeadingSentencePunctuation, {0xBF, 0xA1, 0x28, 0xAB}, {0x2E}},
      {"trailing", &CharClasses::IsTrailingSentencePunctuation, {0x3002, 0x29, 0x2E, 0xBB},
       {0x28, 0xBF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A failing code point is printed in hexadecimal, in the notation of the tables.
    for (int member : c.members) EXPECT_TRUE(c.predicate(member)) << std::hex << member;
    for (int other : c.others) EXPECT_FALSE(c.predicate(other)) << std::hex << other;
  }

  // Sizes over the whole code space, counted from outside the tables.
  const auto count = [](Predicate predicate) {
    int n = 0;
    // Each true result adds 1. The upper bound is inclusive, so the last code point U+10FFFF is
    // tested as well.
    for (int c = 0; c <= 0x10FFFF; ++c) n += predicate(c);
    return n;
  };
  EXPECT_EQ(count(&CharClasses::IsPunctuation), 242);
  // 23 open quotes and 36 open brackets.
  EXPECT_EQ(count(&CharClasses::IsOpenPunctuation), 59);
  EXPECT_EQ(count(&CharClasses::IsClosePunctuation), 56);
  EXPECT_EQ(count(&CharClasses::IsLeadingSentencePunctuation), 61);
  // 20 close quotes, 36 close brackets and 39 sentence ends.
  EXPECT_EQ(count(&CharClasses::IsTrailingSentencePunctuation), 95);
}

TEST(CharClassesTest, TextFormIsExactlyOneCharacter) {
  // The bytes C2 AB are U+00AB; the same character twice, on the next line, is no longer a single
  // one.
  EXPECT_TRUE(CharClasses::IsPunctuation("\xC2\xAB"));
  EXPECT_FALSE(CharClasses::IsPunctuation("\xC2\xAB\xC2\xAB"));
  EXPECT_FALSE(CharClasses::IsPunctuation(""));
  // 0xFF can't start a sequence. It reads as U+FFFD with a length of one byte, so it does count as
  // one character, but one outside the class.
  EXPECT_FALSE(CharClasses::IsPunctuation("\xFF"));
  // A truncated sequence reads as U+FFFD of one byte, which leaves a byte over.
  EXPECT_FALSE(CharClasses::IsPunctuation("\xE3\x80"));
  EXPECT_TRUE(CharClasses::IsDigit("\xD9\xA5"));       // U+0665
  EXPECT_FALSE(CharClasses::IsDigit("\xE0\xA5\xA6"));  // U+0966
  EXPECT_TRUE(CharClasses::IsTrailingSentencePunctuation("\xE3\x80\x82"));  // U+3002
  EXPECT_TRUE(CharClasses::IsOpenQuote("\xE2\x80\x9E"));                    // U+201E
  EXPECT_FALSE(CharClasses::IsCloseQuote("\xE2\x80\x9E"));
  EXPECT_TRUE(CharClasses::IsLatin("\xC9\x8F"));    // U+024F
  EXPECT_FALSE(CharClasses::IsLatin("\xC9\x90"));   // U+0250
  // U+0000 itself counts as Latin, so this would come out true if the overlong form were decoded.
  EXPECT_FALSE(CharClasses::IsLatin("\xC0\x80"));   // overlong NUL
  EXPECT_TRUE(CharClasses::IsStartSentencePunctuation("\xC2\xBF"));
}

TEST(PreProcTextTest, BuildingUnits) {
  // The two adjacent tabs enclose an empty unit, which is kept, while doubled and trailing blanks
  // yield no tokens.
  EXPECT_THAT(Units(PreProcText("a b\t\t c  d ")),
              ElementsAre(ElementsAre("a", "b"), ElementsAre(), ElementsAre("c", "d")));
  EXPECT_THAT(Units(PreProcText("")), ElementsAre(ElementsAre()));
  EXPECT_THAT(Units(FromTokens({})), ElementsAre(ElementsAre()));
  PreProcText text(std::vector<std::string>{"x", "y"});
  EXPECT_EQ(text.NTokens(), 2);
  text.AppendNewUnit("p  q");
  text.AppendNewUnit(std::vector<std::string>{"r"});
  // Two tokens from the constructor, two from "p  q" and one from the last list.
  EXPECT_EQ(text.NTokens(), 5);
  EXPECT_EQ(text.GetUnit(1)->GetConstToken(1)->raw, "q");

  PreProcText copy;
  copy.Set(*text.GetUnit(1));
  EXPECT_THAT(Units(copy), ElementsAre(ElementsAre("p", "q")));

  // The text has three units by now, hence the valid range 0..2 in both warnings.
  lexora::testing::ScopedLogCapture logs;
  EXPECT_EQ(text.GetUnit(-1), nullptr);
  EXPECT_EQ(text.GetUnit(3), nullptr);
  EXPECT_THAT(logs.messages(), ElementsAre("unit index -1 out of bounds (valid range: 0..2)",
                                           "unit index 3 out of bounds (valid range: 0..2)"));
}

TEST(PreProcTextTest, Strings) {
  PreProcText text("a b\tc");
  EXPECT_EQ(text.GetString(" ", " | "), "a b | c");
  text.AppendNewUnit();
  // The new unit is empty but still gets its separator, which leaves one at the end.
  EXPECT_EQ(text.GetString(" ", "|"), "a b|c|");

  TextUnit unit;
  unit.AppendToken("a");
  unit.AppendToken("b", "b", true, /*attach=*/true, false);
  unit.AppendToken("c");
  // The attachment of b wins over the space flag that c has by default.
  EXPECT_EQ(unit.GetRawString(" ", "~"), "a bc");

  TextUnit flags;
  flags.AppendToken(Token("", "x", true));
  flags.AppendToken(Token("", "", true, true));     // empty raw, passes its attach on
  flags.AppendToken(Token("y", "y", true));
  flags.AppendToken(Token("z", "z", true, false, true));
  flags.AppendToken(Token("w", "w", false, false, true));
  // x is written first and takes no separator. y has a space flag but is attached through the
  // empty token before it. z has both flags and gets both separators in order, and w has only the
  // zero-width one.
  EXPECT_EQ(flags.GetRawString("_", "~"), "xy_~z~w");
  EXPECT_EQ(flags.GetString("+"), "y+z+w");

  PreProcText zero_width;
  zero_width.AppendNewUnit()->AppendToken("a", "a", false);
  zero_width.GetUnit(0)->AppendToken("b", "b", false, false, true);
  // The literal is split because a hexadecimal escape would otherwise take in the following b as
  // another digit.
  EXPECT_EQ(zero_width.GetRawString(" ", "\n"), "a\xE2\x80\x8B" "b");
}

TEST(PreProcTextTest, TokenAccess) {
  TextUnit unit;
  unit.AppendToken("a");
  unit.AppendToken("b");
  Token* previous = nullptr;
  Token* current = nullptr;
  Token* next = nullptr;
  unit.GetTokenContext(0, &previous, &current, &next);
  EXPECT_EQ(previous, nullptr);
  EXPECT_EQ(current->text, "a");
  EXPECT_EQ(next->text, "b");
  unit.GetTokenContext(1, &previous, &current, &next);
  EXPECT_EQ(previous->text, "a");
  EXPECT_EQ(next, nullptr);
  // Pointers stay valid while tokens are appended.
  Token* first = unit.GetToken(0);
  // Enough appends to make the vector reallocate, so a token stored directly in it would have
  // moved.
  for (int k = 0; k < 100; ++k) unit.AppendToken("x");
  EXPECT_EQ(first, unit.GetToken(0));
  // The expected message is a regular expression, so its parentheses are escaped.
  EXPECT_DEATH(unit.GetToken(unit.NTokens()), "index < tokens_->size\\(\\)");
  EXPECT_DEATH(unit.GetConstToken(-1), "index < tokens_->size\\(\\)");

  const Token defaults;
  // This default is why tokens appended from a plain string are separated in the raw output.
  EXPECT_TRUE(defaults.space_precedes);
  EXPECT_FALSE(defaults.attach_to_next);
  EXPECT_FALSE(defaults.zero_width_space_precedes);
}

TEST(PreProcTextTest, BreakUnitsLongerThan) {
  // Each expected list follows from cutting at the back first. With five full stops and a limit of
  // 2, the cuts fall at 3 and then at 1, so the single token ends up in front. In the last case
  // the window is "( b ) c", and its first break gives the cut at 2.
  const struct {
    const char* name;
    std::vector<std::string> tokens;
    int max_tokens;
    std::vector<std::vector<std::string>> expected;
  } cases[] = {
      {"cut after punctuation or after the window's first token",
       {"a", "b", ",", "c", "d", "e", "f", "g"},
       3,
       {{"a", "b", ","}, {"c", "d"}, {"e", "f", "g"}}},
      // The only break is the window's last token: cutting after it would make no progress.
      {"break on the window's last token", {"a", "b", "c", "d", "."}, 2, {{"a"}, {"b", "c"}, {"d", "."}}},
      {"every token a break", {".", ".", ".", ".", "."}, 2, {{"."}, {".", "."}, {".", "."}}},
      {"one token per unit", {"a", "b", "c"}, 1, {{"a"}, {"b"}, {"c"}}},
      {"the leftmost break wins", {"a", "(", "b", ")", "c"}, 3, {{"a", "("}, {"b", ")", "c"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PreProcText text = FromTokens(c.tokens);
    EXPECT_TRUE(text.BreakUnitsLongerThan(c.max_tokens));
    EXPECT_EQ(Units(text), c.expected);
  }

  PreProcText text("a b c\td e");
  // Three tokens are just within the limit, so nothing changes and the same object can be used for
  // the next call.
  EXPECT_FALSE(text.BreakUnitsLongerThan(3));
  // One broken unit is enough for true; "d e" has exactly two tokens and passes through whole.
  EXPECT_TRUE(text.BreakUnitsLongerThan(2));
  EXPECT_THAT(Units(text), ElementsAre(ElementsAre("a"), ElementsAre("b", "c"),
                                       ElementsAre("d", "e")));
  // Copies keep every field.
  PreProcText flags;
  TextUnit* unit = flags.AppendNewUnit();
  unit->AppendToken("a", "A", false, true, true);
  unit->AppendToken("b");
  // Stops the test if nothing was broken, since the token examined below would then be the
  // original and not a copy.
  ASSERT_TRUE(flags.BreakUnitsLongerThan(1));
  const Token* moved = flags.GetUnit(0)->GetConstToken(0);
  EXPECT_EQ(moved->raw, "A");
  EXPECT_FALSE(moved->space_precedes);
  EXPECT_TRUE(moved->attach_to_next);
  EXPECT_TRUE(moved->zero_width_space_precedes);
}

}  // namespace
