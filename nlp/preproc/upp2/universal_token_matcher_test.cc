/*
 * Checks a matcher that recognises listed tokens, both with the compiled-in list and with small
 * lists written inside the tests. The compiled-in list is parsed once and shared through a
 * read-only matcher, while tests that load their own text build separate matchers, so no load can
 * disturb another test. Lookups go through normalisation, a fingerprint probe and then the
 * language and case conditions of each entry found. The remaining tests cover the length limit,
 * order-independent fingerprints and the state left behind by a refused list.
 */
#include "nlp/preproc/upp2/universal_token_matcher.h"

#include <string>

#include "absl/strings/match.h"
#include "absl/strings/str_split.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/preproc/upp2/upp2_token_data.h"
#include "text/normalize/normalize_utf8.h"

namespace nlp::universal_preprocessor {
namespace {

using ::i18n::languages::ENGLISH;
using ::i18n::languages::FRENCH;
using ::i18n::languages::GERMAN;
using ::i18n::languages::RUSSIAN;
using ::lexora::testing::StatusIs;
using ::testing::HasSubstr;

// The static pointer loads the list on the first call and is never deleted, so no destructor runs
// at exit. A malformed line in the list would end the test process here.
const UniversalTokenMatcher& BuiltIn() {
  static const UniversalTokenMatcher* const matcher = new UniversalTokenMatcher(upp2_token_data);
  return *matcher;
}

TEST(UniversalTokenMatcherTest, CompiledInListHas157Entries) {
  int entries = 0;
  int case_sensitive = 0;
  // The list begins with a newline, so the first piece is empty; the empty test has to come before
  // line[0] is read.
  for (const absl::string_view line : absl::StrSplit(upp2_token_data, '\n')) {
    if (line.empty() || line[0] == '#') continue;
    ++entries;
    // Counts the literal spelling only: an entry written with "=yes" would load as case-sensitive
    // yet be missed here.
    if (absl::StrContains(line, "is_case_sensitive=true")) ++case_sensitive;
  }
  EXPECT_EQ(entries, 157);
  EXPECT_EQ(case_sensitive, 135);
  EXPECT_EQ(upp2_token_data[0], '\n');
}

TEST(UniversalTokenMatcherTest, LooksUpTheCompiledInList) {
  const UniversalTokenMatcher& matcher = BuiltIn();
  struct Case {
    const char* text;
    bool expected;
  };
  const Case kCases[] = {
      // Case-sensitive entries need the listed bytes.
      {"Mr.", true},
      {"MR.", false},
      {"mr.", false},
      // Entries without the option match every text that normalises alike.
      {"etc.", true},
      {"ETC.", true},
      {"Etc.", true},
      {"\xEF\xBD\x85tc.", true},  // a full-width "e"
      {"Yahoo!", true},
      {"yahoo!", false},
      {"Corvane+", true},
      {"<=>", true},
      {"???", true},
      {"...", true},
      {"(^_^)", true},
      {"M\xC3\xA4r.", true},
      {"\xD0\x81.", true},  // U+0401 and a full stop
      {"\xD0\x93.", true},  // U+0413
      {"\xD0\xB3.", true},  // the Belarusian lower-case entry
      {"Q.", true},
      {"q.", false},
      {"Mr", false},
      {"", false},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(matcher.HasToken(c.text), c.expected) << c.text;
  }
  // "Dr." is listed for English and for German.
  EXPECT_TRUE(matcher.HasLanguageToken(ENGLISH, "Dr."));
  EXPECT_TRUE(matcher.HasLanguageToken(GERMAN, "Dr."));
  // The probe does find the entries for "Dr.", but none is French, so the language condition
  // rejects them all.
  EXPECT_FALSE(matcher.HasLanguageToken(FRENCH, "Dr."));
  EXPECT_TRUE(matcher.HasLanguageToken(RUSSIAN, "\xD0\x81."));
  EXPECT_FALSE(matcher.HasLanguageToken(ENGLISH, "\xD0\x81."));
}

TEST(UniversalTokenMatcherTest, LongTextsAreTurnedAwayByLength) {
  UniversalTokenMatcher matcher;
  ASSERT_TRUE(matcher.LoadFromString("ENGLISH abcdefg\n").ok());
  EXPECT_EQ(matcher.max_length(), 7);
  // Zero-width joiners vanish in the match normalisation, so every padded text below
  // normalises to the entry; above five times the longest entry, length alone decides.
  std::string text = "abcdefg";
  // Each joiner takes three bytes: 7 + 9 * 3 = 34, just within the limit of 5 * 7 = 35. A tenth
  // makes 37.
  for (int i = 0; i < 9; ++i) text += "\u200D";
  ASSERT_EQ(NormalizeUTF8::NormalizeForMatch(text), "abcdefg");
  EXPECT_EQ(text.size(), 34u);
  EXPECT_TRUE(matcher.HasToken(text));
  text += "\u200D";
  EXPECT_EQ(text.size(), 37u);
  // FindToken applies no length limit, so it still matches what HasToken refuses on the next line.
  EXPECT_TRUE(matcher.FindToken(i18n::languages::UNKNOWN_LANGUAGE, text));
  EXPECT_FALSE(matcher.HasToken(text));
}

TEST(UniversalTokenMatcherTest, EmptyMatcherFindsNothing) {
  UniversalTokenMatcher matcher;
  EXPECT_FALSE(matcher.HasToken("Mr."));
  // With a longest length of 0, an empty text still passes the length test (0 > 0 is false); the
  // empty map gives the answer.
  EXPECT_FALSE(matcher.HasToken(""));
  EXPECT_EQ(matcher.GetFingerprint(), 0u);
  EXPECT_EQ(matcher.GetFingerprint(ENGLISH), 0u);
}

TEST(UniversalTokenMatcherTest, FingerprintIgnoresOrderAndLayout) {
  UniversalTokenMatcher a;
  UniversalTokenMatcher b;
  // Both lists reduce to the same sorted set of token and flag: a missing option counts as false,
  // "yes" parses as true, and the fourth field "extra" is dropped.
  ASSERT_TRUE(a.LoadFromString("ENGLISH\tMr.\tis_case_sensitive=true\nGERMAN\tusw.\n"
                               "ENGLISH etc.\n")
                  .ok());
  // Blank lines, leading blanks and a last line without its newline.
  ASSERT_TRUE(b.LoadFromString("# comment\n\n \t \nENGLISH etc.\n"
                               "  GERMAN usw. is_case_sensitive=false\n"
                               "ENGLISH\t\tMr.\tis_case_sensitive=yes\textra")
                  .ok());
  EXPECT_NE(a.GetFingerprint(), 0u);
  EXPECT_EQ(a.GetFingerprint(), b.GetFingerprint());
  EXPECT_EQ(a.GetFingerprint(GERMAN), b.GetFingerprint(GERMAN));
  // The language is not hashed itself; these values differ because the German and English tokens
  // do.
  EXPECT_NE(a.GetFingerprint(GERMAN), a.GetFingerprint(ENGLISH));
  EXPECT_EQ(a.GetFingerprint(FRENCH), 0u);
  // The flag is part of the fingerprint.
  UniversalTokenMatcher c;
  ASSERT_TRUE(c.LoadFromString("ENGLISH Mr.\nGERMAN usw.\nENGLISH etc.\n").ok());
  EXPECT_NE(a.GetFingerprint(), c.GetFingerprint());
  EXPECT_EQ(BuiltIn().GetFingerprint(),
            BuiltIn().GetFingerprint(i18n::languages::UNKNOWN_LANGUAGE));
}

TEST(UniversalTokenMatcherTest, MalformedListsAreRefused) {
  struct Case {
    const char* list;
    const char* message;
  };
  // With too few fields the message quotes the whole line, blanks included; otherwise it quotes
  // only the offending field or key.
  const Case kCases[] = {
      {"ENGLISH\n", "Could not parse 'ENGLISH'"},
      {" ENGLISH\t\n", "Could not parse ' ENGLISH\t'"},
      {"NOT_A_LANGUAGE Mr.\n", "Could not parse 'NOT_A_LANGUAGE'"},
      {"ENGLISH Mr. case=true\n", "Unknown option: case"},
      {"ENGLISH Mr. is_case_sensitive=perhaps\n", "Could not parse 'perhaps'"},
  };
  for (const Case& c : kCases) {
    UniversalTokenMatcher matcher;
    // The valid line in front gives the loader an entry to discard when the next line fails.
    EXPECT_THAT(matcher.LoadFromString(std::string("ENGLISH etc.\n") + c.list),
                StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr(c.message)))
        << c.list;
    EXPECT_FALSE(matcher.HasToken("etc."));
  }
  EXPECT_DEATH(UniversalTokenMatcher("ENGLISH\n"), "Could not parse 'ENGLISH'");
}

TEST(UniversalTokenMatcherTest, ListedTwiceGivesTwoEntries) {
  UniversalTokenMatcher matcher;
  // The first entry of the fingerprint is case-sensitive, the second is not.
  ASSERT_TRUE(matcher.LoadFromString("ENGLISH No. is_case_sensitive=true\nGERMAN no.\n").ok());
  // The bytes differ from "No.", so the search passes over the first entry and succeeds on the
  // second.
  EXPECT_TRUE(matcher.HasToken("NO."));
  EXPECT_TRUE(matcher.HasLanguageToken(ENGLISH, "No."));
  EXPECT_FALSE(matcher.HasLanguageToken(ENGLISH, "NO."));
  EXPECT_TRUE(matcher.HasLanguageToken(GERMAN, "NO."));
}

}  // namespace
}  // namespace nlp::universal_preprocessor
