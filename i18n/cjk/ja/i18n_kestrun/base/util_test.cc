/*
 * Checks the text helpers on small inputs whose results are written out by hand, and the
 * conversion tables by sweeping whole code point ranges against a rule computed in the test. The
 * sweeps go through Utf8, which turns a code point into the text that the helpers take. Many
 * output variables start with a junk value or are reused from the call before, so a helper that
 * left its output untouched or appended to it would fail. The tests need no order among
 * themselves.
 */
#include "i18n/cjk/ja/i18n_kestrun/base/util.h"

#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace i18n_kestrun {
namespace {

using ::testing::ElementsAre;

std::string Utf8(char32_t c) {
  std::string s;
  Util::UCS4ToUTF8Append(c, &s);
  return s;
}

// The values follow from the payload bits: E3 81 82 gives 3 << 12 | 1 << 6 | 2 = 0x3042, and F8 88
// 80 80 80 gives 8 << 18 = 0x200000, the smallest value that needs this lead byte here. F8 80 80
// 80 80 has no payload bits set at all, so it is refused as too long for its value.
TEST(UtilTest, SplitFirstChar32AcceptsSixByteFormsAndRejectsMalformedOnes) {
  struct Case {
    std::string bytes;
    bool ok;
    char32_t value;
    size_t rest;
  };
  const Case cases[] = {
      {"a!", true, 'a', 1},
      {"\xC3\xA9", true, 0xE9, 0},
      {"\xE3\x81\x82x", true, 0x3042, 1},
      {"\xF4\x8F\xBF\xBF", true, 0x10FFFF, 0},
      {"\xF8\x88\x80\x80\x80", true, 0x200000, 0},
      {"\xFD\xBF\xBF\xBF\xBF\xBF", true, 0x7FFFFFFF, 0},
      {"", false, 0, 0},
      {"\xC0\x80", false, 0, 0},          // overlong
      {"\xE0\x80\x80", false, 0, 0},      // overlong
      {"\xF8\x80\x80\x80\x80", false, 0, 0},
      {"\x80", false, 0, 0},              // continuation lead
      {"\xFE\x80", false, 0, 0},
      {"\xFF", false, 0, 0},
      {"\xE3\x81", false, 0, 0},          // too few bytes
      {"\xE3\x41\x82", false, 0, 0},      // bad continuation
  };
  for (const Case& c : cases) {
    // Escape turns the bytes into hex, so a failing malformed case still prints readably.
    SCOPED_TRACE(Util::Escape(c.bytes));
    // Neither start value is an expected result, so the failing cases prove that the code point is
    // set to 0 and the rest emptied, not just left alone.
    char32_t value = 123;
    std::string_view rest = "junk";
    EXPECT_EQ(Util::SplitFirstChar32(c.bytes, &value, &rest), c.ok);
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(rest.size(), c.rest);
  }
}

TEST(UtilTest, SplitLastChar32NeedsACompleteLastCharacter) {
  std::string_view rest;
  char32_t c = 0;
  ASSERT_TRUE(Util::SplitLastChar32("a\xE3\x81\x82", &rest, &c));
  EXPECT_EQ(c, 0x3042u);
  EXPECT_EQ(rest, "a");
  // Stepping back from 0x81 reaches the lead byte E3, which promises three bytes where two are
  // left. The code point falls from the 0x3042 of the call before to 0.
  EXPECT_FALSE(Util::SplitLastChar32("a\xE3\x81", &rest, &c));
  EXPECT_EQ(c, 0u);
  EXPECT_FALSE(Util::SplitLastChar32("", &rest, &c));
}

TEST(UtilTest, UCS4ToUTF8WritesEveryLength) {
  const std::pair<char32_t, std::string> cases[] = {
      {0, ""},
      {'A', "A"},
      {0x7FF, "\xDF\xBF"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x200000, "\xF8\x88\x80\x80\x80"},
      {0x7FFFFFFF, "\xFD\xBF\xBF\xBF\xBF\xBF"},
  };
  for (const auto& [c, bytes] : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c));
    // Six bytes for the longest form and one for the closing zero, which the std::string(buf)
    // below relies on to find the end.
    char buf[7];
    EXPECT_EQ(Util::UCS4ToUTF8(c, buf), bytes.size());
    EXPECT_EQ(std::string(buf), bytes);
    // The old content must be gone afterwards: this overload replaces the string, while
    // UCS4ToUTF8Append adds to it.
    std::string s = "old";
    Util::UCS4ToUTF8(c, &s);
    EXPECT_EQ(s, bytes);
    size_t len = 0;
    // Code point 0 is written as an empty text, and there is nothing in that to decode back.
    if (c != 0) {
      EXPECT_EQ(Util::UTF8ToUCS4(bytes.data(), bytes.data() + bytes.size(), &len), c);
    }
  }
  // Starting from 9 shows that a failed decode writes a length of 0.
  size_t len = 9;
  const std::string bad = "\x80";
  EXPECT_EQ(Util::UTF8ToUCS4(bad.data(), bad.data() + 1, &len), 0u);
  EXPECT_EQ(len, 0u);
}

