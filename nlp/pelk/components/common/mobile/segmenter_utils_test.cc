/*
 * Checks the character helpers on valid, truncated and malformed UTF-8, then the break and Thai
 * mark tables and the token offsets built from cut characters. Malformed inputs are written as
 * byte escapes, so each case shows exactly which bytes are rejected.
 */
#include "nlp/pelk/components/common/mobile/segmenter_utils.h"

#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace nlp_pelk::mobile {
namespace {

using ::lexora::testing::ScopedLogCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::HasSubstr;

// Returns owned strings, because the views point into the caller's text.
std::vector<std::string> Chars(std::string_view text) {
  std::vector<std::string_view> views;
  SegmenterUtils::GetUTF8Chars(text, &views);
  return std::vector<std::string>(views.begin(), views.end());
}

TEST(SegmenterUtilsTest, CharactersByLeadByte) {
  EXPECT_THAT(Chars("a中b"), ElementsAre("a", "中", "b"));
  // The explicit length 3 is needed, since a string built from the bare literal would stop at the
  // NUL.
  EXPECT_THAT(Chars(std::string("a\0b", 3)), ElementsAre("a", std::string(1, '\0'), "b"));
  // The literal is split because "\x80a" would be read as one longer hex escape.
  EXPECT_THAT(Chars("\x80" "a"), ElementsAre("\x80", "a"));  // stray continuation byte
  EXPECT_THAT(Chars(""), IsEmpty());
}

// E4 promises three bytes and only two are left, so the six characters already cut are dropped as
// well. The message counts 6 + 2 = 8 bytes. Logging is limited to once a minute per process, so
// the expected message depends on no earlier test having triggered it.
TEST(SegmenterUtilsTest, TruncatedLastCharacterEmptiesAndLogsNoText) {
  ScopedLogCapture capture;
  std::vector<std::string_view> chars;
  SegmenterUtils::GetUTF8Chars("secret\xE4\xB8", &chars);
  EXPECT_THAT(chars, IsEmpty());
  ASSERT_THAT(capture.messages(), ElementsAre(HasSubstr("Input text not valid utf8: 8 bytes")));
  EXPECT_THAT(capture.messages()[0], Not(HasSubstr("secret")));
}

// Each rejected byte becomes one '?', so lengths never change. In ED A0 80 the second byte is
// above 9F, so ED is replaced alone; A0 and 80 are then stray continuation bytes, which gives
// three marks.
TEST(SegmenterUtilsTest, RepairKeepsOffsetsAndWellFormedText) {
  struct Case {
    std::string input;
    std::string expected;
  } cases[] = {
      {"a中b", "a中b"},
      {"ab\xE4\xB8", "ab??"},                  // truncated last character
      {"\x80" "a", "?a"},                      // stray continuation byte
      {"\xE4" "ab", "?ab"},                    // lead byte without its continuation
      {"\xC0\xAF", "??"},                      // overlong
      {"\xED\xA0\x80", "???"},                 // surrogate
      {std::string("\0x", 2), std::string("\0x", 2)},  // NUL is a character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(SegmenterUtils::RepairUtf8(c.input), c.expected);
  }
}

TEST(SegmenterUtilsTest, BreakCharactersAndLevels) {
  EXPECT_EQ(SegmenterUtils::GetBreakCharSet().size(), 21u);
  // The last three are U+3000, U+2028 and U+E5E5.
  for (const char* c : {" ", "\t", "\n", "\xC2\xA0", "\xE3\x80\x80", "\xE2\x80\xA8",
                        "\xEE\x97\xA5"}) {
    EXPECT_TRUE(SegmenterUtils::IsBreakChar(c)) << c;
  }
  // U+200B comes directly after the range U+2000 to U+200A, so it guards the upper bound of that
  // loop.
  for (const char* c : {"\r", "\xE2\x80\x8B", "a", ""}) {
    EXPECT_FALSE(SegmenterUtils::IsBreakChar(c)) << c;
  }
  EXPECT_EQ(SegmenterUtils::BreakLevel("\n"), Token::LINE_BREAK);
  EXPECT_EQ(SegmenterUtils::BreakLevel("\xE2\x80\xA8"), Token::LINE_BREAK);
  EXPECT_EQ(SegmenterUtils::BreakLevel("\xE2\x80\xA9"), Token::SENTENCE_BREAK);
  EXPECT_EQ(SegmenterUtils::BreakLevel("\t"), Token::SPACE_BREAK);
  EXPECT_EQ(SegmenterUtils::BreakLevel("\xE3\x80\x80"), Token::SPACE_BREAK);
  EXPECT_EQ(SegmenterUtils::BreakLevel("a"), Token::NO_BREAK);
}

TEST(SegmenterUtilsTest, ThaiMarksJoinThePreviousCharacter) {
  const SegmenterUtils::PropertyMap& properties = SegmenterUtils::GetSegmentProperties();
  EXPECT_EQ(properties.size(), 17u);
  EXPECT_EQ(properties.at("\xE0\xB8\xB0"), SegmenterUtils::JOINS_PREVIOUS);  // U+0E30
  EXPECT_EQ(properties.at("\xE0\xB9\x8C"), SegmenterUtils::JOINS_PREVIOUS);  // U+0E4C
  // U+0E01 is a consonant, which starts a character of its own. The blank checked next separates
  // the marks in the source list and must not have become a key.
  EXPECT_FALSE(properties.contains("\xE0\xB8\x81"));                         // U+0E01
  EXPECT_FALSE(properties.contains(" "));
}

TEST(SegmenterUtilsTest, TokensAndValidSegments) {
  Sentence sentence;
  // Five bytes: "a" at 0, the three-byte character at 1 to 3, and a stray continuation byte at 4
  // that is cut as its own character.
  const std::string text = "a中\x80";
  std::vector<std::string_view> chars;
  SegmenterUtils::GetUTF8Chars(text, &chars);
  SegmenterUtils::SetCharsAsTokens(text, chars, &sentence);
  ASSERT_EQ(sentence.token_size(), 3);
  EXPECT_EQ(sentence.token(1).start(), 1);
  EXPECT_EQ(sentence.token(1).end(), 3);
  EXPECT_TRUE(SegmenterUtils::IsValidSegment(sentence, sentence.token(0)));
  EXPECT_FALSE(SegmenterUtils::IsValidSegment(sentence, sentence.token(1)));  // followed by 0x80
  EXPECT_FALSE(SegmenterUtils::IsValidSegment(sentence, sentence.token(2)));  // starts with 0x80
  Token past_end;
  past_end.set_word("x");
  // Byte 4 is the stray 0x80, so this token is refused for its first byte although its word is not
  // empty.
  past_end.set_start(4);
  past_end.set_end(4);
  EXPECT_FALSE(SegmenterUtils::IsValidSegment(sentence, past_end));
}

}  // namespace
}  // namespace nlp_pelk::mobile
