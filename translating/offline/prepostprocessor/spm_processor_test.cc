/*
 * Trains one small unigram model for the whole suite and checks the processor against it: the
 * round trip from text to ids and back, unknown and out-of-range ids, ownership of the model
 * handle, and load failures. Each test gets a fresh processor, built in SetUp from the shared
 * model bytes. Where the sentence-piece library is not available the tests are skipped, not
 * failed.
 */
#include "translating/offline/prepostprocessor/spm_processor.h"

#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/spm/spm_isolation.h"
#include "nlp/spm/spm_testing.h"

namespace translating::offline::prepostprocessor {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::quorrel::device::mt::embedded::FileHandle;
using ::quorrel::device::mt::embedded::InMemoryFileHandle;
using ::testing::ElementsAre;
using ::testing::Not;

class SpmProcessorTest : public ::testing::Test {
 protected:
  // Training runs once and its result is shared through model_. If the library is unavailable this
  // returns with model_ still null; that holds because SetUp makes the same check and skips before
  // it dereferences the pointer.
  static void SetUpTestSuite() {
    std::string error;
    if (!lexora::spm::Available(&error)) return;
    model_ = new std::string(lexora::spm::testing::TrainModel(
        "unigram", 60, lexora::spm::testing::TestCorpus(), &error));
    ASSERT_FALSE(model_->empty()) << error;
  }
  void SetUp() override {
    std::string error;
    if (!lexora::spm::Available(&error)) GTEST_SKIP() << error;
    params_.set_model_file("spm.model");
    auto processor = SpmProcessor::Create(params_, InMemoryFileHandle::Create(*model_));
    ASSERT_THAT(processor, IsOk());
    spm_ = *std::move(processor);
  }

  static std::string* model_;
  SentencePieceModelParams params_;
  std::unique_ptr<SpmProcessor> spm_;
};
std::string* SpmProcessorTest::model_ = nullptr;

// Encoding keeps the source text exactly while decoding normalises it. For "the  quick brown fox"
// the encoded surfaces join to the text with both spaces, but the decoded ones join to "the quick
// brown fox".
TEST_F(SpmProcessorTest, EncodingEndsWithTheEndOfSentenceAndItsSurfacesSpellTheText) {
  // The trainer's end-of-sentence id.
  EXPECT_EQ(spm_->EosId(), 2);
  for (const char* text : {"hello world", "the  quick brown fox", "x"}) {
    SCOPED_TRACE(text);
    auto encoded = spm_->Encode(text);
    ASSERT_THAT(encoded, IsOk());
    ASSERT_EQ(encoded->surfaces.size(), encoded->ids.size());
    // At least one piece for the text besides the end-of-sentence piece.
    ASSERT_GE(encoded->ids.size(), 2u);
    EXPECT_EQ(encoded->ids.back(), spm_->EosId());
    EXPECT_EQ(encoded->surfaces.back(), "");
    EXPECT_EQ(absl::StrJoin(encoded->surfaces, ""), text);

    // Back again: the surfaces of the decoded ids spell the text, end of sentence empty.
    auto decoded = spm_->Decode(encoded->ids);
    ASSERT_THAT(decoded, IsOk());
    ASSERT_EQ(decoded->size(), encoded->ids.size());
    EXPECT_EQ(decoded->back(), "");
    // The end-of-sentence entry is dropped so that the join below covers the text's pieces alone.
    decoded->pop_back();
    EXPECT_EQ(absl::StrJoin(*decoded, ""),
              absl::StrJoin(absl::StrSplit(text, ' ', absl::SkipEmpty()), " "));
  }
  auto empty = spm_->Encode("");
  ASSERT_THAT(empty, IsOk());
  EXPECT_THAT(empty->ids, ElementsAre(spm_->EosId()));
  EXPECT_THAT(empty->surfaces, ElementsAre(""));
}

TEST_F(SpmProcessorTest, TheUnknownIdDecodesAsUnkAndIdsOutsideTheVocabularyAreRefused) {
  auto encoded = spm_->Encode("hello");
  ASSERT_THAT(encoded, IsOk());
  std::vector<int32_t> ids = encoded->ids;
  // Position 1 exists because the encoding of "hello" holds at least one piece and the end of
  // sentence.
  ids.insert(ids.begin() + 1, 0);  // the trainer's unknown id
  auto decoded = spm_->Decode(ids);
  ASSERT_THAT(decoded, IsOk());
  ASSERT_EQ(decoded->size(), ids.size());
  EXPECT_EQ((*decoded)[1], "<unk>");
  // One id above the vocabulary and one below zero: either fails the whole call instead of
  // decoding as "<unk>".
  EXPECT_THAT(spm_->Decode({100000}), StatusIs(absl::StatusCode::kInternal));
  EXPECT_THAT(spm_->Decode({-3}), StatusIs(absl::StatusCode::kInternal));
  auto none = spm_->Decode({});
  ASSERT_THAT(none, IsOk());
  EXPECT_TRUE(none->empty());
}

TEST_F(SpmProcessorTest, TheProcessorKeepsItsModelFileAlive) {
  std::shared_ptr<const FileHandle> handle = InMemoryFileHandle::Create(*model_);
  // The weak pointer watches the handle without owning it. Since the shared pointer is moved into
  // Create, the processor becomes the last owner.
  std::weak_ptr<const FileHandle> weak = handle;
  auto processor = SpmProcessor::Create(params_, std::move(handle));
  ASSERT_THAT(processor, IsOk());
  EXPECT_FALSE(weak.expired());
  // This resets the unique_ptr inside the StatusOr, so the processor is destroyed and must release
  // the handle with it.
  processor->reset();
  EXPECT_TRUE(weak.expired());
}

TEST_F(SpmProcessorTest, BadModelsAndFilesAreStatuses) {
  EXPECT_THAT(SpmProcessor::Create(params_, InMemoryFileHandle::Create("not a model")),
              Not(IsOk()));
  EXPECT_THAT(SpmProcessor::Create(params_, std::shared_ptr<const FileHandle>()),
              StatusIs(absl::StatusCode::kInvalidArgument));

  lexora::testing::TempDir dir;
  dir.WriteFile("spm.model", *model_);
  auto from_dir = SpmProcessor::Create(params_, dir.path());
  ASSERT_THAT(from_dir, IsOk());
  auto encoded = (*from_dir)->Encode("hello");
  ASSERT_THAT(encoded, IsOk());
  EXPECT_EQ(encoded->ids.back(), 2);

  SentencePieceModelParams params;
  // A parent path, an absolute path and an empty name are each refused, although the directory
  // does hold a valid spm.model.
  for (const char* name : {"../spm.model", "/etc/passwd", ""}) {
    SCOPED_TRACE(name);
    params.set_model_file(name);
    EXPECT_THAT(SpmProcessor::Create(params, dir.path()),
                StatusIs(absl::StatusCode::kInvalidArgument));
  }
  // The name is acceptable but no such file exists, so the status comes from the mapping and its
  // code is left open here.
  params.set_model_file("missing.model");
  EXPECT_THAT(SpmProcessor::Create(params, dir.path()), Not(IsOk()));
}

}  // namespace
}  // namespace translating::offline::prepostprocessor
