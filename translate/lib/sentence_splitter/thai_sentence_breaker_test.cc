/*
 * Checks ThaiSentenceBreaker directly: first the yes-or-no decision for pairs of pieces, then the
 * death on an unknown strategy, then the regrouping of whole texts. Break builds on the decision,
 * so a failing row in the first test can explain a failure in the last.
 */
#include "translate/lib/sentence_splitter/thai_sentence_breaker.h"

#include <string>

#include "gtest/gtest.h"

namespace {

struct Case {
  std::string left, right, strategies;
  bool broken;
};

TEST(ThaiSentenceBreakerTest, ShouldBeBroken) {
  const ThaiSentenceBreaker breaker;
  const std::string twenty = "กกกกกกกกกกกกกกกกกกกก";
  // The rows sit on the limits: 12 characters with a period stay joined while the same length with
  // "!" breaks, and under "after25ng" nine characters break but eight do not.
  const Case cases[] = {
      {"", "x", "noneshort", false},
      {"กกกกกกกกกกก.", "x", "noneshort", false},          // 12 characters ending in "."
      {"กกกกกกกกกกก!", "กกกกกกกกกกกกกกกกก", "noneshort", true},  // short, ends a sentence
      {twenty, twenty, "noneshort", true},
      {twenty + ",", twenty, "noneshort", false},
      {twenty + ".", twenty, "noneshort", true},
      {"abcdefghi", "(abc)", "after25ng", false},
      {"abcdefghi", "abc", "after25ng", true},
      {"abcdefgh", "abc", "after25ng", false},          // not more than 8 characters
      {"abcdefghi,", "abc", "x after25ng y", false},
      {"ab", "cd", "after25ng noneshort", false},       // noneshort wins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left + " | " + c.right + " | " + c.strategies);
    EXPECT_EQ(breaker.ShouldBeBroken(c.left, c.right, c.strategies), c.broken);
  }
  // The two bytes encode U+00BF, the last character of the range 0xA1 to 0xBF.
  EXPECT_TRUE(breaker.EndsWithPunctuation("a\xC2\xBF"));
  EXPECT_FALSE(breaker.EndsWithPunctuation("a\\"));
  EXPECT_TRUE(breaker.IsShort("\x01\x02"));  // controls count as spaces
  EXPECT_TRUE(breaker.ContainsApplicableLetter("x ກ"));
  EXPECT_FALSE(breaker.ContainsApplicableLetter("abc"));
}

TEST(ThaiSentenceBreakerDeathTest, AnUnknownStrategyStopsTheProgram) {
  const ThaiSentenceBreaker breaker;
  // Both pieces must be non-empty, or the call would return before it reaches the strategy.
  EXPECT_DEATH(breaker.ShouldBeBroken("a", "b", "other"),
               "Unrecognized Thai reordering strategy: other");
}

TEST(ThaiSentenceBreakerTest, BreakRegroupsUnits) {
  const ThaiSentenceBreaker breaker;
  // Tabs separate units and spaces separate tokens, so this text has four units, the first of two
  // tokens.
  PreProcText input("กกกกกกกกกกกกกกก กกก\tกกกกกกกกกกกกกกก\tabc\tdef.");
  PreProcText output;
  breaker.Break(input, "noneshort add_periods", /*merge=*/false, &output);
  // Without merging, the four units stay four; "def." already ends a sentence and gets no extra
  // period.
  EXPECT_EQ(output.GetString(" ", "|"),
            "กกกกกกกกกกกกกกก กกก .|กกกกกกกกกกกกกกก .|abc .|def.");
  // The same output is passed again, which works because Break clears it first.
  breaker.Break(input, "noneshort", /*merge=*/true, &output);
  // The two long Thai units are parted; the short "abc" joins its Thai neighbour; the
  // Latin units, without applicable letters, are always parted.
  EXPECT_EQ(output.GetString(" ", "|"),
            "กกกกกกกกกกกกกกก กกก|กกกกกกกกกกกกกกก abc|def.");
  PreProcText joined("กกก\tกกก");
  breaker.Break(joined, "noneshort", /*merge=*/true, &output);
  EXPECT_EQ(output.GetString(" ", "|"), "กกก กกก");
  PreProcText empty;
  // output still holds the joined text from above, so a count of 0 shows that an empty input
  // clears it too.
  breaker.Break(empty, "noneshort", true, &output);
  EXPECT_EQ(output.NUnits(), 0);
}

}  // namespace
