/*
 * Checks how a Batch stores, cuts, reverses and refuses sentences, and how a DecodedSequence
 * prints. Sentences go in through AddSequence or AddSequencesFromText and are read back through
 * the public arrays, with Index translating sentence and position, so the same expectations serve
 * both layouts. Each test builds its own objects and shares no state with another. Bad bounds are
 * covered twice, as a status from Create and as a process death from the constructor.
 */
#include "quorrel/device/mt/embedded/batch.h"

#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/mt/embedded/decoded_sequence.h"

namespace quorrel::device::mt::embedded {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The ids of sentence b as stored, read back through the layout.
std::vector<int32_t> StoredIds(const Batch& batch, int b) {
  std::vector<int32_t> out;
  // Bounded by the stored length, so the zeros behind a short sentence do not show up in the
  // result.
  for (int t = 0; t < batch.sequence_lengths()[b]; ++t)
    out.push_back(batch.ids()[batch.Index(b, t)]);
  return out;
}

std::vector<std::string> Tokens(int n) { return std::vector<std::string>(n, "w"); }

// `stored` is what `ids` must become under the given bound and direction. With bound 4 and
// reversal, 5 6 7 8 9 is first cut to 5 6 7 9, then all but the last turn round: 7 6 5 9.
struct StoreCase {
  const char* name;
  int sequence_length_ub;
  bool reverse_ids;
  std::vector<int32_t> ids;
  std::vector<int32_t> stored;
};

TEST(BatchTest, TruncationAndReversal) {
  const StoreCase cases[] = {
      {"fits", 4, false, {5, 6, 7}, {5, 6, 7}},
      {"cut keeps the last id", 4, false, {5, 6, 7, 8, 9}, {5, 6, 7, 9}},
      {"cut, then reversed", 4, true, {5, 6, 7, 8, 9}, {7, 6, 5, 9}},
      {"two ids stay", 4, true, {3, 2}, {3, 2}},
      {"one id stays", 4, true, {3}, {3}},
      {"three ids", 4, true, {4, 5, 6}, {5, 4, 6}},
  };
  for (const StoreCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool time_major : {false, true}) {
      // Two slots, so that the layouts differ: position 1 of sentence 0 is element 2 when
      // time-major and element 1 otherwise.
      Batch batch(c.sequence_length_ub, 2, c.reverse_ids, time_major);
      // AddSequence takes non-const lists, so the case's ids are copied and stay whole for the
      // second layout.
      ASSERT_TRUE(batch.AddSequence(Tokens(1), std::vector<int32_t>(c.ids)));
      EXPECT_EQ(StoredIds(batch, 0), c.stored);
      EXPECT_EQ(batch.sequence_lengths()[0], static_cast<int>(c.stored.size()));
      EXPECT_EQ(batch.max_sequence_length(), static_cast<int>(c.stored.size()));
    }
  }
}

// Sentence 1 at position 2 gives 7 either way (2 * 3 + 1 and 1 * 5 + 2), and the last element is
// 14 in both; the pairs 3 and 1, 2 and 10 tell the layouts apart.
TEST(BatchTest, LayoutIndices) {
  struct {
    bool time_major;
    int b, t, index;
  } cases[] = {
      // batch_size_ub 3, sequence_length_ub 5
      {true, 1, 2, 7},  {false, 1, 2, 7},  {true, 0, 1, 3}, {false, 0, 1, 1},
      {true, 2, 4, 14}, {false, 2, 4, 14}, {true, 2, 0, 2}, {false, 2, 0, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "time_major " << c.time_major << " b " << c.b << " t " << c.t);
    Batch batch(5, 3, false, c.time_major);
    EXPECT_EQ(batch.Index(c.b, c.t), c.index);
  }

  // Written data lands at those indices.
  Batch batch(5, 3, false, true);
  ASSERT_TRUE(batch.AddSequence(Tokens(2), {10, 11}));
  ASSERT_TRUE(batch.AddSequence(Tokens(3), {20, 21, 22}));
  std::vector<int32_t> want_ids(15, 0);
  std::vector<float> want_padding(15, 1.0f);
  // Time-major with 3 slots: sentence 0 fills 0 and 3, sentence 1 fills 1, 4 and 7, and slot 2
  // stays padding.
  for (int index : {0, 3, 1, 4, 7}) want_padding[index] = 0.0f;
  want_ids[0] = 10;
  want_ids[3] = 11;
  want_ids[1] = 20;
  want_ids[4] = 21;
  want_ids[7] = 22;
  EXPECT_EQ(batch.ids(), want_ids);
  EXPECT_EQ(batch.padding(), want_padding);
  EXPECT_THAT(batch.sequence_lengths(), ElementsAre(2, 3, 0));
  EXPECT_EQ(batch.max_sequence_length(), 3);
  EXPECT_EQ(batch.batch_size(), 2);
  EXPECT_TRUE(batch.tokens()[2].empty());
}