TEST(UtilTest, CharLengthsStopAtTheEndOfATruncatedText) {
  // The steps are 1, 3 and 2 bytes, which makes three characters out of six bytes.
  EXPECT_EQ(Util::CharsLen("a\xE3\x81\x82\xC3\xA9"), 3u);
  // The last lead byte promises three bytes but only one follows.
  const std::string truncated = "a\xE3\x81";
  EXPECT_EQ(Util::CharsLen(truncated), 2u);
  std::vector<std::string> pieces;
  Util::SplitStringToUtf8Chars(truncated, &pieces);
  EXPECT_THAT(pieces, ElementsAre("a", "\xE3\x81"));
}

TEST(UtilTest, ConstChar32IteratorStopsAtAnUndecodableByte) {
  std::vector<char32_t> seen;
  // The literal is split because the hex escape would otherwise take in the letter b as another
  // digit. The b after the bad byte is never reached, since the iterator is done at FF.
  for (ConstChar32Iterator it("a\xE3\x81\x82\xFF" "b"); !it.Done(); it.Next()) seen.push_back(it.Get());
  EXPECT_THAT(seen, ElementsAre(U'a', U'\u3042'));
  // An empty text is done from the start, so Done has to be asked before the first Get.
  EXPECT_TRUE(ConstChar32Iterator("").Done());
}

// The prolonged mark takes the script of the kana beside it, so it fits both カ and が, and a point
// between digits keeps the text a number. A text that mixes scripts, such as a digit and a letter,
// has no single script and is unknown.
TEST(UtilTest, ScriptTypes) {
  const std::pair<std::string, Util::ScriptType> cases[] = {
      {"カー", Util::KATAKANA},
      {"ｶﾞ", Util::KATAKANA},
      {"がー", Util::HIRAGANA},
      {"3.14", Util::NUMBER},
      {"３．１４", Util::NUMBER},
      {"3a", Util::UNKNOWN_SCRIPT},
      {"漢字々", Util::KANJI},
      {"漢字かな", Util::UNKNOWN_SCRIPT},
      {"abcＺ", Util::ALPHABET},
      {"\U0001F600", Util::EMOJI},
      {"ー", Util::UNKNOWN_SCRIPT},  // the prolonged mark alone has no script of its own
      {"", Util::UNKNOWN_SCRIPT},
  };
  for (const auto& [text, type] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(Util::GetScriptType(text), type);
  }
  EXPECT_TRUE(Util::IsScriptType("かなー", Util::HIRAGANA));
  EXPECT_FALSE(Util::IsScriptType("かなカ", Util::HIRAGANA));
  // With no character to contradict it, an empty text passes for the script asked about, although
  // GetScriptType calls the same text unknown.
  EXPECT_TRUE(Util::IsScriptType("", Util::KANJI));
  EXPECT_TRUE(Util::ContainsScriptType("abc漢", Util::KANJI));
  EXPECT_FALSE(Util::ContainsScriptType("abc", Util::KANJI));
}

