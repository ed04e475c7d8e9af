/*
 * Checks the code-point classes through their generated predicates, the lookup by short name, and
 * the class objects with their spans and ordered walk. A table of cases feeds each code point to
 * the integer predicate and, once encoded by a local UTF-8 helper, to the text predicate, so the
 * two must agree. Other tests read the member sets of whole classes to compare unions with their
 * parts. The death tests build faulty classes of their own and expect the process to stop with a
 * message naming the class.
 */
#include "i18n/utf8/char_properties.h"

#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace i18n::utf8 {
namespace {

using ::lexora::testing::ScopedLogCapture;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Encodes by splitting the value into six-bit groups behind a lead byte that gives the length. For
// 0x20AC the lead is 0xE0 | 0x2 = 0xE2, then 0x80 | 0x02 = 0x82 and 0x80 | 0x2C = 0xAC. There is
// no range check: a surrogate would yield malformed bytes and a negative value a single
// meaningless byte, so callers must filter those out first.
std::string Utf8(int c) {
  std::string out;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
  return out;
}

struct Case {
  const char* name;
  bool (*by_code_point)(int);
  bool (*by_text)(const char*, int);
  int code_point;
  bool expected;
};

// Fills the first three fields of a Case, so its order must follow theirs. The casts are needed
// because each is_ name is overloaded, and a cast to the exact function pointer type picks the
// overload.
#define PRED(name) #name, static_cast<bool (*)(int)>(is_##name), \
                   static_cast<bool (*)(const char*, int)>(is_##name)

const Case kCases[] = {
    // Table classes, their ranges and their edges.
    {PRED(punctuation), 0x0021, true},
    {PRED(punctuation), 0x00BF, true},  // through leading_sentence_punc
    {PRED(punctuation), 0x0041, false},
    {PRED(punctuation), 0x0024, true},  // '$' only through the C library's test
    {PRED(punctuation), 0x20AC, false},
    {PRED(punctuation), 0x00A2, false},
    {PRED(separator), 0x000A, true},  // the C library's white space
    {PRED(separator), 0x000D, true},
    {PRED(separator), 0x2029, true},
    {PRED(space_separator), 0x000A, false},
    {PRED(space_separator), 0xE5E5, true},
    {PRED(space_separator), 0x2000, true},  // first and last of a range
    {PRED(space_separator), 0x200A, true},
    {PRED(space_separator), 0x200B, false},
    {PRED(digit), 0x0966, false},
    {PRED(digit), 0x0669, true},
    {PRED(digit), 0x06F0, true},
    {PRED(end_sentence_punc), 0x0965, true},
    {PRED(end_sentence_punc), 0xFF0E, true},
    {PRED(other_punc), 0xFF0E, true},  // classes overlap where the tables do
    {PRED(other_punc), 0xFF0D, false},
    {PRED(open_quote), 0x0027, true},
    {PRED(close_quote), 0x0027, true},
    {PRED(close_quote), 0x301D, false},
    {PRED(open_punc), 0x300A, true},
    {PRED(trailing_sentence_punc), 0x3002, true},
    {PRED(katakana), 0x30A0, true},
    {PRED(katakana), 0xFF9F, true},
    {PRED(katakana), 0x3041, false},
    {PRED(dash_punc), 0xFE32, true},
    {PRED(dash_punc), 0xFE33, false},
    {PRED(currency_symbol), 0x20B1, true},
    {PRED(currency_symbol), 0x20B2, false},
    {PRED(token_prefix_symbol), 0x2116, true},
    {PRED(directional_formatting_code), 0x202E, true},
    {PRED(punctuation_or_symbol), 0x20AC, true},
    {PRED(punctuation_or_symbol), 0x2089, true},
    {PRED(punctuation_or_symbol), 0x00B9, true},
    {PRED(punctuation_or_symbol), 0x0025, true},
    {PRED(punctuation_or_symbol), 0x4E2D, false},
    // Code points that are no characters.
    {PRED(punctuation), -1, false},
    {PRED(punctuation), 0xD800, false},
    {PRED(punctuation), 0x110000, false},
};

TEST(CharPropertyTest, MembershipByCodePointAndText) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.name) + " " + CharProperty::UnicodeToString(c.code_point));
    EXPECT_EQ(c.by_code_point(c.code_point), c.expected);
    // Negative values, surrogates and values above 0x10FFFF have no well-formed UTF-8 form, so for
    // them only the integer predicate is tested.
    if (c.code_point >= 0 && c.code_point <= 0x10FFFF &&
        !(c.code_point >= 0xD800 && c.code_point <= 0xDFFF)) {
      // The added "x" shows that the answer comes from the first character alone, even when more
      // text follows.
      const std::string text = Utf8(c.code_point) + "x";
      EXPECT_EQ(c.by_text(text.data(), static_cast<int>(text.size())), c.expected);
    }
  }
}

TEST(CharPropertyTest, TextPredicatesNeedWellFormedText) {
  EXPECT_FALSE(is_punctuation_or_symbol("", 0));
  // A null pointer must give false even when the length claims three bytes.
  EXPECT_FALSE(is_punctuation_or_symbol(nullptr, 3));
  const std::string euro = Utf8(0x20AC);
  EXPECT_TRUE(is_punctuation_or_symbol(euro.data(), 3));
  EXPECT_FALSE(is_punctuation_or_symbol(euro.data(), 2));  // truncated
  EXPECT_FALSE(is_punctuation_or_symbol("\x80", 1));       // stray continuation byte
  // '!' is a member by itself, so a false result here shows that the whole text is validated, not
  // just the character that is classified.
  EXPECT_FALSE(is_punctuation_or_symbol("!\xFF", 2));      // bad byte after the first
  // Joining the payload bits of 0xC0 0xA1 gives 0x21, a member, so a lenient decoder would answer
  // true.
  EXPECT_FALSE(is_punctuation_or_symbol("\xC0\xA1", 2));   // overlong '!'
  EXPECT_FALSE(is_punctuation_or_symbol("\xED\xA0\x80", 3));  // surrogate
}

