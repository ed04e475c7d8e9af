/*
 * Tests the neural correction rules, from the span search up to the overload for a translate
 * instance. The span functions are called directly with token tables. The rule tests serialise a
 * list of specs, load it through Create, and compare tokens and alignment after ApplyRules. Since
 * ApplyRules edits its arguments in place, each case starts from its own target and matrix. The
 * last test checks that mismatched sizes end the process.
 */
#include "translating/offline/rapid_response/nmt_rapid_response.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "translating/offline/rapid_response/nmt_rapid_response.pb.h"

namespace translating::offline {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::FloatNear;
using ::testing::Pointwise;
using Tokens = std::vector<std::string>;
using Matrix = std::vector<std::vector<float>>;
using translator::base::TranslateInstance;

struct RuleSpec {
  std::string source;
  std::string bad_target;
  std::string good_target;
  float attention_threshold;
};

// Serialises the specs without checking them, so tests can also produce rules that Create skips.
std::string NmtFile(const std::vector<RuleSpec>& rules) {
  NMTRapidResponseRules message;
  for (const RuleSpec& spec : rules) {
    NMTRapidResponseRule* rule = message.add_rules();
    rule->set_source(spec.source);
    rule->set_bad_target(spec.bad_target);
    rule->set_good_target(spec.good_target);
    rule->set_attention_threshold(spec.attention_threshold);
  }
  return message.SerializeAsString();
}

// Uses EXPECT because the ASSERT macros need a function returning void. Spaces are ignored unless
// a test asks otherwise.
std::unique_ptr<NMTRapidResponse> MakeRules(const std::vector<RuleSpec>& rules,
                                            bool ignore_spaces = true) {
  auto nmt = NMTRapidResponse::Create(NmtFile(rules), ignore_spaces);
  EXPECT_TRUE(nmt.ok()) << nmt.status();
  return *std::move(nmt);
}

void ExpectMatrixNear(const Matrix& actual, const Matrix& expected) {
  // Has to be an ASSERT: the loop indexes expected with the row numbers of actual, so unequal
  // sizes must stop it first.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "row " << i);
    // Pointwise also fails when the two rows differ in length, so column counts are checked along
    // with the values.
    EXPECT_THAT(actual[i], Pointwise(FloatNear(1e-6), expected[i]));
  }
}

TEST(NMTRapidResponseTest, WireFormatMatchesHandWrittenBytes) {
  // rules { source: "s" bad_target: "b" good_target: "g" attention_threshold: 0.5 }
  const std::string kBytes(
      "\x0a\x0e"
      "\x0a\x01s\x12\x01" "b" "\x1a\x01g"
      "\x25\x00\x00\x00\x3f",
      16);
  // The expected string is given an explicit length because it contains zero bytes, at which a
  // plain C string would end. The same bytes are then parsed, so both writing and reading are
  // pinned.
  EXPECT_EQ(NmtFile({{"s", "b", "g", 0.5f}}), kBytes);
  LX_ASSERT_OK_AND_ASSIGN(auto nmt, NMTRapidResponse::Create(kBytes, true));
  EXPECT_EQ(nmt->num_rules(), 1);
}

// With ignore_spaces, {"new", " york"} fails for "new york": the pattern's space is dropped after
// "new", and the token " york" no longer fits the remaining "york". A start equal to the token
// count is allowed and finds nothing.
TEST(FindASpanTest, ConcatenatesTokensFromStart) {
  struct Case {
    Tokens tokens;
    int start;
    const char* pattern;
    bool ignore_spaces;
    int expected;
  } const kCases[] = {
      // Spaces between tokens are optional with ignore_spaces, never required.
      {{"new", "york"}, 0, "new york", true, 2},
      {{"new", "york"}, 0, "newyork", true, 2},
      {{"new", "york"}, 0, "new   york", true, 2},
      {{"new", " york"}, 0, "new york", true, -1},
      // Without it, token surfaces carry their own spaces.
      {{"new", " york"}, 0, "new york", false, 2},
      {{"new", "york"}, 0, "new york", false, -1},
      {{"new", "york"}, 0, "newyork", false, 2},
      // Empty tokens match without consuming anything.
      {{"a", "", "b"}, 0, "ab", false, 3},
      {{"", "a"}, 0, "a", false, 2},
      {{"x", "b", "c"}, 1, "bc", false, 3},
      {{"a", "b"}, 0, "a", false, 1},
      {{"ab"}, 0, "a", false, -1},   // token longer than the pattern
      {{"a"}, 0, "ab", false, -1},   // tokens exhausted
      {{"a", "b"}, 2, "a", false, -1},
      {{"a", "b"}, 0, "", false, -1},
      {{"new", "x"}, 0, "new ", true, -1},  // trailing space never consumed by a token
  };
  for (const Case& c : kCases) {
    // The trace includes the flag because several cases differ from another in that value alone.
    SCOPED_TRACE(::testing::Message() << c.pattern << " from " << c.start << " ignore_spaces "
                                    << c.ignore_spaces);
    EXPECT_EQ(FindASpan(c.tokens, c.start, c.pattern, c.ignore_spaces), c.expected);
  }
}

