/*
 * Checks what the reordering feature functions report for sort states that the tests build by
 * hand. The fixture writes a small model image, loads it as a task context and offers Values(),
 * which runs a feature specification through the whole extractor life cycle and returns the values
 * it produced. Each test but the last makes a sentence, moves a parser state with explicit sort
 * actions where it needs to, and compares values and domain sizes. The last test breaks the model
 * data instead and expects Init to refuse it.
 */
#include "nlp/pelk/components/reordering/reordering_features.h"

#include <memory>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/pelk/components/common/mobile/memory_image.h"
#include "nlp/pelk/components/common/mobile/sentence_features.h"
#include "tools/memory_image_writer/memory_image_writer.h"
#include "tools/memory_image_writer/sort_reordering_test_model.h"

namespace nlp_pelk::mobile {
namespace {

Sentence MakeSentence(const std::vector<std::string>& words) {
  Sentence sentence;
  for (const std::string& word : words) sentence.add_token()->set_word(word);
  return sentence;
}


namespace writer = ::lexora::memory_image_writer;
using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr int SH = SortTransitionSystem::SHIFT;
constexpr int SW = SortTransitionSystem::SWAP;

// The context is built on a view of the image, so image_ is declared before context_: members are
// destroyed in reverse order and the bytes outlast their reader.
class ReorderingFeaturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_.Build();
    image_ = std::make_unique<writer::AlignedImage>(model_.Image());
    context_ = std::make_unique<ScopedInMemoryModel>("features-test", image_->view());
    // Stops the test here, before an extractor is set up from a context that has no model key.
    ASSERT_NE(context_->model_key(), "");
  }

  // The values of one top-level feature specification at the state.
  std::vector<FeatureValue> Values(const std::string& fml, const ParserState& state,
                                   FeatureValue* domain = nullptr) {
    // The calls follow the order the extractor needs: parse, set up, initialise, request
    // workspaces, preprocess, extract. Failures are reported with EXPECT because ASSERT cannot be
    // used in a function that returns a value; the run then continues with whatever state is left.
    ParserFeatureExtractor extractor;
    EXPECT_THAT(extractor.Parse(fml), IsOk());
    EXPECT_THAT(extractor.Setup(context_.get()), IsOk());
    EXPECT_THAT(extractor.Init(context_.get()), IsOk());
    WorkspaceRegistry registry;
    extractor.RequestWorkspaces(&registry);
    WorkspaceSet workspaces;
    workspaces.Reset(registry);
    extractor.Preprocess(&workspaces, &state);
    FeatureVector vector;
    extractor.ExtractFeatures(workspaces, state, &vector);
    // Only the first feature type is asked for its domain, so a caller that wants the domain uses
    // one feature function throughout its specification.
    if (domain != nullptr) *domain = extractor.feature_types()[0]->GetDomainSize();
    std::vector<FeatureValue> values;
    // A feature without a value leaves no entry, so the result can be shorter than the
    // specification and later values move forward.
    for (int i = 0; i < vector.size(); ++i) values.push_back(vector.value(i));
    return values;
  }

  writer::SortReorderingTestModel model_;
  std::unique_ptr<writer::AlignedImage> image_;
  std::unique_ptr<ScopedInMemoryModel> context_;
  SortTransitionSystem system_;
};

// The map holds three tags and VB is number 1. RB is unlisted and gives 3; the third token has no
// tag set and gives 3 as well; position 5 lies past the three tokens and gives 4.
TEST_F(ReorderingFeaturesTest, TagsAreNumberedInTagMapOrder) {
  Sentence sentence = MakeSentence({"x", "y", "z"});
  sentence.mutable_token(0)->set_tag("VB");
  sentence.mutable_token(1)->set_tag("RB");  // not in the map
  ParserState state(&sentence, system_.NewTransitionState(false));
  FeatureValue domain = 0;
  // Focus 0, 1, 2 through the sort input, and outside.
  EXPECT_THAT(Values("sort-input(0).no-fusary-tag sort-input(1).no-fusary-tag "
                     "sort-input(2).no-fusary-tag sort-input(5).no-fusary-tag",
                     state, &domain),
              ElementsAre(1, 3, 3, 4));
  // Three tags plus one value for unlisted tags and one for outside.
  EXPECT_EQ(domain, 5);
}

