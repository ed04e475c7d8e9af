/*
 * Checks the UTF-8 helpers against fixed inputs, chiefly kMixed, whose characters of one, two,
 * three and four bytes make ten bytes in all, so a byte count mistaken for a character count gives
 * a wrong result. The tests are independent and share only that constant. Repetitive cases sit in
 * local tables run through non-fatal expectations, so one run reports every failing row. Statement
 * order matters where an output variable is reused: later calls show whether they append to,
 * replace or leave alone what is already there.
 */
#include "i18n/input/engine/lib/string_utils.h"

#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace z18a_vuvir::engine::string_utils {
namespace {

using ::testing::ElementsAre;

// "a", "é" (2 bytes), "한" (3 bytes), "😀" (4 bytes).
constexpr std::string_view kMixed = "a\xc3\xa9\xed\x95\x9c\xf0\x9f\x98\x80";

TEST(StringUtilsTest, SlicingByCharactersClampsAtTheEnd) {
  const struct {
    std::string_view text;
    int start, count;
    std::string_view want;
  } kCases[] = {
      {"abc", 5, 2, ""},
      {"abc", 1, -1, "bc"},
      {"abc", 0, 0, ""},
      {kMixed, 1, 2, "\xc3\xa9\xed\x95\x9c"},
      {kMixed, 3, 9, "\xf0\x9f\x98\x80"},
      {"\xed\x95", 0, 1, "\xed\x95"},  // a character cut short ends at the end
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const std::string_view got = UTF8Substring(c.text, c.start, c.count);
    EXPECT_EQ(got, c.want);
    // Equal content does not show where a view points, so these bounds require even an empty
    // result to lie within the source text.
    EXPECT_GE(got.data(), c.text.data());
    EXPECT_LE(got.data() + got.size(), c.text.data() + c.text.size());
  }
  EXPECT_EQ(UTF8Substring("abc", 5, 2).data(), std::string_view("abc").data() + 3);
  EXPECT_EQ(UTF8Prefix(kMixed, 2), "a\xc3\xa9");
  EXPECT_EQ(UTF8Suffix(kMixed, 3), "\xf0\x9f\x98\x80");

  // The initial ">" tells appending from overwriting. With four code points in kMixed, end 4 is
  // the last one accepted; end 5 fails here, whereas UTF8Substring would clamp.
  std::string out = ">";
  EXPECT_TRUE(GetUTF8Substring(kMixed, 1, 4, &out));
  EXPECT_EQ(out, ">" + std::string(kMixed.substr(1)));
  EXPECT_FALSE(GetUTF8Substring(kMixed, 1, 5, &out));
  EXPECT_FALSE(GetUTF8Substring(kMixed, 2, 2, &out));
  EXPECT_FALSE(GetUTF8Substring(kMixed, -1, 2, &out));
  // The three refused calls must leave the earlier result untouched.
  EXPECT_EQ(out, ">" + std::string(kMixed.substr(1)));
  EXPECT_EQ(GetUTF8Substring(kMixed, 0, 2), "a\xc3\xa9");
  EXPECT_EQ(GetUTF8Substring(kMixed, 0, 9), "");

  const char* text = "a\xc3\xa9z";
  EXPECT_EQ(AdvanceOneUTF8Character(text + 1), text + 3);
  // Three characters fill four bytes, so a request for ten stops on the terminator at offset 4.
  EXPECT_EQ(AdvanceUTF8Characters(text, 10), text + 4);
  const char truncated[] = "a\xed";  // a 3-byte lead right before the zero byte
  EXPECT_EQ(AdvanceUTF8Characters(truncated, 5), truncated + 2);
  // The second character spans offsets 1 to 3, but the end at offset 2 cuts the step short.
  EXPECT_EQ(SafeAdvanceUTF8Characters(text, 2, text + 2), text + 2);
  EXPECT_EQ(SafeAdvanceUTF8Characters(text, 0, text + 4), text);
  EXPECT_EQ(SafeAdvanceUTF8Characters(text, -3, text + 4), text);
}

TEST(StringUtilsTest, SplittingReversingAndCodePoints) {
  std::vector<std::string> strings = {"kept"};
  EXPECT_EQ(SplitToUTF8Chars("a\x80\xc3\xa9", &strings), 3);  // a stray continuation byte
  EXPECT_THAT(strings, ElementsAre("kept", "a", "\x80", "\xc3\xa9"));
  std::vector<std::string_view> views;
  EXPECT_EQ(SplitToUTF8Chars("", &views), 0);
  EXPECT_EQ(SplitToUTF8Chars(kMixed, &views), 4);
  EXPECT_EQ(views[3], "\xf0\x9f\x98\x80");

  // Five old elements against four new code points: a leftover fifth would show that the vector
  // was not replaced.
  std::vector<char32_t> points = {1, 2, 3, 4, 5};
  EXPECT_EQ(SplitToUnicodePoints(kMixed, &points), 4);
  EXPECT_THAT(points, ElementsAre(U'a', 0xE9, 0xD55C, 0x1F600));
  EXPECT_EQ(SplitToUnicodePoints("a\xff", &points), 2);
  EXPECT_THAT(points, ElementsAre(U'a', 0xFFFD));
  // Stepping by lead byte would count these three bytes as one character; decoding rejects the
  // sequence and yields one U+FFFD per byte.
  EXPECT_EQ(SplitToUnicodePoints("\xed\xa0\x80", &points), 3);  // a surrogate is no character
  EXPECT_THAT(points, ElementsAre(0xFFFD, 0xFFFD, 0xFFFD));

  // The final "a" is a separate literal because a hex escape takes every hex digit that follows,
  // so \xa9a would be read as one escape.
  EXPECT_EQ(ReverseUTF8String(kMixed), "\xf0\x9f\x98\x80\xed\x95\x9c\xc3\xa9" "a");
  EXPECT_EQ(ReverseUTF8String(""), "");
  // Bytes that start no character move on their own, so the length is kept.
  EXPECT_EQ(ReverseUTF8String("a\xed\x95" "b"), "b\x95\xed" "a");

  EXPECT_TRUE(ContainNonBmpUnicodes(kMixed));
  EXPECT_FALSE(ContainNonBmpUnicodes("a\xed\x95\x9c"));
  // 0xAC00 splits into the bit groups 1010, 110000 and 000000, which give the bytes EA, B0 and 80.
  EXPECT_EQ(Char32ToUtf8String(0xAC00), "\xea\xb0\x80");
  EXPECT_EQ(Char32ToUtf8String(0x1F600), "\xf0\x9f\x98\x80");
  EXPECT_EQ(Char32ToUtf8String(0xD800), "\xef\xbf\xbd");
  EXPECT_EQ(Utf8StringToChar32("\xed\x95\x9c!"), 0xD55Cu);
  EXPECT_EQ(Utf8StringToChar32(""), 0u);
  EXPECT_EQ(GetFirstUTF8Char(kMixed), "a");
  EXPECT_EQ(GetLastUTF8Char(kMixed), "\xf0\x9f\x98\x80");
  EXPECT_EQ(GetFirstUTF8Char(""), "");
  EXPECT_EQ(GetLastUTF8Char(""), "");

  // Prefix and digits are accepted in either case, and bare "41" is read as hexadecimal 0x41, the
  // letter A, not as decimal.
  const struct {
    std::string_view text;
    std::string want;
  } kUnicodeNames[] = {
      {"U+AC00", "\xea\xb0\x80"},
      {"u+ac00", "\xea\xb0\x80"},
      {"41", "A"},
      {"U+", ""},
      {"U+XYZ", ""},  // not hexadecimal: no character
      {"", ""},
  };
  for (const auto& c : kUnicodeNames) {
    EXPECT_EQ(UnicodeStringToUtf8String(c.text), c.want) << c.text;
  }
}

TEST(StringUtilsTest, StripWordSeparatorTags) {
  const struct {
    std::string text, want;
  } kCases[] = {
      {"{a}{b}", "a b"},
      {"  {x}  ", "x"},
      {"{ab}{c}{d}", "ab c d"},
      {"plain", "plain"},
      {"\t{}\n", ""},
  };
  for (const auto& c : kCases) {
    // The call edits its argument in place, hence the copy. For "{a}{b}" the closing tags become
    // spaces, giving "a b " before the trim removes the last one.
    std::string text = c.text;
    StripWordSeparatorTags("{", "}", &text);
    EXPECT_EQ(text, c.want) << c.text;
  }
}

TEST(StringUtilsTest, AsciiClassesAndRuns) {
  // An empty text passes the IsAll tests because no byte fails them, yet
  // ContainsOnlyAlphaNumOrSpace rejects it. In "a1 b" the space alone breaks the alphanumeric
  // test.
  const struct {
    std::string_view text;
    bool ascii, punct, digit, has_digit, alpha, alnum, contains_alnum, alnum_or_space;
  } kCases[] = {
      {"", true, true, true, false, true, true, false, false},
      {"abc", true, false, false, false, true, true, true, true},
      {"a1 b", true, false, false, true, false, false, true, true},
      {"123", true, false, true, true, false, true, true, true},
      {"!?.", true, true, false, false, false, false, false, false},
      {"\xc3\xa9", false, false, false, false, false, false, false, false},
      {"a\xff", false, false, false, false, false, false, false, false},  // not valid UTF-8
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsAllAsciiChar(c.text), c.ascii);
    EXPECT_EQ(IsAllPunct(c.text), c.punct);
    EXPECT_EQ(IsAllDigit(c.text), c.digit);
    EXPECT_EQ(HasDigit(c.text), c.has_digit);
    EXPECT_EQ(IsAllAlpha(c.text), c.alpha);
    EXPECT_EQ(IsAllAlphaNum(c.text), c.alnum);
    EXPECT_EQ(ContainsAlphaNum(c.text), c.contains_alnum);
    EXPECT_EQ(ContainsOnlyAlphaNumOrSpace(c.text), c.alnum_or_space);
  }
  EXPECT_TRUE(HasChineseChar("ab\xe4\xb8\xad"));  // 中
  // Both characters take three bytes, so the script decides, not the length.
  EXPECT_FALSE(HasChineseChar("ab\xed\x95\x9c"));  // 한
  EXPECT_FALSE(HasChineseChar(""));

  EXPECT_TRUE(ContainRepeatedUtf8Characters("a\xed\x95\x9c\xed\x95\x9c\xed\x95\x9c" "b", 3));
  EXPECT_FALSE(ContainRepeatedUtf8Characters("a\xed\x95\x9c\xed\x95\x9c\xed\x95\x9c" "b", 4));
  // A count of zero holds even without characters, while a count of one needs at least one
  // character.
  EXPECT_TRUE(ContainRepeatedUtf8Characters("", 0));
  EXPECT_FALSE(ContainRepeatedUtf8Characters("", 1));
  EXPECT_TRUE(ContainRepeatedUtf8Characters("ab", 1));
}

}  // namespace
}  // namespace z18a_vuvir::engine::string_utils