TEST(CharPropertyTest, LookupTakesShortNamesOnly) {
  EXPECT_EQ(CharProperty::Lookup("open_quote"), open_quote_char_property());
  // Capturing starts after the successful lookup, and ElementsAre then demands exactly one error
  // line for each failed lookup, in call order.
  ScopedLogCapture capture;
  EXPECT_EQ(CharProperty::Lookup("open_quoteCharPropertyWrapper"), nullptr);
  EXPECT_EQ(CharProperty::Lookup("no_such_class"), nullptr);
  EXPECT_THAT(capture.messages(),
              ElementsAre(HasSubstr("Unknown CharProperty name: \"open_quoteCharPropertyWrapper\""),
                          HasSubstr("Unknown CharProperty name: \"no_such_class\"")));
}

TEST(CharPropertyTest, NextElementAfterWalksInIncreasingOrder) {
  const CharProperty* dash = dash_punc_char_property();
  std::vector<int> walked;
  // -1 serves both as the start, where any negative value asks for the smallest member, and as the
  // end mark. The loop ends because each step must move to a larger member of a finite set.
  for (int c = dash->NextElementAfter(-1); c != -1; c = dash->NextElementAfter(c)) {
    walked.push_back(c);
  }
  EXPECT_EQ(walked.front(), 0x002D);
  EXPECT_EQ(walked.back(), 0xFF0D);
  // Comparing with the size of the member set catches a walk that stops early or skips members
  // between the right first and last values.
  EXPECT_EQ(walked.size(), dash->members().size());
  EXPECT_TRUE(std::is_sorted(walked.begin(), walked.end()));
  EXPECT_EQ(dash->NextElementAfter(0x0041), -1);  // not a member
}

TEST(CharPropertyTest, UnionClassesHoldTheirMembers) {
  for (int c : open_expr_punc_char_property()->members()) EXPECT_TRUE(is_open_punc(c)) << c;
  for (int c : open_quote_char_property()->members()) EXPECT_TRUE(is_punctuation(c)) << c;
  for (int c : punctuation_char_property()->members()) {
    EXPECT_TRUE(is_punctuation_or_symbol(c)) << c;
  }
  // The 32 ASCII punctuation characters, nothing else below 0x80 and no byte above.
  int ascii = 0;
  for (int c = 0; c < 256; ++c) ascii += c < 0x80 && is_punctuation(c) ? 1 : 0;
  // The 32 are 0x21 to 0x2F (15), 0x3A to 0x40 (7), 0x5B to 0x60 (6) and 0x7B to 0x7E (4).
  EXPECT_EQ(ascii, 32);
}

TEST(CharPropertyTest, SpansCountMemberBytes) {
  const CharProperty* punct = punctuation_char_property();
  // The byte layout is 1 for '!', 3 for U+3002, 2 for "ab" and 3 for U+3001, 9 in all. The leading
  // member run is therefore 1 + 3 = 4 bytes and the trailing one 3.
  const std::string text = "!" + Utf8(0x3002) + "ab" + Utf8(0x3001);
  EXPECT_EQ(punct->Span(text.data(), static_cast<int>(text.size())), 4);
  EXPECT_EQ(punct->BackSpan(text.data(), static_cast<int>(text.size())), 3);
  // Starts at 'a' with a length of 2, so the span ends because the input does, not because it
  // meets a member.
  EXPECT_EQ(punct->SpanNot(text.data() + 4, 2), 2);
  EXPECT_EQ(punct->Span("!\xE3\x80", 3), 1);  // a truncated character ends the span
}

TEST(CharPropertyTest, UnicodeToStringForms) {
  EXPECT_EQ(CharProperty::UnicodeToString(-2), "-2");
  EXPECT_EQ(CharProperty::UnicodeToString('a'), "'a'");
  EXPECT_EQ(CharProperty::UnicodeToString(0xE5), "0x00E5");
  EXPECT_EQ(CharProperty::UnicodeToString(0x1F600), "0x1F600");
}

// A single range whose lower bound 0x50 lies above its upper bound 0x40.
const int kBadRange[] = {-1, 0x50, 0x40, -2};
// The first element is valid, so the failure must come from checking the second one, a surrogate.
const int kBadCodePoint[] = {0x41, 0xD800};

// EXPECT_DEATH runs each statement in a child process and matches its error output against the
// pattern, so the failed check does not end the test program itself. The three cases cover a
// range, a code point and a union with an unregistered name.
TEST(CharPropertyDeathTest, CompiledInTablesAreChecked) {
  EXPECT_DEATH(CharProperty("bad", kBadRange, 4), "invalid char range in bad");
  EXPECT_DEATH(CharProperty("bad", kBadCodePoint, 2), "Unicode in bad out of range: 0xD800");
  EXPECT_DEATH(CharProperty("bad", [](CharProperty* p) { p->AddCharProperty("nope"); }),
               "unknown char property \"nope\" in bad");
}

}  // namespace
}  // namespace i18n::utf8