// The lists are named variables because the arguments, not just the batch, must be seen to survive
// a refusal.
TEST(BatchTest, RefusedSequencesChangeNothing) {
  Batch batch(3, 1, false, false);
  std::vector<std::string> no_tokens;
  std::vector<int32_t> ids = {1};
  EXPECT_FALSE(batch.AddSequence(no_tokens, ids));
  EXPECT_THAT(ids, ElementsAre(1));
  std::vector<std::string> tokens = {"a"};
  std::vector<int32_t> no_ids;
  EXPECT_FALSE(batch.AddSequence(tokens, no_ids));
  EXPECT_THAT(tokens, ElementsAre("a"));
  EXPECT_EQ(batch.batch_size(), 0);
  EXPECT_THAT(batch.padding(), Each(1.0f));

  ASSERT_TRUE(batch.AddSequence(tokens, ids));
  std::vector<std::string> more = {"b"};
  std::vector<int32_t> more_ids = {2};
  EXPECT_FALSE(batch.AddSequence(more, more_ids));  // full
  EXPECT_THAT(more, ElementsAre("b"));
  EXPECT_THAT(more_ids, ElementsAre(2));
  EXPECT_EQ(batch.batch_size(), 1);
  EXPECT_THAT(batch.tokens()[0], ElementsAre("a"));
}

TEST(BatchTest, AddSequencesFromText) {
  Batch batch(8, 4, false, false);
  // The blank line adds no sentence, a plus sign is accepted, and 2147483647 is the largest
  // int32_t. One token with three ids passes, so the two counts need not agree.
  EXPECT_TRUE(batch.AddSequencesFromText("a b\t1 2\n\nc\t-3 +4 2147483647\n"));
  EXPECT_EQ(batch.batch_size(), 2);
  EXPECT_THAT(batch.tokens()[0], ElementsAre("a", "b"));
  EXPECT_THAT(StoredIds(batch, 1), ElementsAre(-3, 4, 2147483647));
  EXPECT_TRUE(batch.AddSequencesFromText(""));
  EXPECT_EQ(batch.batch_size(), 2);

  const char* bad_lines[] = {
      "x\ty",           // a word among the ids
      "x\t1x",          // trailing junk
      "x\t2147483648",  // out of range
      "x\t+-1",         // two signs
      "x 1",            // no tab
      "x\t1\t2",        // two tabs
      "\t1",            // no tokens
  };
  for (const char* line : bad_lines) {
    SCOPED_TRACE(line);
    Batch b(8, 4, false, false);
    EXPECT_FALSE(b.AddSequencesFromText(std::string("ok\t5\n") + line + "\nlater\t6"));
    EXPECT_EQ(b.batch_size(), 1);  // the line before stays, nothing after is read
  }
}

TEST(BatchTest, CreateRefusesBadBounds) {
  EXPECT_THAT(Batch::Create(0, 1, false, false), StatusIs(absl::StatusCode::kInvalidArgument));
  EXPECT_THAT(Batch::Create(1, -1, false, false), StatusIs(absl::StatusCode::kInvalidArgument));
  EXPECT_THAT(Batch::Create(1, 1, false, false), IsOk());
}

TEST(BatchDeathTest, ConstructorChecksBounds) {
  // Both bounds are bad here, and the expected text shows that the length is checked first.
  EXPECT_DEATH(Batch(0, 0, false, false), "sequence_length_ub_ > 0");
  EXPECT_DEATH(Batch(1, 0, false, false), "batch_size_ub_ > 0");
}

TEST(DecodedSequenceTest, DebugString) {
  DecodedSequence sequence{-1.5f, {7, 2}, {{0.25f, 0.75f}, {1.0f, 0.0f}}};
  EXPECT_EQ(sequence.DebugString(),
            "Segment score=-1.5: [7, 2]\nAttention probabilities:\n7: [0.25, 0.75]\n2: [1, 0]\n");
  // Rounding shows in both values: 0.1234567 becomes 0.123457 and 2/3 becomes 0.666667.
  DecodedSequence digits{0.1234567f, {1}, {{2.0f / 3.0f}}};
  EXPECT_EQ(digits.DebugString(),
            "Segment score=0.123457: [1]\nAttention probabilities:\n1: [0.666667]\n");
}

TEST(DecodedSequenceDeathTest, MismatchedAttention) {
  DecodedSequence sequence{0.0f, {7, 2}, {{1.0f}}};
  EXPECT_DEATH(sequence.DebugString(), "ids.size\\(\\) == atten_probs.size\\(\\)");
}

}  // namespace
}  // namespace quorrel::device::mt::embedded