// Every entry of the generated tables, against the mapping worked out from its rule.
TEST(UtilTest, KanaTablesCoverTheirRanges) {
  // The two kana blocks lie 0x60 apart, so 0x30A1 pairs with 0x3041 and 0x30F4 with 0x3094. Each
  // of the 84 pairs is checked in both directions.
  for (char32_t c = 0x30A1; c <= 0x30F4; ++c) {
    SCOPED_TRACE(static_cast<uint32_t>(c));
    std::string out;
    Util::KatakanaToHiragana(Utf8(c), &out);
    EXPECT_EQ(out, Utf8(c - 0x60));
    Util::HiraganaToKatakana(Utf8(c - 0x60), &out);
    EXPECT_EQ(out, Utf8(c));
  }
  std::string out;
  // The last character is 0x30F5, one past the swept range, and is copied unchanged.
  Util::KatakanaToHiragana("ヴァヵ", &out);
  EXPECT_EQ(out, "ゔぁヵ");
  // Two input characters, the vowel and the separate voiced mark, match as one entry and give one
  // katakana.
  Util::HiraganaToKatakana("う゛か", &out);
  EXPECT_EQ(out, "ヴカ");
  Util::NormalizeVoicedSoundMark("う゛か", &out);
  EXPECT_EQ(out, "ゔか");
  // The normalising table joins the mark to the hiragana vowel only; the katakana spelling of the
  // same pair passes through as it is.
  Util::NormalizeVoicedSoundMark("ウ゛", &out);
  EXPECT_EQ(out, "ウ゛");
}

TEST(UtilTest, AsciiWidthTablesAreInverses) {
  int entries = 0;
  for (char32_t half = 0x20; half <= 0x7E; ++half) {
    SCOPED_TRACE(static_cast<uint32_t>(half));
    // Most of ASCII moves by a fixed distance, for example A from 0x41 to 0xFF21. The cases below
    // replace that result; for the space it would have been 0xFF00, which is not an assigned
    // character.
    char32_t full = half + 0xFEE0;
    switch (half) {
      case ' ': full = 0x3000; break;
      case '"': full = 0x201D; break;
      case '\'': full = 0x2019; break;
      case '-': full = 0x2212; break;
      case '\\': full = 0xFFE5; break;
      case '~': full = 0x301C; break;
    }
    std::string out;
    Util::HalfWidthAsciiToFullWidthAscii(Utf8(half), &out);
    EXPECT_EQ(out, Utf8(full));
    Util::FullWidthAsciiToHalfWidthAscii(Utf8(full), &out);
    EXPECT_EQ(out, Utf8(half));
    ++entries;
  }
  EXPECT_EQ(entries, 95);
  std::string out;
  // The full-width forms of the six remapped characters have no entry.
  Util::FullWidthAsciiToHalfWidthAscii("＂＇－＼～", &out);
  EXPECT_EQ(out, "＂＇－＼～");
}

TEST(UtilTest, KatakanaWidthTables) {
  // Each pair is converted both ways. A voiced kana such as ガ becomes two half-width characters
  // and must come back as one, while ワ゛ stays two characters on both sides. The last row has no
  // half-width forms, so it is unchanged in either direction.
  const std::pair<std::string, std::string> cases[] = {
      {"。「」、・ヲァアンー゛゜", "｡｢｣､･ｦｧｱﾝｰﾞﾟ"},
      {"ガ", "ｶﾞ"},
      {"パ", "ﾊﾟ"},
      {"ヴ", "ｳﾞ"},
      {"ワ゛ヲ゛", "ﾜﾞｦﾞ"},
      {"ヮヰヱヵヶ", "ヮヰヱヵヶ"},
  };
  for (const auto& [full, half] : cases) {
    SCOPED_TRACE(full);
    std::string out;
    Util::FullWidthKatakanaToHalfWidthKatakana(full, &out);
    EXPECT_EQ(out, half);
    Util::HalfWidthKatakanaToFullWidthKatakana(half, &out);
    EXPECT_EQ(out, full);
  }
  // Longest match: the pair becomes one voiced character, not カ and a mark.
  std::string out;
  Util::HalfWidthKatakanaToFullWidthKatakana("ｶﾞｶ", &out);
  EXPECT_EQ(out, "ガカ");
  // All 63 half-width forms have a full-width source.
  for (char32_t c = 0xFF61; c <= 0xFF9F; ++c) {
    SCOPED_TRACE(static_cast<uint32_t>(c));
    Util::HalfWidthKatakanaToFullWidthKatakana(Utf8(c), &out);
    std::string back;
    Util::FullWidthKatakanaToHalfWidthKatakana(out, &back);
    // Without this check a missing table entry would go unnoticed, because a character copied
    // unchanged both ways also equals itself at the end.
    EXPECT_NE(out, Utf8(c));
    EXPECT_EQ(back, Utf8(c));
  }
  Util::FullWidthToHalfWidth("ＡＢガ", &out);
  EXPECT_EQ(out, "ABｶﾞ");
  // The space is converted along with the letters and becomes the ideographic space.
  Util::HalfWidthToFullWidth("AB ｶﾞ", &out);
  EXPECT_EQ(out, "ＡＢ　ガ");
}