// In the first list, starts 1 and 3 give nothing because "b" does not begin "ab". In the second,
// the empty token at 1 opens a span of its own beside the one at 2.
TEST(FindSpansTest, CollectsEveryStartInOrder) {
  EXPECT_EQ(FindSpans({"a", "b", "a", "b"}, "ab", false),
            (std::set<std::pair<int, int>>{{0, 2}, {2, 4}}));
  EXPECT_EQ(FindSpans({"a", "", "b"}, "b", false),
            (std::set<std::pair<int, int>>{{1, 3}, {2, 3}}));
  EXPECT_TRUE(FindSpans({"a"}, "", false).empty());
}

// The first four rules each break one condition, in the order of the expected warnings. The last
// two sit on the thresholds 1.0 and 0.0, which are both accepted, so two rules remain.
TEST(NMTRapidResponseTest, SkipsUnusableRulesWithWarnings) {
  lexora::testing::ScopedLogCapture capture;
  LX_ASSERT_OK_AND_ASSIGN(auto nmt, NMTRapidResponse::Create(NmtFile({
                                                                 {"", "b", "g", 0.5f},
                                                                 {"s", "", "g", 0.5f},
                                                                 {"s", "b", "", 0.5f},
                                                                 {"s", "b", "g", 1.5f},
                                                                 {"s", "b", "g", 1.0f},
                                                                 {"s", "b", "g", 0.0f},
                                                             }),
                                                             true));
  EXPECT_EQ(nmt->num_rules(), 2);
  EXPECT_THAT(capture.messages(),
              ElementsAre("Rule ignored: source is empty.", "Rule ignored: bad target is empty.",
                          "Rule ignored: good target is empty.",
                          "Rule ignored: attent threshold is greater than 1.0."));
}

// Bytes that do not parse refuse the whole file, whereas a parsed rule with unusable values is
// merely skipped.
TEST(NMTRapidResponseTest, RefusesUnparsableFiles) {
  const char* kMessage =
      "nmt_rr_rules.ParseFromArray(nmt_rr_rules_str.data(), nmt_rr_rules_str.size())";
  // A good target that is not valid UTF-8.
  EXPECT_THAT(NMTRapidResponse::Create(std::string("\x0a\x03\x1a\x01\x80", 5), true),
              StatusIs(absl::StatusCode::kDataLoss, kMessage));
  // The fixed 32-bit threshold cut short.
  EXPECT_THAT(NMTRapidResponse::Create(std::string("\x0a\x03\x25\x00\x00", 5), true),
              StatusIs(absl::StatusCode::kDataLoss, kMessage));
}

// The bad span is found through the match form, as the target has "York" and the rule "york". Each
// row's last two values then become their mean: 0 and 0.2 give 0.1, 0.6 and 0.2 give 0.4.
TEST(NMTRapidResponseTest, ReplacesTwoWordSpanAndAveragesItsColumns) {
  auto nmt = MakeRules({{"new york", "neue york", "New York", 0.5f}});
  const Tokens source = {"I", "love", "New", "York"};
  Tokens target = {"Ich", "liebe", "neue", "York"};
  Matrix alignment = {
      {0.9f, 0.0f, 0.0f, 0.0f},
      {0.0f, 0.8f, 0.0f, 0.2f},
      {0.0f, 0.0f, 0.6f, 0.2f},
      {0.0f, 0.0f, 0.2f, 0.6f},
  };
  // Source span (2, 4), bad span (2, 4): (0.6 + 0.2 + 0.2 + 0.6) / 2 = 0.8 >= 0.5.
  EXPECT_TRUE(nmt->ApplyRules(source, &target, &alignment));
  EXPECT_THAT(target, ElementsAre("Ich", "liebe", "New York"));
  ExpectMatrixNear(alignment, {{0.9f, 0.0f, 0.0f},
                               {0.0f, 0.8f, 0.1f},
                               {0.0f, 0.0f, 0.4f},
                               {0.0f, 0.0f, 0.4f}});
}

