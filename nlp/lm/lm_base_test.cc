/*
 * Pins down how LMBase's default methods behave for a model that supplies just the required ones.
 * FakeLM fills a tiny n-gram table, and the tests compare scores, histories and strings with
 * values worked out by hand from it. Each test builds its own model, so a changed order in one
 * does not reach another. The death tests match the text of the fatal messages, so rewording a
 * message breaks them.
 */
#include "nlp/lm/lm_base.h"

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "nlp/lm/testing/fake_ngram_model.h"

namespace nlp::lm {
namespace {

using ::testing::ElementsAre;
using WordId = LMBase::WordId;

// Every entry has its own score, so picking the wrong n-gram changes the result. The word c is in
// the vocabulary but has no n-gram, which the unknown-score check relies on.
class FakeLM final : public testing::FakeNgramModel<LMBase> {
 public:
  FakeLM() : FakeNgramModel({"a", "b", "c"}) {
    // Ids: <s> 1, </s> 2, a 3, b 4, c 5.
    AddNgram({3}, -3.0f);
    AddNgram({4}, -4.0f);
    AddNgram({2}, -2.0f);
    AddNgram({1, 3}, -0.5f);
    AddNgram({3, 4}, -0.25f);
    AddNgram({1, 3, 4}, -0.125f);
  }
  WordId String2WordID(const std::string& word) const override { return WordIdOf(word); }
};

TEST(LMBaseTest, LookupSequenceWalksTheHistories) {
  FakeLM lm;
  const WordId ab[] = {3, 4};
  // <s> a: -0.5; <s> a b: -0.125; (a b) </s>: backs off twice to </s>: -2 - 2.
  EXPECT_FLOAT_EQ(lm.LookupSequence(ab, 2, true, true), -0.5f - 0.125f - 4.0f);
  // Without the sentence start: a, then a b.
  EXPECT_FLOAT_EQ(lm.LookupSequence(ab, 2, false, false), -3.0f - 0.25f);
  // No words: the sentence end alone after <s> (one backoff), or nothing.
  EXPECT_FLOAT_EQ(lm.LookupSequence(nullptr, 0, true, true), -1.0f - 2.0f);
  EXPECT_FLOAT_EQ(lm.LookupSequence(nullptr, 0, true, false), 0.0f);

  // The pair (<s> a) is stored, so two words match, and order 3 leaves room for both in the next
  // history.
  LMBase::History next = 0;
  int found = 0;
  EXPECT_FLOAT_EQ(lm.Lookup(lm.SentenceStartHistory(), 3, &next, &found), -0.5f);
  EXPECT_EQ(found, 2);
  EXPECT_EQ(lm.HistoryToDebugString(next), "[1 3]");
}

TEST(LMBaseTest, GetHistoryKeepsTheLastUsedOrderMinusOneWords) {
  FakeLM lm;
  using Fake = testing::FakeNgramModel<LMBase>;
  EXPECT_EQ(lm.GetHistory(Fake::Pack({3}), 4), Fake::Pack({3, 4}));
  // Order 3 keeps two words, so 3 drops out when 5 is appended to (3 4).
  EXPECT_EQ(lm.GetHistory(Fake::Pack({3, 4}), 5), Fake::Pack({4, 5}));
  EXPECT_EQ(lm.GetHistory(lm.NullHistory(), 5), Fake::Pack({5}));
  lm.SetMaxOrder(2);
  EXPECT_EQ(lm.GetHistory(Fake::Pack({3}), 4), Fake::Pack({4}));
}

TEST(LMBaseTest, DebugStrings) {
  const WordId ids[] = {3, 14};
  EXPECT_EQ(LMBase::NGramToDebugString(nullptr, 0), "[]");
  EXPECT_EQ(LMBase::NGramToDebugString(ids, 2), "[3 14]");
  // Ids print as signed numbers, so the all-ones id reads -1.
  const WordId unk[] = {~WordId{0}};
  EXPECT_EQ(LMBase::NGramToDebugString(unk, 1), "[-1]");
  const WordId one_two[] = {1, 2};
  EXPECT_EQ(LMBase::NGramToDebugString(7, one_two, 2), "7:[1 2]");
  EXPECT_EQ(LMBase::NGramToDebugString(LMBase::kNoTag, one_two, 2), "[1 2]");

  FakeLM lm;
  EXPECT_EQ(lm.HistoryToDebugString(lm.NullHistory()), "[]");
  // The count held from bit 48 up exceeds the two words this model can expand, so FindHistory
  // refuses and the raw value is printed in hex.
  EXPECT_EQ(lm.HistoryToDebugString(LMBase::History{0x70000000000ab}),
            "[*UNKNOWN HISTORY 0x70000000000ab*]");
}

TEST(LMBaseTest, ConversionsAndNeutralDefaults) {
  FakeLM lm;
  EXPECT_EQ(lm.GetDefaultTag(), ~LMBase::Tag{0});
  // Old entries must go: three nines in, two ids out. An unknown word keeps its place as the
  // all-ones id.
  std::vector<WordId> ids = {9, 9, 9};
  lm.Strings2WordIDs({"b", "zzz"}, &ids);
  EXPECT_THAT(ids, ElementsAre(4u, ~WordId{0}));
  lm.Strings2WordIDs({"a"}, nullptr);
  std::vector<std::string> words;
  lm.WordIDs2Strings({1, 3, 99}, &words);
  EXPECT_THAT(words, ElementsAre("<s>", "a", ""));

  std::map<std::string, double> stats = {{"hits", 3}};
  lm.GetStats(&stats);
  EXPECT_TRUE(stats.empty());
  std::string value;
  EXPECT_FALSE(lm.GetParameter("cache", &value));
  std::vector<LMBase::Tag> tags;
  lm.GetTagsUsed(&tags);
  EXPECT_TRUE(tags.empty());
  EXPECT_FALSE(lm.has_dummy_lookup() || lm.has_lookup_nextwords() || lm.has_raw_lookup() ||
               lm.has_tagged_models() || lm.has_tagged_vocabulary() || lm.is_online_combined());
}

TEST(LMBaseTest, SynchronousLookups) {
  FakeLM lm;
  std::vector<float> costs;
  std::vector<int> found;
  // Runs of spaces separate no empty words.
  lm.SynchronousLookup({"a  b", " b ", "<s> a b"}, &costs, &found);
  EXPECT_THAT(costs, ElementsAre(-0.25f, -4.0f, -0.125f));
  EXPECT_THAT(found, ElementsAre(2, 1, 3));

  // No n-gram ends in c, so the fake returns its fixed unknown score, with no backoff penalty
  // added.
  int one_found = 0;
  EXPECT_FLOAT_EQ(lm.SynchronousLookupOne("c", &one_found),
                  testing::FakeNgramModel<LMBase>::kUnknownScore);
  EXPECT_EQ(one_found, 0);

  EXPECT_FLOAT_EQ(lm.SynchronousLookupSequence({"a", "b"}, true, true), -0.5f - 0.125f - 4.0f);
  // Two tags give two zero costs even without words, and the three costs left from the first
  // lookup are replaced.
  lm.SynchronousLookupSequence({LMBase::kNoTag, LMBase::kNoTag}, {}, false, false, &costs);
  EXPECT_THAT(costs, ElementsAre(0.0f, 0.0f));
}

TEST(LMBaseDeathTest, ProgrammingErrorsStop) {
  FakeLM lm;
  std::vector<float> costs;
  // A string of spaces holds no word, which is fatal here. The pattern is a regular expression,
  // hence the escaped parentheses.
  EXPECT_DEATH(lm.SynchronousLookup({"   "}, &costs, nullptr), "words.size\\(\\) > oldsize");
  EXPECT_DEATH(lm.SetWeights({0.5f}), "SetWeights not implemented");
  EXPECT_DEATH(lm.SetParameter("cache", "on"), "Cannot set parameter cache \\( on \\) ");
  // A history of four words is more than the order-3 model can expand.
  EXPECT_DEATH(lm.Lookup(LMBase::History{4} << 48, 3, nullptr, nullptr),
               "FindHistory\\(old_history, words.data\\(\\), &nwords\\): history=4000000000000 "
               "not found");
}

}  // namespace
}  // namespace nlp::lm
