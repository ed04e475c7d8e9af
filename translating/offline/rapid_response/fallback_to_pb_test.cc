/*
 * Checks the phrase-based fallback rules from rule bytes to match result. Most tests build a file
 * with a small chained builder, pass its bytes to Create and run a table of sentences through
 * Match. The others feed hand-written or empty bytes, to pin the wire format and the error
 * statuses. Sentences are written in raw UTF-8 escapes where the exact code point decides the
 * result.
 */
#include "translating/offline/rapid_response/fallback_to_pb.h"

#include <string>
#include <vector>

#include "absl/status/status.h"
#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "translating/offline/rapid_response/fallback_to_pb.pb.h"

namespace translating::offline {
namespace {

using ::lexora::testing::StatusIs;

// Builds rule files one rule at a time.
class FallbackFile {
 public:
  FallbackFile& Exact(const std::string& pattern) { return Pattern(pattern, true); }
  FallbackFile& Substring(const std::string& pattern) { return Pattern(pattern, false); }
  FallbackFile& MaxWords(int32_t n) {
    message_.add_rules()->set_max_src_words(n);
    return *this;
  }
  // Adds a rule with no member of the oneof set, which Create sees as SUB_RULE_NOT_SET.
  FallbackFile& Unset() {
    message_.add_rules();
    return *this;
  }
  std::string Bytes() const { return message_.SerializeAsString(); }

 private:
  // Both pattern kinds use the same submessage and differ in the exact_match flag alone. No check
  // is made here, so a test can also write patterns that Create refuses, such as an empty one.
  FallbackFile& Pattern(const std::string& pattern, bool exact) {
    auto* sub = message_.add_rules()->mutable_sub_str_match();
    sub->set_source_pattern(pattern);
    sub->set_exact_match(exact);
    return *this;
  }