// Both source words put 0.4 on the single target word, which sums to 0.8. Dividing by the two
// source words as well would give 0.4 and fail the first case. The threshold 0.8 is met exactly,
// which pins the comparison as inclusive; doubling a float adds no rounding error.
TEST(NMTRapidResponseTest, ThresholdDividesByTargetWordsOnly) {
  const Tokens source = {"new", "york"};
  const Matrix kAlignment = {{0.4f}, {0.4f}};
  struct Case {
    float threshold;
    bool applies;
  } const kCases[] = {{0.8f, true}, {0.81f, false}, {0.0f, true}, {1.0f, false}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.threshold);
    auto nmt = MakeRules({{"new york", "nyc", "New York City", c.threshold}});
    Tokens target = {"nyc"};
    // A replacement rewrites the matrix, so every case works on a fresh copy.
    Matrix alignment = kAlignment;
    EXPECT_EQ(nmt->ApplyRules(source, &target, &alignment), c.applies);
    EXPECT_THAT(target, ElementsAre(c.applies ? "New York City" : "nyc"));
  }
}

TEST(NMTRapidResponseTest, DoesNotFireInsideAPresentGoodTarget) {
  auto nmt = MakeRules({{"york", "york", "New York", 0.5f}});
  const Tokens source = {"York"};
  {
    Tokens target = {"new", "york"};
    Matrix alignment = {{0.0f, 1.0f}};
    // The aligned mass of 1.0 is well above the threshold, so the surrounding good target is the
    // sole reason why nothing is replaced.
    EXPECT_FALSE(nmt->ApplyRules(source, &target, &alignment));
    EXPECT_THAT(target, ElementsAre("new", "york"));
  }
  {
    // The first replacement is one token and does not cover the second occurrence.
    Tokens target = {"york", "york"};
    Matrix alignment = {{1.0f, 1.0f}};
    // After the first replacement the good span is (0, 1), while the second "york" is at (1, 2),
    // outside it, and is replaced as well.
    EXPECT_TRUE(nmt->ApplyRules(source, &target, &alignment));
    EXPECT_THAT(target, ElementsAre("New York", "New York"));
  }
}

// Without ignore_spaces the tokens must carry the space themselves: "neu" and " york" join to "neu
// york". The aligned sum is 2 over two target tokens, so the average is 1.0, and each source row
// keeps the mean 0.5 in the merged column.
TEST(NMTRapidResponseTest, MatchesUnderNormalisationAndWithoutIgnoringSpaces) {
  auto nmt = MakeRules({{"new york", "neu york", "New York", 0.5f}}, /*ignore_spaces=*/false);
  const Tokens source = {"NEW", " YORK"};
  Tokens target = {"Neu", " York", "!"};
  Matrix alignment = {{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}};
  EXPECT_TRUE(nmt->ApplyRules(source, &target, &alignment));
  EXPECT_THAT(target, ElementsAre("New York", "!"));
  ExpectMatrixNear(alignment, {{0.5f, 0.0f}, {0.5f, 0.0f}});

  Tokens split_target = {"neu", "york"};
  Matrix split_alignment = {{1.0f, 0.0f}, {0.0f, 1.0f}};
  // Here the tokens join to "neuyork", without the space that the pattern now requires.
  EXPECT_FALSE(nmt->ApplyRules(source, &split_target, &split_alignment));
}

// The upper-case word with a sharp s matches the rule, but "STRASSE" does not, because the match
// form does not equate a sharp s with "ss".
TEST(NMTRapidResponseTest, SourceTokensAreComparedInTheMatchForm) {
  auto nmt = MakeRules({{"stra\xC3\x9F" "e", "road", "street", 0.5f}});
  Tokens target = {"road"};
  Matrix alignment = {{1.0f}};
  EXPECT_TRUE(nmt->ApplyRules({"STRA\xC3\x9F" "E"}, &target, &alignment));
  EXPECT_THAT(target, ElementsAre("street"));

  Tokens other_target = {"road"};
  Matrix other_alignment = {{1.0f}};
  EXPECT_FALSE(nmt->ApplyRules({"STRASSE"}, &other_target, &other_alignment));
  EXPECT_THAT(other_target, ElementsAre("road"));
}

// The first rule turns "katze" into "hund", which is the bad target of the second, so the result
// is "dog". In the opposite file order the second rule would find nothing and "hund" would remain.
TEST(NMTRapidResponseTest, LaterRulesSeeEarlierChanges) {
  auto nmt = MakeRules({{"hund", "katze", "hund", 0.5f}, {"hund", "hund", "dog", 0.5f}});
  const Tokens source = {"Hund"};
  Tokens target = {"katze"};
  Matrix alignment = {{1.0f}};
  EXPECT_TRUE(nmt->ApplyRules(source, &target, &alignment));
  EXPECT_THAT(target, ElementsAre("dog"));
}

// The threshold is 0, so the alignment cannot be what holds the rule back; the absent source word
// is.
TEST(NMTRapidResponseTest, WithoutSourceMatchNothingChanges) {
  auto nmt = MakeRules({{"paris", "bad", "good", 0.0f}});
  Tokens target = {"bad"};
  Matrix alignment = {{1.0f}};
  EXPECT_FALSE(nmt->ApplyRules({"rome"}, &target, &alignment));
  EXPECT_THAT(target, ElementsAre("bad"));
}

