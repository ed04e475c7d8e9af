/*
 * Checks the text helpers mostly with tables of input and expected result, where a trace or
 * message identifies the failing row. Base32 is tested in both directions, and its strict and
 * lenient readers have separate tables because they differ on letter case and on a short last
 * group.
 */
#include "base/strings.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "gtest/gtest.h"

namespace lexora {
namespace {

TEST(IsAsciiTest, Basics) {
  EXPECT_TRUE(IsAscii(""));
  EXPECT_TRUE(IsAscii("plain text\x7f"));
  EXPECT_FALSE(IsAscii("caf\xc3\xa9"));
}

// Two rows depend on how C++ reads literals. "a\xc3" "b" is split because b is a hex digit and
// would join the escape, and the row with a NUL gives its length because a plain literal would end
// there.
TEST(Utf8Test, Validity) {
  struct Case {
    std::string_view text;
    bool valid;
  } cases[] = {
      {"", true},
      {"abc", true},
      {"\xc3\xa9", true},              // é
      {"\xe4\xb8\xad", true},          // 中
      {"\xf0\x9f\x98\x80", true},      // U+1F600
      {"\xf4\x8f\xbf\xbf", true},      // U+10FFFF
      {"\xc3", false},                 // truncated
      {"\xe4\xb8", false},             // truncated
      {"\x80", false},                 // lone continuation
      {"\xc0\xaf", false},             // overlong "/"
      {"\xe0\x80\xaf", false},         // overlong
      {"\xf0\x80\x80\xaf", false},     // overlong
      {"\xed\xa0\x80", false},         // surrogate U+D800
      {"\xf4\x90\x80\x80", false},     // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"a\xc3" "b", false},            // bad continuation
      {std::string_view("a\0b", 3), true},
  };
  for (const Case& c : cases) {
    // PrintToString escapes unprintable bytes, so a malformed row stays readable in the failure
    // output.
    SCOPED_TRACE(::testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(IsStructurallyValidUtf8(c.text), c.valid);
  }
}

// Rows sit on both sides of each change in length, such as 0x7FF with two bytes and 0x800 with
// three. The surrogate and the values above 0x10FFFF pin down that nothing is refused.
TEST(Utf8Test, AppendsTheShortestFormAtEachLengthBoundary) {
  struct Case {
    char32_t code_point;
    std::string_view bytes;
  } cases[] = {
      {0x00, std::string_view("\0", 1)},
      {0x7F, "\x7f"},
      {0x80, "\xc2\x80"},
      {0x7FF, "\xdf\xbf"},
      {0x800, "\xe0\xa0\x80"},
      {0xD800, "\xed\xa0\x80"},  // a surrogate, written all the same
      {0xFFFF, "\xef\xbf\xbf"},
      {0x10000, "\xf0\x90\x80\x80"},
      {0x10FFFF, "\xf4\x8f\xbf\xbf"},
      {0x1FFFFF, "\xf7\xbf\xbf\xbf"},
      {0x200041, "\xf0\x80\x81\x81"},  // bits above the 21st dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.code_point));
    // Starting from "x" shows that the text already there is kept.
    std::string out = "x";
    AppendUtf8(c.code_point, &out);
    EXPECT_EQ(out, "x" + std::string(c.bytes));
  }
}

TEST(PrintableTextTest, EscapesControlsAndBytesThatAreNotUtf8) {
  // The expected column doubles its backslashes: "\\x1b" is the four characters \x1b, not the
  // escape byte. Only ESC itself is replaced, and the "[31m" after it stays as harmless text.
  const std::pair<std::string, std::string> cases[] = {
      {"plain text", "plain text"},
      {"line\nbreak\r\ttab", "line\\nbreak\\r\\ttab"},
      {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {std::string("nul\0", 4), "nul\\x00"},
      {"caf\xC3\xA9 \xE4\xBD\xA0 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE4\xBD\xA0 \xF0\x9F\x98\x80"},
      {"\xC2\x9B" "2J", "\\xc2\\x9b2J"},  // C1 control sequence introducer
      {"caf\xE9", "caf\\xe9"},
      {"\xE4\xBD", "\\xe4\\xbd"},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(PrintableText(text), shown) << shown;
}

// The lengths 0 to 6 cover each possible padding: none, 6, 4, 3 and 1 characters, then 6 again
// once a second group begins.
TEST(Base32Test, Rfc4648Vectors) {
  struct Case {
    std::string_view plain, encoded;
  } cases[] = {
      {"", ""},
      {"f", "MY======"},
      {"fo", "MZXQ===="},
      {"foo", "MZXW6==="},
      {"foob", "MZXW6YQ="},
      {"fooba", "MZXW6YTB"},
      {"foobar", "MZXW6YTBOI======"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.plain));
    EXPECT_EQ(Base32Encode(c.plain), c.encoded);
    EXPECT_EQ(Base32Decode(c.encoded), std::string(c.plain));
  }
  // 256 bytes are 51 full groups of 5 and one byte over, so the round trip covers every byte value
  // and a padded end.
  std::string all_bytes;
  for (int i = 0; i < 256; ++i) all_bytes.push_back(static_cast<char>(i));
  EXPECT_EQ(Base32Decode(Base32Encode(all_bytes)), all_bytes);
}

// The rows fail for different reasons: a length of 7, lower case, the digit 1, and then impossible
// counts of data characters. "MY==MY==" belongs to the last kind: without its trailing "==" 6
// characters remain, and the count is refused before the inner "=" is reached.
TEST(Base32Test, RejectsMalformedText) {
  for (std::string_view bad : {"MY=====", "my======", "M1======", "M=======", "MY==MY==",
                               "MZX====="}) {
    SCOPED_TRACE(std::string(bad));
    EXPECT_EQ(Base32Decode(bad), std::nullopt);
  }
}

TEST(Base32UnescapeTest, ReadsCaseInsensitivelyWithOrWithoutPadding) {
  struct Case {
    std::string_view text, plain;
  } cases[] = {
      {"", ""},
      {"MZXW6YTBOI======", "foobar"},
      {"mzxw6ytboi======", "foobar"},
      {"MzXw6YtBoI", "foobar"},  // short last group read as padded
      {"MY", "f"},
      {"MZXW6YQ", "foob"},
      {"O5YG2===", "wpm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    // Old content shows that the output is replaced, not appended to, even for empty input.
    std::string out = "stale";
    ASSERT_TRUE(Base32Unescape(c.text, &out));
    EXPECT_EQ(out, c.plain);
  }
}

// The newline and the second "MY" are refused because they follow padding, the other rows for a
// character outside the alphabet. The output is not examined, as it is unspecified after a
// failure.
TEST(Base32UnescapeTest, RefusesForeignCharactersAndDataAfterPadding) {
  for (std::string_view bad : {"M1======", "MY======\n", "MZ XW", "MY==MY==", "MZXW6YQ0"}) {
    SCOPED_TRACE(std::string(bad));
    std::string out;
    EXPECT_FALSE(Base32Unescape(bad, &out));
  }
}

TEST(ShortestDoubleTextTest, RoundTripsWithFewestDigits) {
  EXPECT_EQ(ShortestDoubleText(0.1), "0.1");
  EXPECT_EQ(ShortestDoubleText(1.0), "1");
  EXPECT_EQ(ShortestDoubleText(-2.5), "-2.5");
  EXPECT_EQ(ShortestDoubleText(1e100), "1e+100");
  // The sum 0.1 + 0.2 in doubles; it needs all 17 digits, as fewer would read back as a
  // neighbouring value.
  EXPECT_EQ(ShortestDoubleText(0.30000000000000004), "0.30000000000000004");
  EXPECT_EQ(ShortestDoubleText(std::numeric_limits<double>::infinity()), "inf");
}

TEST(JoinPathTest, SingleSeparators) {
  EXPECT_EQ(file::JoinPath("a", "b"), "a/b");
  EXPECT_EQ(file::JoinPath("a/", "b"), "a/b");
  EXPECT_EQ(file::JoinPath("a/", "/b"), "a/b");
  EXPECT_EQ(file::JoinPath("", "b"), "b");
  EXPECT_EQ(file::JoinPath("a", ""), "a");
  // Goes through the variadic overload, which joins from the left: "/root/x" first, then "y.bin".
  EXPECT_EQ(file::JoinPath("/root", "x", "y.bin"), "/root/x/y.bin");
}

}  // namespace
}  // namespace lexora