// Drives one state through shift, shift, swap, shift, append and reads the features between the
// steps, so the order of the blocks matters: each expectation holds only for the state at that
// point.
TEST_F(ReorderingFeaturesTest, SwapMarksAndSpanLocatorsFollowTheSortState) {
  Sentence sentence = MakeSentence({"a", "b", "c"});
  ParserState state(&sentence, system_.NewTransitionState(false));
  for (int action : {SH, SH, SW}) system_.PerformAction(action, &state);
  // Input: 0 (swapped) then 2; stack [1].
  EXPECT_THAT(Values("sort-input.has-swapped-while-sorting sort-input(1).has-swapped-while-sorting "
                     "sort-input(3).has-swapped-while-sorting",
                     state),
              ElementsAre(1, 0));
  system_.PerformAction(SH, &state);  // 0 back on the stack: still swapped
  // The mark belongs to the token and not to its place: token 0 keeps it when it moves from the
  // input to the top of the stack.
  EXPECT_THAT(Values("stack.has-swapped-while-sorting", state), ElementsAre(1));
  system_.PerformAction(SortTransitionSystem::APPEND, &state);  // span 1 0
  // The rightmost of 1 is 0; nothing was appended behind 0, so its rightmost is itself.
  const SortState& ss = SortTransitionSystem::sort_state(state);
  EXPECT_EQ(ss.Rightmost(1), 0);
  // Recomputes the feature's value for the model's dimension of 16. The length passed is 1, so it
  // serves one-letter words only.
  const auto hash = [](const char* word) {
    return static_cast<FeatureValue>(utils::Hash32(word, 1, utils::kHashSeed) % 16);
  };
  EXPECT_THAT(Values("stack.span-rightmost.hashed-word", state), ElementsAre(hash("a")));
  // 1 is the first token of its span: "precedes" of it is outside, "follows" is 0.
  EXPECT_THAT(Values("stack.precedes.hashed-word", state), IsEmpty());
  // Token 0, the word "a", was appended behind token 1. Following once more from token 0 leaves
  // the span, and the hashed word then gives no value at all.
  EXPECT_THAT(Values("stack.follows.hashed-word", state), ElementsAre(hash("a")));
  EXPECT_THAT(Values("stack.follows.follows.hashed-word", state), IsEmpty());
}

TEST_F(ReorderingFeaturesTest, HashedWordsAndClusters) {
  Sentence sentence = MakeSentence({"a", "b", "zebra"});
  ParserState state(&sentence, system_.NewTransitionState(false));
  FeatureValue domain = 0;
  const std::vector<FeatureValue> hashed =
      Values("sort-input(0).hashed-word sort-input(1).hashed-word sort-input(2).hashed-word", state,
             &domain);
  EXPECT_EQ(domain, 16);
  // Only the range is checked here; the test above compares exact hashes.
  for (FeatureValue v : hashed) EXPECT_TRUE(v >= 0 && v < 16) << v;
  // Without the parameter the dimension is 0 and the value is the raw hash.
  context_->SetParameter("hashed_word_dimension", "");
  // The expected hash is cast to int32_t, so one of 2^31 or more is expected as a negative value.
  EXPECT_THAT(Values("sort-input(2).hashed-word", state),
              ElementsAre(static_cast<int32_t>(utils::Hash32("zebra", 5, utils::kHashSeed))));

  // a -> 0, b -> 1 in a map of two values; outside -> 3.
  const std::vector<FeatureValue> clusters =
      Values("sort-input(0).approx-map-cluster sort-input(1).approx-map-cluster "
             "sort-input(2).approx-map-cluster sort-input(3).approx-map-cluster",
             state, &domain);
  // Two map values, then 2 for a word without a value and 3 for outside.
  EXPECT_EQ(domain, 4);
  // Must stop on a mismatch, since the lines below index four entries.
  ASSERT_EQ(clusters.size(), 4u);
  EXPECT_EQ(clusters[0], 0);
  EXPECT_EQ(clusters[1], 1);
  EXPECT_TRUE(clusters[2] >= 0 && clusters[2] <= 2);  // an approximate map may answer
  // Position 3 is past the last token. Unlike the hashed word, this feature has a value of its own
  // for that.
  EXPECT_EQ(clusters[3], 3);
}

TEST_F(ReorderingFeaturesTest, MissingOrBadModelDataFailsInitialisation) {
  struct Case {
    const char* name;
    const char* fml;
    const char* input;      // removed from the context, when set
    const char* parameter;  // set to "0", when set
  };
  const Case kCases[] = {
      {"no tag map", "stack.no-fusary-tag", "tag-map", nullptr},
      {"no cluster map", "stack.approx-map-cluster", "approx-map-clusters", nullptr},
      {"padding factor 0", "stack.approx-map-cluster", nullptr, "approx_map_padding_factor"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case edits a copy, so an input or parameter changed for one case does not reach the
    // next.
    TaskContext context = *context_;
    if (c.input != nullptr) context.SetInputPath(c.input, "");
    if (c.parameter != nullptr) context.SetParameter(c.parameter, "0");
    lexora::testing::ScopedLogCapture logs;
    ParserFeatureExtractor extractor;
    // Parse and Setup have to succeed, which pins the failure on Init.
    ASSERT_THAT(extractor.Parse(c.fml), IsOk());
    ASSERT_THAT(extractor.Setup(&context), IsOk());
    EXPECT_THAT(extractor.Init(&context), StatusIs(absl::StatusCode::kInvalidArgument));
  }
  // A tag map that repeats a tag would give values that collide with the unlisted ones.
  model_.files["tags.tfm"] = "3\nNN 3\nVB 2\nNN 1\n";
  // The fixture's image was written before the edit, so the changed tag map needs a new image and
  // context. The image comes first because the context views its bytes.
  writer::AlignedImage image(model_.Image());
  ScopedInMemoryModel repeated("features-test", image.view());
  ParserFeatureExtractor extractor;
  ASSERT_THAT(extractor.Parse("stack.no-fusary-tag"), IsOk());
  ASSERT_THAT(extractor.Setup(&repeated), IsOk());
  EXPECT_THAT(extractor.Init(&repeated), StatusIs(absl::StatusCode::kInvalidArgument));
}

}  // namespace
}  // namespace nlp_pelk::mobile