TEST(NMTRapidResponseTest, EmptyRuleSetTouchesNothing) {
  LX_ASSERT_OK_AND_ASSIGN(auto nmt, NMTRapidResponse::Create("", true));
  Tokens target = {"a"};
  Matrix alignment;  // sizes are not even checked
  EXPECT_FALSE(nmt->ApplyRules({"x", "y"}, &target, &alignment));
  TranslateInstance instance;
  instance.translation_tokens = {"a"};
  instance.alignment_prob = {{1.0f}};
  instance.query_preprocessed = {"x"};
  // The instance has matching sizes and a non-empty alignment, so the call gets as far as the list
  // overload, which returns false for lack of rules.
  EXPECT_FALSE(nmt->ApplyRules(&instance));
  EXPECT_TRUE(instance.rapid_response_tokens.empty());
}

// "Bank" matches as "bank" and puts 0.9 on "bench", above the threshold of 0.5. The overload edits
// the decoder output itself instead of a copy.
TEST(NMTRapidResponseTest, AppliesToDecodeOut) {
  auto nmt = MakeRules({{"bank", "bench", "bank", 0.5f}});
  DecodeOut decode_out{{"the", "bench"}, {{0.0f, 0.9f}}};
  EXPECT_TRUE(nmt->ApplyRules({"Bank"}, &decode_out));
  EXPECT_THAT(decode_out.tokens, ElementsAre("the", "bank"));
}

TEST(NMTRapidResponseTest, TranslateInstanceGetsRapidResponseMembersOnlyWhenApplied) {
  auto nmt = MakeRules({{"bank", "bench", "bank", 0.5f}});
  TranslateInstance instance;
  // An end-of-sentence token beyond the alignment rows and an output token beyond its
  // columns are cut off.
  instance.query_preprocessed = {"die", "Bank", "</s>"};
  instance.translation_tokens = {"the", "bench", "</s>"};
  instance.alignment_prob = {{0.9f, 0.1f}, {0.0f, 0.7f}};
  EXPECT_TRUE(nmt->ApplyRules(&instance));
  EXPECT_THAT(instance.rapid_response_tokens, ElementsAre("the", "bank"));
  // A span of one token keeps its column, so the alignment is stored with unchanged values.
  ExpectMatrixNear(instance.rapid_response_alignment_prob, {{0.9f, 0.1f}, {0.0f, 0.7f}});
  // The original output keeps its uncorrected word and its last token, because the rules worked on
  // a shortened copy.
  EXPECT_THAT(instance.translation_tokens, ElementsAre("the", "bench", "</s>"));

  TranslateInstance unmatched;
  unmatched.query_preprocessed = {"der", "Stuhl"};
  unmatched.translation_tokens = {"the", "bench"};
  unmatched.alignment_prob = {{0.9f, 0.1f}, {0.0f, 0.7f}};
  EXPECT_FALSE(nmt->ApplyRules(&unmatched));
  // The rules ran on copies and found no source match, so neither rapid-response member was
  // written.
  EXPECT_TRUE(unmatched.rapid_response_tokens.empty());
  EXPECT_TRUE(unmatched.rapid_response_alignment_prob.empty());

  TranslateInstance no_alignment;
  no_alignment.translation_tokens = {"bench"};
  // An empty alignment returns false before its first row is read for the column count.
  EXPECT_FALSE(nmt->ApplyRules(&no_alignment));
}

TEST(NMTRapidResponseDeathTest, MismatchedSizesAreCallerErrors) {
  // At least one rule is needed here, since an empty rule set returns before the list sizes are
  // compared.
  auto nmt = MakeRules({{"a", "b", "c", 0.5f}});
  Tokens target = {"b"};
  Matrix too_few_rows = {{1.0f}};
  // The expected text is a regular expression, so its parentheses are escaped. The statement runs
  // in a child process, which leaves the target unchanged for the next check.
  EXPECT_DEATH(nmt->ApplyRules({"a", "a"}, &target, &too_few_rows),
               "align_prob->size\\(\\) == source.size\\(\\)");
  Matrix short_row = {{1.0f, 1.0f}};
  EXPECT_DEATH(nmt->ApplyRules({"a"}, &target, &short_row), "row.size\\(\\) == target->size\\(\\)");
  TranslateInstance instance;
  instance.translation_tokens = {"b"};
  instance.alignment_prob = {{1.0f}, {1.0f}};
  instance.query_preprocessed = {"a"};
  // Two alignment rows for one pre-processed token must be stopped before the source copy, which
  // would otherwise read past the end of the token list.
  EXPECT_DEATH(nmt->ApplyRules(&instance),
               "instance->query_preprocessed.size\\(\\) >= "
               "instance->alignment_prob.size\\(\\)");
}

}  // namespace
}  // namespace translating::offline