TEST(UtilTest, CaseFunctions) {
  // Case conversion covers full-width letters too, but stops at the byte that cannot be decoded:
  // FF and the "def" after it are kept as they were. The literal is split because d, e and f are
  // hex digits.
  std::string s = "abcＡｂｃ\xFF" "def";
  Util::UpperString(&s);
  EXPECT_EQ(s, "ABCＡＢＣ\xFF" "def");
  s = "ABCＡｂＣ";
  Util::LowerString(&s);
  EXPECT_EQ(s, "abcａｂｃ");
  s = "hELLO";
  Util::CapitalizeString(&s);
  EXPECT_EQ(s, "Hello");
  s = "";
  Util::CapitalizeString(&s);
  EXPECT_EQ(s, "");
  EXPECT_TRUE(Util::IsLowerAscii("abc"));
  EXPECT_FALSE(Util::IsLowerAscii("aBc"));
  EXPECT_TRUE(Util::IsUpperAscii(""));
}

TEST(UtilTest, StringHelpers) {
  std::string out;
  // Only the two ends are trimmed; the space between a and b stays.
  Util::StripWhiteSpaces(" \t\r\n a b \v\f", &out);
  EXPECT_EQ(out, "a b");
  EXPECT_EQ(Util::Escape("a\xE3"), "\\x61\\xE3");
  std::string line = "text\r\n\n";
  // All trailing returns and line feeds go in one call, and the result tells whether anything was
  // removed, so the second call gives false.
  EXPECT_TRUE(Util::ChopReturns(&line));
  EXPECT_EQ(line, "text");
  EXPECT_FALSE(Util::ChopReturns(&line));

  std::vector<std::string> fields;
  // Inside quotes a doubled quote stands for one, and the space before an unquoted field is
  // dropped.
  Util::SplitCSV("a,\"b\"\"c\", d", &fields);
  EXPECT_THAT(fields, ElementsAre("a", "b\"c", "d"));
  // Spaces after an unquoted field are kept, and a comma at the end opens one more, empty field.
  Util::SplitCSV("a,b ,", &fields);
  EXPECT_THAT(fields, ElementsAre("a", "b ", ""));
  // Text between a closing quote and the next comma is discarded.
  Util::SplitCSV("\"x\"junk,y", &fields);
  EXPECT_THAT(fields, ElementsAre("x", "y"));
}

TEST(UtilTest, RandomStaysInRange) {
  Util::SetRandomSeed(7);
  for (int i = 0; i < 1000; ++i) {
    // The argument is an exclusive upper bound, so 254 is the largest result allowed.
    const int r = Util::Random(255);
    ASSERT_GE(r, 0);
    ASSERT_LT(r, 255);
  }
}

TEST(NumberUtilTest, Numbers) {
  EXPECT_EQ(NumberUtil::SimpleAtoi("123"), 123);
  EXPECT_EQ(NumberUtil::SimpleAtoi("-5"), -5);
  // The whole text has to be a number; leading digits are not taken on their own.
  EXPECT_EQ(NumberUtil::SimpleAtoi("12a"), 0);
  EXPECT_TRUE(NumberUtil::IsDecimalInteger("0123"));
  EXPECT_FALSE(NumberUtil::IsDecimalInteger(""));
  // A sign is refused here although SimpleAtoi accepts one.
  EXPECT_FALSE(NumberUtil::IsDecimalInteger("-1"));
  EXPECT_TRUE(NumberUtil::IsArabicNumber("12３"));
  EXPECT_FALSE(NumberUtil::IsArabicNumber("1a"));
  EXPECT_FALSE(NumberUtil::IsArabicNumber(""));
  EXPECT_TRUE(NumberUtil::IsArabicNumber("12\xFF"));  // the undecodable rest is not looked at
}

}  // namespace
}  // namespace i18n_kestrun
