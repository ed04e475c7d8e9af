#include "text/normalize/normalize_utf8.h"

#include <string>

#include "gtest/gtest.h"

namespace {

struct Case {
  const char* input;
  const char* expected;
};

// Values on which the match form and the interim NFKC case-fold body agree.
TEST(NormalizeForMatchTest, FoldsCaseWidthLigaturesAndComposes) {
  const Case kCases[] = {
      {"", ""},
      {"New York", "new york"},
      {"\xEF\xBC\xA1\xEF\xBC\x91", "a1"},       // U+FF21 U+FF11 full-width
      {"\xEF\xAC\x81", "fi"},                   // U+FB01 ligature
      {"e\xCC\x81", "\xC3\xA9"},                // e + U+0301 composes to U+00E9
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // upper-case precomposed letters
      {"\xE2\x84\xAB", "\xC3\xA5"},             // U+212B Angstrom sign
      {"a\xE2\x80\x8D" "b", "ab"},              // U+200D deleted
      {"\xEF\xBD\xB6\xEF\xBE\x9E", "\xE3\x82\xAC"},  // half-width KA + voiced mark
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(NormalizeUTF8::NormalizeForMatch(c.input), c.expected);
  }
}

TEST(NormalizeForMatchTest, IllFormedBytesPassThrough) {
  EXPECT_EQ(NormalizeUTF8::NormalizeForMatch("A\xFF" "B"), "a\xFF" "b");
}

TEST(NormalizeForMatchTest, IsIdempotent) {
  const std::string once = NormalizeUTF8::NormalizeForMatch("Stra\xC3\x9F" "e \xEF\xAC\x81");
  EXPECT_EQ(NormalizeUTF8::NormalizeForMatch(once), once);
}

}  // namespace
