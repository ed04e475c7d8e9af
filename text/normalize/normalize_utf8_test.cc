#include "text/normalize/normalize_utf8.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "gtest/gtest.h"
#include "unicode/edits.h"

namespace {

// The edits in order: "=n" for n unchanged bytes, "o>n" for o bytes replaced by n.
std::string EditsText(const OffsetMap& map) {
  std::string out;
  UErrorCode status = U_ZERO_ERROR;
  icu::Edits::Iterator it = map.edits().getFineIterator();
  while (it.next(status)) {
    if (!out.empty()) out += " ";
    if (it.hasChange()) {
      absl::StrAppend(&out, it.oldLength(), ">", it.newLength());
    } else {
      absl::StrAppend(&out, "=", it.oldLength());
    }
  }
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  return out;
}

struct Case {
  const char* input;
  const char* expected;
};

TEST(NormalizeForMatchTest, FoldsCaseWidthLigaturesAndComposes) {
  const Case kCases[] = {
      {"", ""},
      {"New York", "new york"},
      {"\xEF\xBC\xA1\xEF\xBC\x91", "a1"},          // U+FF21 U+FF11 full-width
      {"\xEF\xAC\x81", "fi"},                      // U+FB01 ligature
      {"e\xCC\x81", "\xC3\xA9"},                   // e + U+0301 composes to U+00E9
      {"\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // upper-case precomposed letters
      {"\xE2\x84\xAB", "\xC3\xA5"},                // U+212B Angstrom sign
      {"a\xE2\x80\x8D" "b", "ab"},                 // U+200D deleted
      {"\xEF\xBD\xB6\xEF\xBE\x9E", "\xE3\x82\xAC"},  // half-width KA + voiced mark
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(NormalizeUTF8::NormalizeForMatch(c.input), c.expected);
  }
}

// Where the match form differs from NFKC with full case folding.
TEST(NormalizeForMatchTest, KeepsWhatNfkcCaseFoldingWouldChange) {
  const Case kCases[] = {
      {"Stra\xC3\x9F" "e", "stra\xC3\x9F" "e"},  // U+00DF has only a full folding
      {"\xC4\xB0stanbul", "istanbul"},           // U+0130 to a plain i, no dot above
      {"\xE2\x91\xA0", "\xE2\x91\xA0"},          // U+2460 circled one
      {"\xE2\x92\xB6", "\xE2\x93\x90"},          // U+24B6 circled A only folds case
      {"m\xC2\xB2", "m\xC2\xB2"},                // U+00B2 superscript two
      {"x\xE2\x81\xBF", "x\xE2\x81\xBF"},        // U+207F superscript n
      {"ab\xC2\xAD" "cd", "ab\xC2\xAD" "cd"},    // U+00AD soft hyphen stays
      {"\xE2\x80\xA6", "\xE2\x80\xA6"},          // U+2026 ellipsis
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(NormalizeUTF8::NormalizeForMatch(c.input), c.expected);
  }
}

TEST(NormalizeForMatchTest, IllFormedBytesPassThrough) {
  EXPECT_EQ(NormalizeUTF8::NormalizeForMatch("A\xFF" "B"), "a\xFF" "b");
}

TEST(NormalizeForMatchTest, RecordsEditsAndMayWriteIntoItsInput) {
  OffsetMap map;
  std::string output = "left over";
  NormalizeUTF8::NormalizeForMatch("\xEF\xBC\xA1", &output, &map);
  EXPECT_EQ(output, "a");
  EXPECT_EQ(EditsText(map), "3>1");

  std::string text = "Caf\xC3\x89 ok";
  NormalizeUTF8::NormalizeForMatch(text, &text, &map);
  EXPECT_EQ(text, "caf\xC3\xA9 ok");
  NormalizeUTF8::NormalizeForMatch(text, &text, &map);
  EXPECT_EQ(EditsText(map), "=8");
}

TEST(NormalizeForMatchHtmlTest, DecodesReferencesAndKeepsMarkupEscaped) {
  const Case kCases[] = {
      {"Caf&eacute; &amp; Bar", "caf\xC3\xA9 &amp; bar"},
      {"A&lt;B", "a&lt;b"},
      {"A&#60;B", "a&lt;b"},
      {"A&LT;B", "a&lt;b"},
      {"A\xEF\xBC\x9C" "B", "a&lt;b"},  // U+FF1C full-width less-than
      {"\xEF\xBC\x82q\xEF\xBC\x87", "&quot;q&apos;"},
      {"A<B", "a<b"},
      {"e&#x301;", "\xC3\xA9"},  // the decoded accent composes with the letter before
      {"&#128;", "\xE2\x82\xAC"},
      {"&#xD800;|&#x110000;|&#x123456789;", "\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD"},
      {"&#0;&#x0;&#;", "&#0;&#x0;&#;"},
      {"a&#x202E;b", "ab"},  // decoded, then deleted by the match form
      {"A&#xFF21;", "aa"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    std::string output;
    NormalizeUTF8::NormalizeForMatchHtml(c.input, &output, nullptr);
    EXPECT_EQ(output, c.expected);
  }
}

struct EditCase {
  const char* input;
  const char* expected;
  const char* edits;
};

TEST(NormalizeForMatchHtmlTest, OffsetMapCoversEveryByte) {
  const EditCase kCases[] = {
      {"Caf&eacute; &amp; Bar", "caf\xC3\xA9 &amp; bar", "1>1 =2 8>2 =1 5>5 =1 1>1 =2"},
      {"x\xEF\xBC\x9Cy", "x&lt;y", "=1 3>4 =1"},
      {"e&#x301;!", "\xC3\xA9!", "8>2 =1"},
      {"ab&#33;", "ab!", "=2 5>1"},
  };
  for (const EditCase& c : kCases) {
    SCOPED_TRACE(c.input);
    OffsetMap map;
    std::string output;
    NormalizeUTF8::NormalizeForMatchHtml(c.input, &output, &map);
    EXPECT_EQ(output, c.expected);
    EXPECT_EQ(EditsText(map), c.edits);
  }
}

// QNFC with references decoded: NFC does not fold case, so the reader's answers show.
TEST(NormalizeToQnfcTest, DecodesReferencesAsTheReaderReadsThem) {
  const Case kCases[] = {
      {"&copy 2024", "\xC2\xA9 2024"},
      {"&hellip", "&hellip"},
      {"&hellip;", "\xE2\x80\xA6"},
      {"&Amp;", "&Amp;"},
      {"&#39;", "&apos;"},
      {"&#35;", "#"},
      {"&#1;|&#9;", " |\t"},
      {"a&#7", "a&#7"},
      {"&quot;&QUOT;\"", "&quot;&quot;\""},
      {"a\xE2\x80\xAE" "b", "a\xE2\x80\xAE" "b"},  // U+202E stays
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.input);
    std::string output;
    NormalizeUTF8::NormalizeToQNFC(c.input, /*plain_text=*/false, &output, nullptr);
    EXPECT_EQ(output, c.expected);
  }
}

TEST(NormalizeForDisplayTest, DropsDirectionalControls) {
  std::string output;
  OffsetMap map;
  NormalizeUTF8::NormalizeForDisplay("a\xE2\x80\xAE" "b", /*plain_text=*/true, &output, &map);
  EXPECT_EQ(output, "ab");
  EXPECT_EQ(EditsText(map), "=1 3>0 =1");
  // Letters that meet across a dropped control compose.
  NormalizeUTF8::NormalizeForDisplay("e\xE2\x81\xA6\xCC\x81", true, &output, &map);
  EXPECT_EQ(output, "\xC3\xA9");
  EXPECT_EQ(EditsText(map), "6>2");
  NormalizeUTF8::NormalizeForDisplay("a&#x202E;b", /*plain_text=*/true, &output, nullptr);
  EXPECT_EQ(output, "a&#x202E;b");
  NormalizeUTF8::NormalizeForDisplay("a&#x202E;b&lt;", /*plain_text=*/false, &output, &map);
  EXPECT_EQ(output, "ab&lt;");
  EXPECT_EQ(EditsText(map), "=1 8>0 =1 4>4");
}

TEST(NormalizeForDisplayTest, MarkupCharactersNeverCompose) {
  const std::string less_than_solidus = "<\xCC\xB8>\xCC\xB8";  // "<" U+0338 ">" U+0338
  std::string output;
  OffsetMap map;
  NormalizeUTF8::NormalizeForDisplay(less_than_solidus, true, &output, &map);
  EXPECT_EQ(output, less_than_solidus);
  EXPECT_FALSE(map.has_changes());
  NormalizeUTF8::NormalizeToQNFC(less_than_solidus, true, &output, nullptr);
  EXPECT_EQ(output, less_than_solidus);
  // Other text still composes, on both sides of a boundary.
  NormalizeUTF8::NormalizeToQNFC("e\xCC\x81<e\xCC\x81", true, &output, &map);
  EXPECT_EQ(output, "\xC3\xA9<\xC3\xA9");
  EXPECT_EQ(EditsText(map), "3>2 =1 3>2");
}

TEST(NormalizeDecimalDigitsTest, FoldsNonAsciiDigits) {
  std::string output;
  OffsetMap map;
  NormalizeUTF8::NormalizeDecimalDigits("\xD9\xA1\xD9\xA2\xD9\xA3", &output, &map);
  EXPECT_EQ(output, "123");
  EXPECT_EQ(EditsText(map), "2>1 2>1 2>1");
  NormalizeUTF8::NormalizeDecimalDigits("no digits \xFF here", &output, &map);
  EXPECT_EQ(output, "no digits \xFF here");
  EXPECT_EQ(EditsText(map), "=16");
  // U+0967 Devanagari one, U+FF19 full-width nine; U+00B2 is not a decimal digit.
  NormalizeUTF8::NormalizeDecimalDigits("7\xE0\xA5\xA7-\xEF\xBC\x99\xC2\xB2", &output, &map);
  EXPECT_EQ(output, "71-9\xC2\xB2");
  EXPECT_EQ(EditsText(map), "=1 3>1 =1 3>1 =2");
}

TEST(NormalizeDecimalDigitsTest, InPlaceKeepsTheLeadingText) {
  std::string text = "ab\xD9\xA1" "c\xD9\xA2";
  OffsetMap map;
  NormalizeUTF8::NormalizeDecimalDigits(&text, &map);
  EXPECT_EQ(text, "ab1c2");
  EXPECT_EQ(EditsText(map), "=2 2>1 =1 2>1");
  NormalizeUTF8::NormalizeDecimalDigits(&text, nullptr);
  EXPECT_EQ(text, "ab1c2");
}

TEST(GetOffsetMapEditsTest, ResetsTheRecord) {
  EXPECT_EQ(NormalizeUTF8::GetOffsetMapEdits(nullptr), nullptr);
  OffsetMap map;
  std::string output;
  NormalizeUTF8::NormalizeForMatch("A", &output, &map);
  EXPECT_TRUE(map.has_changes());
  icu::Edits* edits = NormalizeUTF8::GetOffsetMapEdits(&map);
  ASSERT_NE(edits, nullptr);
  EXPECT_FALSE(map.has_changes());
  EXPECT_EQ(edits->lengthDelta(), 0);
}

}  // namespace
