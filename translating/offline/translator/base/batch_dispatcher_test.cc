/*
 * Pins down how BatchDispatcher cuts its bucket bounds, picks a bucket and orders its batches, and
 * which specs are refused. The same bad bounds are tried on two routes: Create and
 * MakeBatchDispatcherSpec answer with a status, while the public constructor dies on a check. Most
 * dispatchers hold plain ints, so that an expected batch reads as the list of elements in the
 * order they were added.
 */
#include "translating/offline/translator/base/batch_dispatcher.h"

#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace translating::offline::translator::base {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;

const std::vector<int32_t> kTranslatorBounds = {10, 14, 19, 26, 36, 50, 70, 98, 137};

// The arguments come length first, but the aggregate is filled in field order, bucket bounds
// first. Both limits are int32_t, so swapping them, or reordering the struct's fields, would still
// compile.
BatchDispatcherSpec Spec(int32_t length_ub, int32_t batch_size_ub,
                         std::vector<int32_t> bounds = kTranslatorBounds) {
  return BatchDispatcherSpec{std::move(bounds), length_ub, batch_size_ub};
}

// Bounds below length_ub are kept and length_ub itself closes the list. For 128 the walk stops at
// 137 and appends 128; for 98 it stops at the equal bound, so 98 appears once; for 5 it stops at
// the first bound and leaves a single bucket.
TEST(BatchDispatcherTest, BucketBounds) {
  struct {
    int32_t length_ub;
    std::vector<int32_t> bounds;
    std::vector<int32_t> want;
  } cases[] = {
      {128, kTranslatorBounds, {10, 14, 19, 26, 36, 50, 70, 98, 128}},
      {200, kTranslatorBounds, {10, 14, 19, 26, 36, 50, 70, 98, 137, 200}},
      {98, kTranslatorBounds, {10, 14, 19, 26, 36, 50, 70, 98}},
      {5, kTranslatorBounds, {5}},
      {7, {}, {7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length_ub);
    BatchDispatcher<int> dispatcher(Spec(c.length_ub, 1, c.bounds));
    EXPECT_EQ(dispatcher.bucket_length_ub(), c.want);
  }
}

// With length_ub 200 there are ten buckets, 0 to 9. A length equal to a bound stays in that
// bound's bucket (10 gives 0, 11 gives 1), and 1000 is capped to 200 first, which keeps the index
// at 9 instead of one past the end.
TEST(BatchDispatcherTest, BucketIndex) {
  BatchDispatcher<int> dispatcher(Spec(200, 1));
  struct {
    int32_t length;
    size_t idx;
  } cases[] = {{0, 0}, {1, 0}, {10, 0}, {11, 1}, {14, 1}, {137, 8}, {138, 9}, {200, 9}, {1000, 9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(dispatcher.CalculateBucketIdx(c.length), c.idx);
  }
}

TEST(BatchDispatcherTest, FullBatchesFirstThenBucketsInOrder) {
  // Length 30 falls under bound 36, bucket 4; length 5 goes to bucket 0; 500 is capped to 128 and
  // goes to the last bucket, 8.
  BatchDispatcher<int> dispatcher(Spec(128, 2));
  dispatcher.AddElement(30, 1);
  dispatcher.AddElement(5, 2);
  dispatcher.AddElement(5, 3);  // fills bucket 0
  // Bucket 0 was emptied when {2, 3} was emitted, so this element starts a new batch there.
  dispatcher.AddElement(5, 4);
  dispatcher.AddElement(500, 5);
  // The full batch comes first although element 1 was added before it; the partly filled ones
  // follow by bucket: 0, 4, 8.
  EXPECT_THAT(dispatcher.DispatchAll(),
              ElementsAre(ElementsAre(2, 3), ElementsAre(4), ElementsAre(1), ElementsAre(5)));
  // DispatchAll hands its batches over, so a second call without new elements returns nothing.
  EXPECT_TRUE(dispatcher.DispatchAll().empty());

  // No bucket reaches 8 elements, so only the final sweep emits: bucket 0 before bucket 4, with 1
  // and 3 still in insertion order.
  BatchDispatcher<int> wide(Spec(128, 8));
  wide.AddElement(30, 1);
  wide.AddElement(5, 2);
  wide.AddElement(30, 3);
  EXPECT_THAT(wide.DispatchAll(), ElementsAre(ElementsAre(2), ElementsAre(1, 3)));
}

TEST(BatchDispatcherTest, CreateRefusesBadSpecs) {
  EXPECT_THAT(BatchDispatcher<int>::Create(Spec(0, 1)),
              StatusIs(absl::StatusCode::kInvalidArgument));
  EXPECT_THAT(BatchDispatcher<int>::Create(Spec(128, 0)),
              StatusIs(absl::StatusCode::kInvalidArgument));
  // Equal neighbours are refused as well as descending ones: the second 10 could never be chosen
  // as a bucket.
  EXPECT_THAT(BatchDispatcher<int>::Create(Spec(128, 1, {10, 10, 20})),
              StatusIs(absl::StatusCode::kInvalidArgument));
  // Entries past the model bound are never walked, so their order does not matter.
  EXPECT_THAT(BatchDispatcher<int>::Create(Spec(12, 1, {10, 14, 13})), IsOk());
  EXPECT_THAT(BatchDispatcher<int>::Create(Spec(128, 1)), IsOk());
}

// Covers the three sources of the bounds: model_params, the hybrid single values, and the hybrid
// lists.
TEST(MakeBatchDispatcherSpecTest, BoundsFromModelSpec) {
  using quorrel::device::mt::embedded::TranslationModelSpec;
  TranslationModelSpec embedded;
  embedded.mutable_model_params()->set_max_sequence_length(128);
  LX_ASSERT_OK_AND_ASSIGN(BatchDispatcherSpec spec, MakeBatchDispatcherSpec(embedded));
  EXPECT_EQ(spec.length_ub, 128);
  EXPECT_EQ(spec.batch_size_ub, 1);  // the field's default
  EXPECT_EQ(spec.bucket_length_ub, kTranslatorBounds);

  TranslationModelSpec hybrid;
  auto* params = hybrid.mutable_hybrid_model_params()->mutable_inference_params();
  params->set_sequence_length(40);
  LX_ASSERT_OK_AND_ASSIGN(spec, MakeBatchDispatcherSpec(hybrid));
  EXPECT_EQ(spec.length_ub, 40);
  EXPECT_EQ(spec.batch_size_ub, 1);
  // The entries are added in ascending order because the last one is taken as the largest. Once a
  // list is non-empty it wins over the single value: sequence_length is still 40, yet the bound
  // becomes 32.
  params->add_supported_batch_sizes(1);
  params->add_supported_batch_sizes(8);
  params->add_supported_sequence_lengths(16);
  params->add_supported_sequence_lengths(32);
  LX_ASSERT_OK_AND_ASSIGN(spec, MakeBatchDispatcherSpec(hybrid));
  EXPECT_EQ(spec.length_ub, 32);
  EXPECT_EQ(spec.batch_size_ub, 8);
}

TEST(MakeBatchDispatcherSpecTest, ZeroBoundsAreRefusedAtLoad) {
  using quorrel::device::mt::embedded::TranslationModelSpec;
  TranslationModelSpec embedded;
  // Calling the mutable accessor is enough to make has_model_params() true, so the refusal comes
  // from the zero length bound and not from the missing-block branch.
  embedded.mutable_model_params();  // no max_sequence_length
  EXPECT_THAT(MakeBatchDispatcherSpec(embedded), StatusIs(absl::StatusCode::kInvalidArgument));
  embedded.mutable_model_params()->set_max_sequence_length(64);
  embedded.mutable_model_params()->set_max_batch_size(0);
  EXPECT_THAT(MakeBatchDispatcherSpec(embedded), StatusIs(absl::StatusCode::kInvalidArgument));

  // A dynamic-size hybrid spec without sequence_length, and the fixed-shape default [0].
  TranslationModelSpec hybrid;
  hybrid.mutable_hybrid_model_params();
  EXPECT_THAT(MakeBatchDispatcherSpec(hybrid), StatusIs(absl::StatusCode::kInvalidArgument));
  // A list holding only 0 is not empty, so its 0 is used as the length bound and refused.
  hybrid.mutable_hybrid_model_params()->mutable_inference_params()->add_supported_sequence_lengths(
      0);
  EXPECT_THAT(MakeBatchDispatcherSpec(hybrid), StatusIs(absl::StatusCode::kInvalidArgument));

  EXPECT_THAT(MakeBatchDispatcherSpec(TranslationModelSpec()),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "One of model_params or hybrid_model_params should be set."));
}

// The constructor skips the status-returning validation, so each bad spec must end in its own
// check. The patterns are regular expressions matched against the check's output, hence the
// escaped parentheses. In {10, 9} the 10 is stored first and the comparison 10 < 9 then fails.
TEST(BatchDispatcherDeathTest, ConstructorChecks) {
  EXPECT_DEATH(BatchDispatcher<int>(Spec(128, 0)), "batch_size_ub_ > 0");
  EXPECT_DEATH(BatchDispatcher<int>(Spec(0, 1)), "batch_spec.length_ub > 0");
  EXPECT_DEATH(BatchDispatcher<int>(Spec(128, 1, {10, 9})),
               "bucket_length_ub_.back\\(\\) < length");
}

}  // namespace
}  // namespace translating::offline::translator::base
