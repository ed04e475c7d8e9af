/*
 * Pins down how model output becomes text: attention over pieces is folded into an alignment of
 * tokens, unknown tokens are replaced through that alignment, rules may rewrite the result, and
 * the tokens are joined. The two free functions are tested first on small hand-made matrices; then
 * Detokenizer runs end to end, once over a word-piece processor and once over a sentence-piece
 * one. A TranslateInstance carries data both ways: the tests fill in ids, source tokens and
 * attention, and read back alignment, tokens and translation. Attention has a row per target step,
 * while the alignment has a row per source token, so expected matrices are transposed.
 */
#include "translating/offline/translator/detokenizer/detokenizer.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/spm/spm_isolation.h"
#include "nlp/spm/spm_testing.h"
#include "translating/offline/prepostprocessor/spm_processor.h"
#include "translating/offline/prepostprocessor/testing.h"
#include "translating/offline/prepostprocessor/wpm_processor.h"
#include "translating/offline/rapid_response/nmt_rapid_response.h"
#include "translating/offline/rapid_response/nmt_rapid_response.pb.h"

namespace translating::offline::translator {
namespace {

using base::TranslateInstance;
using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Matrix = std::vector<std::vector<float>>;
namespace fixture = prepostprocessor::testing;

// A failed ASSERT leaves this helper, not the test that called it, so the test goes on after a
// size mismatch. The size checks come first because the loops index both matrices with the same
// bounds.
void ExpectMatrixNear(const Matrix& actual, const Matrix& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    ASSERT_EQ(actual[i].size(), expected[i].size()) << "row " << i;
    for (size_t j = 0; j < actual[i].size(); ++j) {
      // The expected averages include divisions by 3, which floats can't hold exactly, hence a
      // tolerance instead of equality.
      EXPECT_NEAR(actual[i][j], expected[i][j], 1e-5) << "at " << i << ", " << j;
    }
  }
}

// Rows are target steps, columns source positions; the value names its place: 10 r + c.
Matrix NumberedAttention(int rows, int columns) {
  Matrix attention(rows, std::vector<float>(columns));
  for (int r = 0; r < rows; ++r) {
    // Cell values stay distinct as long as there are at most 10 columns; with more, (0, 10) and
    // (1, 0) would both be 10 and a mixed-up index could go unnoticed.
    for (int c = 0; c < columns; ++c) attention[r][c] = static_cast<float>(10 * r + c);
  }
  return attention;
}

TEST(InduceTokenAlignmentTest, SumsSourcePiecesAndAveragesTargetPieces) {
  // Two source words of two pieces (the end of sentence at column 4), two target words of
  // one and two pieces (the final step at row 3): C = 4, R = 3.
  Matrix alignment;
  // Source word 0 covers columns 0 and 1, target word 1 covers steps 1 and 2. Their cell sums the
  // columns within each step, 10 + 11 = 21 and 20 + 21 = 41, then averages the steps: 62 / 2 = 31.
  // Column 4 and row 3 enter no cell.
  ASSERT_THAT(InduceTokenAlignment({0, 2}, {0, 1}, NumberedAttention(4, 5), &alignment), IsOk());
  ExpectMatrixNear(alignment, {
                                  {0 + 1, (10 + 11 + 20 + 21) / 2.0f},
                                  {2 + 3, (12 + 13 + 22 + 23) / 2.0f},
                              });
}

// A word runs from its start to the next word's start, and the last one to C or R. The cases probe
// starts that reach or pass those limits and equal neighbours, which make a word of no pieces. In
// the first case the only row left averages the step sums 6, 46 and 86 to 46.
TEST(InduceTokenAlignmentTest, WordsPastTheLastColumnAndWordsOfNoPieces) {
  struct Case {
    const char* name;
    std::vector<int32_t> source_starts;
    std::vector<int32_t> target_starts;
    Matrix expected;
  } cases[] = {
      {"a word at C and all after it get no row",
       {0, 4, 4},
       {0},
       {{(0 + 1 + 2 + 3 + 10 + 11 + 12 + 13 + 20 + 21 + 22 + 23) / 3.0f}}},
      {"a first word at C gives no rows", {4}, {0}, {}},
      // A sentence marker left empty covers no columns: zeros, not an abort.
      {"an empty source word", {0, 0, 2}, {0, 1}, {{0, 0}, {0 + 1, 31}, {2 + 3, 35}}},
      {"an empty last target word",
       {0, 2},
       {0, 3},
       {{(0 + 1 + 10 + 11 + 20 + 21) / 3.0f, 0}, {(2 + 3 + 12 + 13 + 22 + 23) / 3.0f, 0}}},
      // Starts from a model that decoded more ids than it has attention rows.
      {"a target word past the rows",
       {0},
       {0, 2, 7},
       {{(0 + 1 + 2 + 3 + 10 + 11 + 12 + 13) / 2.0f, 20 + 21 + 22 + 23, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old content has to disappear on success, even where the result has no rows; a leftover
    // 42 would fail the size check.
    Matrix alignment = {{42}};
    ASSERT_THAT(
        InduceTokenAlignment(c.source_starts, c.target_starts, NumberedAttention(4, 5), &alignment),
        IsOk());
    ExpectMatrixNear(alignment, c.expected);
  }
}

TEST(InduceTokenAlignmentTest, EmptyStartsLeaveTheAlignmentAndBadAttentionIsAStatus) {
  Matrix alignment = {{42}};
  ASSERT_THAT(InduceTokenAlignment({}, {0}, NumberedAttention(4, 5), &alignment), IsOk());
  // Empty starts are accepted even with empty attention, so they must be looked at before the
  // attention is validated. The same empty attention with real starts is an error below.
  ASSERT_THAT(InduceTokenAlignment({0}, {}, {}, &alignment), IsOk());
  ExpectMatrixNear(alignment, {{42}});
  EXPECT_THAT(InduceTokenAlignment({0}, {0}, {}, &alignment),
              StatusIs(absl::StatusCode::kInternal));
  // Rows of 3 and 2 values: every row has to be as wide as the others, since one column count is
  // used for the whole matrix.
  EXPECT_THAT(InduceTokenAlignment({0}, {0}, {{1, 2, 3}, {1, 2}}, &alignment),
              StatusIs(absl::StatusCode::kInternal, HasSubstr("size()")));
}

// For target token t the function searches column t of the alignment, whose rows are source
// tokens, and takes the row with the largest value above zero. Only a strictly larger value
// displaces an earlier one, which settles ties. With no positive value the token becomes empty but
// stays in the list, so positions still match the alignment's columns.
TEST(ReplaceUnkTokensTest, UnknownTokensTakeTheSourceTokenTheyAttendToMost) {
  const std::vector<std::string> source = {"Anna", "liest", "Zeitung"};
  struct Case {
    const char* name;
    std::vector<std::string> target;
    Matrix alignment;
    std::vector<std::string> expected;
    bool changed;
  } cases[] = {
      {"no unknown token", {"anna", "reads"}, {{0.9f, 0}, {0, 0.8f}}, {"anna", "reads"}, false},
      {"the largest value wins",
       {"<unk>", "reads"},
       {{0.2f, 0}, {0.1f, 0.8f}, {0.7f, 0}},
       {"Zeitung", "reads"},
       true},
      {"a tie goes to the earliest row", {"<unk>"}, {{0.5f}, {0.5f}}, {"Anna"}, true},
      {"a token around <unk> is replaced whole", {"x<unk>y"}, {{0}, {0.3f}}, {"liest"}, true},
      {"an all-zero column gives the empty token",
       {"a", "<unk>", "b"},
       {{1, 0, 0}, {0, 0, 1}},
       {"a", "", "b"},
       true},
      {"no rows give the empty token", {"<unk>"}, {}, {""}, true},
      {"a row too short holds no value",
       {"a", "<unk>"},
       {{0.1f}, {0.2f, 0.3f}},
       {"a", "liest"},
       true},
      {"negative values are no alignment", {"<unk>"}, {{-1}}, {""}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The output must be overwritten, not appended to, also when nothing was replaced and the
    // return value is false.
    std::vector<std::string> output = {"stale"};
    EXPECT_EQ(ReplaceUnkTokens(source, c.target, c.alignment, &output), c.changed);
    EXPECT_EQ(output, c.expected);
  }
}

// Builds a rule set of one rule through the serialized form that Create parses. ASSERT can't be
// used in a function that returns a value, so a failure is recorded with EXPECT and null is
// returned; callers check for null before going on.
std::unique_ptr<NMTRapidResponse> Rules(const std::string& source, const std::string& bad,
                                        const std::string& good, bool word_tokens) {
  NMTRapidResponseRules rules;
  NMTRapidResponseRule* rule = rules.add_rules();
  rule->set_source(source);
  rule->set_bad_target(bad);
  rule->set_good_target(good);
  // The rule needs an alignment of about one half: the rewriting test has 0.7 for the token that
  // changes and 0.1 for the equal token that doesn't.
  rule->set_attention_threshold(0.5f);
  auto parsed = NMTRapidResponse::Create(rules.SerializeAsString(), word_tokens);
  EXPECT_THAT(parsed, IsOk());
  return parsed.ok() ? *std::move(parsed) : nullptr;
}

class WordPieceDetokenizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_THAT(wpm_.Load(fixture::WordPieceParams(), fixture::WordPieceFiles()), IsOk());
  }

  // "Welt Haus" -> an unknown piece and "haus": the unknown target word attends to the
  // first source word most.
  static TranslateInstance Item() {
    // Ids and attention both include the end of sentence, hence three ids and a 3 x 3 matrix for
    // two words, while the word starts and pre-processed tokens leave it out. Tests alter one
    // field of a fresh copy, so these sizes must keep agreeing.
    TranslateInstance item;
    item.query_raw = "Welt Haus";
    item.query_preprocessed = {"Welt", "Haus"};
    item.query_ids = {fixture::kUnkId, fixture::kHausId, fixture::kEosId};
    item.query_word_starts = {0, 1};
    item.translation_ids = {fixture::kUnkId, fixture::kHausId, fixture::kEosId};
    item.model_output_attention_prob = {{0.7f, 0.2f, 0.1f}, {0.1f, 0.9f, 0}, {0, 0, 1}};
    return item;
  }

  prepostprocessor::WpmProcessor wpm_;
};

TEST_F(WordPieceDetokenizerTest, DetokenisesAlignsRepairsAndJoinsWithSpaces) {
  const Detokenizer detokenizer(&wpm_, nullptr);
  TranslateInstance item = Item();
  ASSERT_THAT(detokenizer.DetokenizeAndRapidResponse(&item), IsOk());
  EXPECT_THAT(item.translation_word_starts, ElementsAre(0, 1));
  // With one piece per word nothing is summed or averaged: this is the upper left 2 x 2 block of
  // the attention, transposed. Column 0 holds 0.7 for "Welt" and 0.2 for "Haus", which is why the
  // unknown word becomes "Welt".
  ExpectMatrixNear(item.alignment_prob, {{0.7f, 0.1f}, {0.2f, 0.9f}});
  EXPECT_THAT(item.translation_tokens, ElementsAre("Welt", "haus"));
  EXPECT_EQ(item.translation, "Welt haus");
  EXPECT_TRUE(item.rapid_response_tokens.empty());

  // An unknown piece without a word-start mark joins its word, which is replaced whole;
  // an unknown word aligned with nothing becomes empty and keeps its separator.
  item = Item();
  item.translation_ids = {fixture::kHausId, fixture::kUnkId, fixture::kEosId};
  ASSERT_THAT(detokenizer.DetokenizeAndRapidResponse(&item), IsOk());
  // Both pieces form one target word, so their steps are averaged: (0.7 + 0.1) / 2 = 0.4 for
  // "Welt" against (0.2 + 0.9) / 2 = 0.55 for "Haus". The replacement takes the source spelling,
  // capital included.
  EXPECT_THAT(item.translation_tokens, ElementsAre("Haus"));
  item = Item();
  item.model_output_attention_prob = {{0, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  ASSERT_THAT(detokenizer.DetokenizeAndRapidResponse(&item), IsOk());
  EXPECT_EQ(item.translation, " haus");
}

TEST_F(WordPieceDetokenizerTest, RulesRewriteTheTokensButNeverAnUntranslatedItem) {
  auto rules = Rules("welt", "haus", "world", /*word_tokens=*/true);
  ASSERT_NE(rules, nullptr);
  const Detokenizer detokenizer(&wpm_, rules.get());

  // "haus" is aligned with "Welt" strongly enough: the rule rewrites it.
  TranslateInstance item = Item();
  item.translation_ids = {fixture::kHausId, fixture::kHausId, fixture::kEosId};
  ASSERT_THAT(detokenizer.DetokenizeAndRapidResponse(&item), IsOk());
  // The tokens before the rules are kept apart from the rewritten ones, and the translation is
  // joined from the latter. The second "haus" has only 0.1 on "Welt", so it stays.
  EXPECT_THAT(item.translation_tokens, ElementsAre("haus", "haus"));
  EXPECT_THAT(item.rapid_response_tokens, ElementsAre("world", "haus"));
  EXPECT_EQ(item.translation, "world haus");

  // No translation ids: the raw source and nothing else, even where a rule would match.
  TranslateInstance untranslated;
  untranslated.query_raw = "Welt haus";
  untranslated.query_preprocessed = {"Welt", "haus"};
  // Leftover tokens and alignment are set so that the rule would fire if it were consulted; the
  // empty id list has to end the work before that.
  untranslated.translation_tokens = {"haus"};
  untranslated.alignment_prob = {{1}, {0}};
  ASSERT_THAT(detokenizer.DetokenizeAndRapidResponse(&untranslated), IsOk());
  EXPECT_EQ(untranslated.translation, "Welt haus");
  EXPECT_TRUE(untranslated.rapid_response_tokens.empty());
}

TEST_F(WordPieceDetokenizerTest, AttentionThatDoesNotFitTheItemIsAStatusWithoutItsText) {
  const Detokenizer detokenizer(&wpm_, nullptr);
  TranslateInstance ragged = Item();
  // The middle row now has 2 values beside neighbours of 3, which the alignment step rejects.
  ragged.model_output_attention_prob[1].pop_back();
  EXPECT_THAT(detokenizer.DetokenizeAndRapidResponse(&ragged),
              StatusIs(absl::StatusCode::kInternal));

  // More source words than pre-processed tokens: the repair would read past them.
  TranslateInstance short_source = Item();
  short_source.query_preprocessed = {"Haus"};
  const absl::Status status = detokenizer.DetokenizeAndRapidResponse(&short_source);
  EXPECT_THAT(status, StatusIs(absl::StatusCode::kInternal));
  // The message must not quote the user's source text, since statuses may end up in places where
  // that text doesn't belong.
  EXPECT_THAT(status.message(), Not(HasSubstr("Haus")));
}

class SentencePieceDetokenizerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // Skipping in SetUp also keeps the test body from running, so the tests can use spm_ without a
    // null check. The same holds after a failed ASSERT here.
    if (!lexora::spm::Available(&error)) GTEST_SKIP() << error;
    const std::string model =
        lexora::spm::testing::TrainModel("unigram", 60, lexora::spm::testing::TestCorpus(), &error);
    ASSERT_FALSE(model.empty()) << error;
    prepostprocessor::SentencePieceModelParams params;
    params.set_model_file("spm.model");
    auto spm = prepostprocessor::SpmProcessor::Create(
        params, quorrel::device::mt::embedded::InMemoryFileHandle::Create(model));
    ASSERT_THAT(spm, IsOk());
    spm_ = *std::move(spm);
  }

  std::unique_ptr<prepostprocessor::SpmProcessor> spm_;
};

TEST_F(SentencePieceDetokenizerTest, SurfacesJoinWithoutSeparatorAndAttentionIsTransposed) {
  const Detokenizer detokenizer(spm_.get(), nullptr);
  auto target = spm_->Encode("hello world");
  ASSERT_THAT(target, IsOk());
  // Two real pieces and the end of sentence are needed, because ids[0] and ids[1] are reused below
  // as ordinary target pieces.
  ASSERT_GE(target->ids.size(), 3u);

  TranslateInstance item;
  item.query_raw = "hallo welt";
  item.query_preprocessed = {"hal", "lo", " welt", ""};
  item.translation_ids = target->ids;
  // One row per target id, four source positions (the last the end of sentence).
  item.model_output_attention_prob = NumberedAttention(static_cast<int>(target->ids.size()), 4);
  ASSERT_THAT(detokenizer.DetokenizeAndRapidResponse(&item), IsOk());
  EXPECT_EQ(item.translation, "hello world");
  ASSERT_EQ(item.alignment_prob.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_EQ(item.alignment_prob[i].size(), target->ids.size() - 1);
    for (size_t j = 0; j + 1 < target->ids.size(); ++j) {
      // Each piece is its own token here, so values are moved without arithmetic and exact
      // equality holds: source i, target j reads attention[j][i]. The last row and last column,
      // for the end of sentence, are dropped.
      EXPECT_EQ(item.alignment_prob[i][j], 10.0f * j + i);
    }
  }

  // 3 target steps by 4 source positions: 3 rows of 2.
  item.translation_ids = {target->ids[0], target->ids[1], spm_->EosId()};
  item.model_output_attention_prob = NumberedAttention(3, 4);
  ASSERT_THAT(detokenizer.DetokenizeAndRapidResponse(&item), IsOk());
  ExpectMatrixNear(item.alignment_prob, {{0, 10}, {1, 11}, {2, 12}});

  // The unknown piece takes the source surface it attends to most.
  item.translation_ids = {target->ids[0], 0, spm_->EosId()};
  item.model_output_attention_prob = {{1, 0, 0, 0}, {0, 0, 0.9f, 0}, {0, 0, 0, 1}};
  ASSERT_THAT(detokenizer.DetokenizeAndRapidResponse(&item), IsOk());
  auto first = spm_->Decode({target->ids[0]});
  ASSERT_THAT(first, IsOk());
  EXPECT_EQ(item.translation, (*first)[0] + " welt");
}

// One item is reused and its attention replaced step by step, so each call fails at a different
// check: no rows, an empty first row, uneven rows, then too many columns for the two surfaces.
TEST_F(SentencePieceDetokenizerTest, MissingAttentionAndBadIdsAreStatuses) {
  const Detokenizer detokenizer(spm_.get(), nullptr);
  TranslateInstance item;
  item.query_preprocessed = {"x", ""};
  item.translation_ids = {spm_->EosId()};
  EXPECT_THAT(detokenizer.DetokenizeAndRapidResponse(&item),
              StatusIs(absl::StatusCode::kInternal,
                       HasSubstr("!instance->model_output_attention_prob.empty()")));
  item.model_output_attention_prob = {{}};
  EXPECT_THAT(detokenizer.DetokenizeAndRapidResponse(&item),
              StatusIs(absl::StatusCode::kInternal,
                       HasSubstr("!instance->model_output_attention_prob[0].empty()")));
  item.model_output_attention_prob = {{1, 0, 0}, {0}, {0, 0, 1}};
  EXPECT_THAT(detokenizer.DetokenizeAndRapidResponse(&item), StatusIs(absl::StatusCode::kInternal));
  // Attention over more source positions than the item has surfaces.
  item.model_output_attention_prob = NumberedAttention(2, 6);
  EXPECT_THAT(detokenizer.DetokenizeAndRapidResponse(&item), StatusIs(absl::StatusCode::kInternal));

  item.translation_ids = {123456};
  item.translation = "";
  EXPECT_THAT(detokenizer.DetokenizeAndRapidResponse(&item), Not(IsOk()));
  // A failed call must not leave a partial translation behind.
  EXPECT_EQ(item.translation, "");
}

}  // namespace
}  // namespace translating::offline::translator