  FallbackToPBRules message_;
};

TEST(FallbackToPBTest, WireFormatMatchesHandWrittenBytes) {
  // rules { sub_str_match { source_pattern: "x" exact_match: true } }
  // rules { max_src_words: 3 }
  const std::string kBytes("\x0a\x07\x0a\x05\x0a\x01x\x10\x01" "\x0a\x02\x10\x03", 13);
  // Comparing raw bytes ties the test to the field numbers and types of the schema. A renumbered
  // field would still survive a round trip through the builder, but it would fail here and could
  // no longer read existing rule files.
  EXPECT_EQ(FallbackFile().Exact("x").MaxWords(3).Bytes(), kBytes);
  // A zero limit is written because the oneof holds it.
  EXPECT_EQ(FallbackFile().MaxWords(0).Bytes(), std::string("\x0a\x02\x10\x00", 4));
}

struct MatchCase {
  const char* sentence;
  bool expected;
};

void ExpectMatches(const FallbackToPB& fallback, const std::vector<MatchCase>& cases) {
  for (const MatchCase& c : cases) {
    // Names the sentence in the failure message, since all cases share one expectation line.
    SCOPED_TRACE(c.sentence);
    EXPECT_EQ(fallback.Match(c.sentence), c.expected);
  }
}

// With a limit of 3, "a  b c" still has three words because the empty piece between the two spaces
// is not counted. The tab-separated sentence is one single word, and the empty sentence has none,
// so both are within the limit.
TEST(FallbackToPBTest, WordLimitCountsPiecesBetweenSpaces) {
  LX_ASSERT_OK_AND_ASSIGN(auto fallback, FallbackToPB::Create(FallbackFile().MaxWords(3).Bytes()));
  ExpectMatches(*fallback, {{"a b c", true},
                            {"a  b c", true},
                            {" a b c ", true},
                            {"a b c d", false},
                            {"a\tb\tc\td", true},  // only spaces separate words
                            {"", true}});
}

// The largest limit is placed in the middle, so neither a first-wins nor a last-wins reading would
// pass: five words match and six do not.
TEST(FallbackToPBTest, LargestWordLimitWins) {
  LX_ASSERT_OK_AND_ASSIGN(auto fallback,
                          FallbackToPB::Create(FallbackFile().MaxWords(2).MaxWords(5).MaxWords(4).Bytes()));
  ExpectMatches(*fallback, {{"1 2 3 4 5", true}, {"1 2 3 4 5 6", false}});
}

// "sehr guten morgen" contains the exact pattern but does not equal it, so it fails, while "ja,
// BITTE schon" passes because "bitte" is a substring pattern and may stand anywhere.
TEST(FallbackToPBTest, PatternsMatchTheNormalisedSentence) {
  LX_ASSERT_OK_AND_ASSIGN(
      auto fallback,
      FallbackToPB::Create(FallbackFile().Exact("guten morgen").Substring("bitte").Bytes()));
  ExpectMatches(*fallback, {{"guten morgen", true},
                            {"Guten Morgen", true},
                            {"\xEF\xBC\xA7uten morgen", true},  // full-width G
                            {"guten morgen!", false},
                            {"sehr guten morgen", false},
                            {"Bitte", true},
                            {"ja, BITTE schon", true},
                            {"bitt", false},
                            {"a b", false}});
}

// Keys written in the match form: sharp s, dotted capital I, superscripts, circled digits
// and the soft hyphen keep their identity; a case-and-compatibility folding would not.
TEST(FallbackToPBTest, PatternsMatchUnderTheMatchForm) {
  // The literal is split before "e" because a hex escape takes in every hex digit that follows;
  // unsplit, the "e" would become part of the escape.
  LX_ASSERT_OK_AND_ASSIGN(auto fallback, FallbackToPB::Create(FallbackFile()
                                                                  .Exact("stra\xC3\x9F" "e")
                                                                  .Exact("istanbul")
                                                                  .Exact("m2")
                                                                  .Exact("bitte")
                                                                  .Substring("zimmer 1")
                                                                  .Bytes()));
  ExpectMatches(*fallback, {{"Stra\xC3\x9F" "e", true},
                            {"STRASSE", false},
                            {"STRA\xE1\xBA\x9E" "E", true},  // U+1E9E folds to U+00DF
                            {"\xC4\xB0stanbul", true},                    // U+0130
                            {"m\xC2\xB2", false},                         // U+00B2
                            {"bit\xC2\xAD" "te", false},                  // U+00AD stays
                            {"Zimmer \xE2\x91\xA0", false},              // U+2460
                            {"Zimmer \xEF\xBC\x91", true}});             // U+FF11
}

TEST(FallbackToPBTest, PatternsAreStoredAsWritten) {
  // Upper-case patterns can never equal a normalised sentence.
  LX_ASSERT_OK_AND_ASSIGN(auto fallback,
                          FallbackToPB::Create(FallbackFile().Exact("Hallo").Substring("Welt").Bytes()));
  // The sentence "Hallo" is compared as "hallo", which differs from the stored "Hallo", so even
  // the identical spelling does not match.
  ExpectMatches(*fallback, {{"Hallo", false}, {"hallo", false}, {"Welt", false}});
}

// Without a limit rule the empty sentence does not match either, unlike under a word limit, where
// its zero words are enough.
TEST(FallbackToPBTest, EmptyFileNeverMatches) {
  LX_ASSERT_OK_AND_ASSIGN(auto fallback, FallbackToPB::Create(""));
  ExpectMatches(*fallback, {{"", false}, {"a", false}});
}

TEST(FallbackToPBTest, UnsetRuleIsSkippedWithWarning) {
  // The capture has to exist before Create runs, since the warning is logged during parsing.
  lexora::testing::ScopedLogCapture capture;
  LX_ASSERT_OK_AND_ASSIGN(auto fallback,
                          FallbackToPB::Create(FallbackFile().Unset().Substring("x").Bytes()));
  EXPECT_THAT(capture.messages(), ::testing::ElementsAre("Rule not set."));
  // The rule after the unset one is still loaded, so skipping does not end the loop over the file.
  EXPECT_TRUE(fallback->Match("xy"));
}

// One invalid rule refuses the whole file, even when a valid rule comes before it, as in the first
// and third cases. Unparsable bytes give DATA_LOSS, while a well-formed rule with an unusable
// value gives INVALID_ARGUMENT.
TEST(FallbackToPBTest, RefusesInvalidFiles) {
  struct Case {
    std::string bytes;
    absl::StatusCode code;
    const char* message;
  } const kCases[] = {
      {FallbackFile().Substring("x").Exact("").Bytes(), absl::StatusCode::kInvalidArgument,
       "!pattern.empty()"},
      {FallbackFile().Substring("").Bytes(), absl::StatusCode::kInvalidArgument,
       "!pattern.empty()"},
      {FallbackFile().MaxWords(3).MaxWords(0).Bytes(), absl::StatusCode::kInvalidArgument,
       "rule.max_src_words() > 0"},
      {FallbackFile().MaxWords(-1).Bytes(), absl::StatusCode::kInvalidArgument,
       "rule.max_src_words() > 0"},
      // A pattern that is not valid UTF-8.
      {std::string("\x0a\x05\x0a\x03\x0a\x01\xc3", 7), absl::StatusCode::kDataLoss,
       "fallback_rules_pb.ParseFromArray(fallback_rules_str.data(), fallback_rules_str.size())"},
      // A rule cut short.
      {std::string("\x0a\x05\x0a\x03", 4), absl::StatusCode::kDataLoss,
       "fallback_rules_pb.ParseFromArray(fallback_rules_str.data(), fallback_rules_str.size())"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.message);
    EXPECT_THAT(FallbackToPB::Create(c.bytes), StatusIs(c.code, c.message));
  }
}

}  // namespace
}  // namespace translating::offline
