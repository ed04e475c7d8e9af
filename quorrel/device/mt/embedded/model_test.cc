// The embedded model over the synthetic pipelines on the "tflite" driver: encoder
// positions, decoder state and attention, the whole model, and its load and run errors.
#include "quorrel/device/mt/embedded/model.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "base/testing/temp_dir.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/mt/embedded/testing/synthetic_model.h"

namespace quorrel::device::mt::embedded {
namespace {

using inference::Scheduler;
using inference::Tensor;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Pointwise;
using ::testing::FloatNear;
using testing::BuildSyntheticModel;
using testing::SyntheticModel;
using testing::SyntheticModelOptions;

// Builds a batch with the model's sizes, unless `capacity` overrides the number of sentence slots.
// The batch takes a reversal flag, hence the negated keep_source_order. The tokens are
// placeholders, one per id.
Batch MakeBatch(const SyntheticModelOptions& o, std::vector<std::vector<int32_t>> sentences,
                int capacity = -1) {
  Batch batch(o.sequence, capacity < 0 ? o.batch : capacity, !o.keep_source_order,
              /*time_major=*/true);
  for (std::vector<int32_t>& ids : sentences) {
    std::vector<std::string> tokens(ids.size(), "w");
    LX_CHECK(batch.AddSequence(tokens, ids));
  }
  return batch;
}

std::vector<float> ReadFloats(const Tensor& tensor) {
  std::vector<float> values;
  LX_CHECK_OK(tensor.ReadDequantized(&values, 0));
  return values;
}

class EmbeddedModelTest : public ::testing::Test {
 protected:
  // Keeps the options in the fixture, so that batches and expected values made after this call
  // have the sizes of the model under test. The pipelines are served from memory, not from a
  // directory.
  absl::StatusOr<std::unique_ptr<Model>> Create(const SyntheticModelOptions& options) {
    options_ = options;
    synthetic_ = BuildSyntheticModel(options);
    return Model::Create(std::make_shared<Scheduler>(), synthetic_.spec, synthetic_.FileMap());
  }

  SyntheticModelOptions options_;
  SyntheticModel synthetic_;
};

TEST_F(EmbeddedModelTest, EncoderStepsPairForwardAndBackwardPositions) {
  LX_ASSERT_OK_AND_ASSIGN(auto model, Create({}));
  ASSERT_EQ(model->encoder()->layer_count(), 2u);
  // P = 3: step 0 feeds positions 0 and 2, step 1 positions 1 and 1, step 2 positions 2
  // and 0; the shorter sentence meets its padded position first going backward.
  struct Case {
    std::vector<std::vector<int32_t>> sentences;
  };
  // P goes 3, 2, 4 on one model, so a recurrent state or an output row left over from an earlier
  // run would spoil the sums of a later one. The last case fills all four positions and leaves the
  // second slot without a sentence.
  const Case cases[] = {{{{3, 4, 7}, {6, 5}}}, {{{4}, {7, 3}}}, {{{3, 4, 5, 6}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sentences[0].size());
    const Batch batch = MakeBatch(options_, c.sentences);
    std::unique_ptr<Tensor> encoded;
    LX_ASSERT_OK(model->encoder()->Run(batch, &encoded));
    ASSERT_NE(encoded, nullptr);
    // [S, B, E]: S stays at the model's 4 even when the batch's longest sentence has 2 or 3 ids.
    EXPECT_EQ(encoded->shape().DebugString(), "[4,2,2]");
    // Positions from P on are zero even after a longer batch of the same sizes.
    EXPECT_THAT(ReadFloats(*encoded),
                Pointwise(FloatNear(1e-4), testing::ExpectedProjectedEncodings(options_, batch)));
  }
  // Worked by hand for one value: sentence 0 = (3, 4, 7) stored reversed but for the last
  // as (4, 3, 7); at position 0, e = 0: forward 4, backward 4 + 3 + 7, residual 4.
  const Batch batch = MakeBatch(options_, {{3, 4, 7}, {6, 5}});
  std::unique_ptr<Tensor> encoded;
  LX_ASSERT_OK(model->encoder()->Run(batch, &encoded));
  EXPECT_FLOAT_EQ(ReadFloats(*encoded)[0], 4 + 14 + 4);
}

TEST_F(EmbeddedModelTest, TranslatesEverySentenceWithItsAttention) {
  for (bool keep_source_order : {false, true}) {
    SCOPED_TRACE(keep_source_order);
    SyntheticModelOptions options;
    options.keep_source_order = keep_source_order;
    LX_ASSERT_OK_AND_ASSIGN(auto model, Create(options));
    const Batch batch = MakeBatch(options_, {{3, 4, 7, 6}, {5, 3}});
    std::vector<std::vector<DecodedSequence>> out;
    LX_ASSERT_OK(model->Run(batch, &out));
    ASSERT_EQ(out.size(), 2u);
    const std::vector<float> projected = testing::ExpectedProjectedEncodings(options_, batch);
    for (int b = 0; b < 2; ++b) {
      SCOPED_TRACE(b);
      ASSERT_FALSE(out[b].empty());
      const DecodedSequence& best = out[b][0];
      // The logits come from the transition table and not from the source, so both sentences
      // decode to the same chain, closed by the end id.
      EXPECT_THAT(best.ids, ElementsAre(5, 6, 2));
      EXPECT_TRUE(std::isfinite(best.score));
      // One attention row per output id, the end id included.
      ASSERT_EQ(best.atten_probs.size(), best.ids.size());
      // The step pipeline reports its incoming state as attention and, without dense_step, passes
      // that state on unchanged, so each step is compared with the same expected row.
      for (const std::vector<float>& attention : best.atten_probs) {
        EXPECT_THAT(attention, Pointwise(FloatNear(1e-3), testing::ExpectedAttention(
                                                              options_, batch, projected, b)));
      }
    }
  }
}

TEST_F(EmbeddedModelTest, DecoderUndoesTheSourceReversalOfAttention) {
  LX_ASSERT_OK_AND_ASSIGN(auto model, Create({}));
  const Batch batch = MakeBatch(options_, {{3, 4, 5, 6}});
  // Projected values whose sums per position are a0..a3 = 1, 2, 3, 4 (sentence 0).
  std::vector<float> values(4 * 2 * 2, 0.0f);
  // The index is (s * B + b) * E + e with B = E = 2 and b = e = 0, so position 3 puts its 4 into
  // element 12. The other elements stay zero, and the sum over e gives the value back.
  for (int s = 0; s < 4; ++s) values[(s * 2 + 0) * 2] = static_cast<float>(s + 1);
  LX_ASSERT_OK_AND_ASSIGN(auto projected,
                          model->decoder()->CreateProjectedEncodingsTensor(values));
  std::vector<std::vector<DecodedSequence>> out;
  LX_ASSERT_OK(model->decoder()->Run(batch, *projected, &out));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_FALSE(out[0].empty());
  for (const std::vector<float>& attention : out[0][0].atten_probs) {
    // The stored order is 1, 2, 3, 4. The batch had reversed all positions but the last, so
    // undoing it turns the first three into 3, 2, 1 and leaves the 4 in place.
    EXPECT_THAT(attention, ElementsAre(3, 2, 1, 4));
  }
  // Two values cannot fill a [4, 2, 2] tensor, which takes 16.
  EXPECT_THAT(model->decoder()->CreateProjectedEncodingsTensor({1, 2}),
              StatusIs(absl::StatusCode::kInvalidArgument));
}

TEST_F(EmbeddedModelTest, RunRefusesOrSkipsBatchesItCannotTake) {
  LX_ASSERT_OK_AND_ASSIGN(auto model, Create({}));
  // Starts with one element, so that an untouched `out` can be told from one that was cleared or
  // resized to the batch.
  std::vector<std::vector<DecodedSequence>> out(1);
  // Capacity 4 against a model of 2.
  SyntheticModelOptions wide = options_;
  wide.batch = 4;
  // Only one sentence is added, which would fit the model; the refusal is about the batch's
  // capacity of 4, not its sentence count.
  const Batch too_wide = MakeBatch(wide, {{3, 4}}, 4);
  EXPECT_THAT(model->Run(too_wide, &out),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Max batch size does not match: 4 in batch but 2 in model."));
  EXPECT_EQ(out.size(), 1u);
  // Nothing to translate: OK and untouched.
  LX_EXPECT_OK(model->Run(MakeBatch(options_, {}), &out));
  EXPECT_EQ(out.size(), 1u);
}

TEST_F(EmbeddedModelTest, NoDecodeStepsGiveEmptyLists) {
  SyntheticModelOptions options;
  // A ratio of 0 leaves no room for a decode step. `out` must still get one entry per sentence, so
  // that callers can index it by sentence, but each entry holds no hypothesis.
  options.max_decode_length_ratio = 0;
  LX_ASSERT_OK_AND_ASSIGN(auto model, Create(options));
  std::vector<std::vector<DecodedSequence>> out;
  LX_ASSERT_OK(model->Run(MakeBatch(options_, {{3}, {4, 5}}), &out));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].empty());
  EXPECT_TRUE(out[1].empty());
}

TEST_F(EmbeddedModelTest, LoadFailsOnMissingOrEscapingPipelineFiles) {
  SyntheticModel synthetic = BuildSyntheticModel();
  ModelFileMap files = synthetic.FileMap();
  // The spec still refers to this pipeline. The component's constructor passes over the absent
  // file, so the error surfaces when the decoder creates its sessions, after the encoder has
  // already loaded.
  files.erase("decoder_step_0.qrpl");
  EXPECT_THAT(Model::Create(std::make_shared<Scheduler>(), synthetic.spec, files),
              StatusIs(absl::StatusCode::kNotFound,
                       "Unable to find a pipeline ref for 'decoder_step_0'"));

  // From a directory: the same files load; a reference leaving the directory is refused.
  lexora::testing::TempDir dir;
  for (const auto& [name, bytes] : synthetic.files) dir.WriteFile("model/" + name, bytes);
  // A valid copy one level above the model directory ensures that the refusal below is due to the
  // path and not to a file that cannot be found.
  dir.WriteFile("decoder_init_0.qrpl", synthetic.files.at("decoder_init_0.qrpl"));
  LX_ASSERT_OK_AND_ASSIGN(auto model, Model::Create(std::make_shared<Scheduler>(), synthetic.spec,
                                                     dir.Path("model")));
  std::vector<std::vector<DecodedSequence>> out;
  LX_ASSERT_OK(model->Run(MakeBatch(SyntheticModelOptions(), {{3, 4}}), &out));
  ASSERT_EQ(out.size(), 1u);
  ASSERT_FALSE(out[0].empty());
  EXPECT_THAT(out[0][0].ids, ElementsAre(5, 6, 2));
  TranslationModelSpec escaping = synthetic.spec;
  for (inference::PipelineRef& ref : *escaping.mutable_pipeline_refs()) {
    // Resolves to the copy written above, outside "model". Loading must fail with InvalidArgument
    // rather than NotFound or success.
    if (ref.name() == "decoder_init_0") ref.set_pipeline_file("../decoder_init_0.qrpl");
  }
  EXPECT_THAT(Model::Create(std::make_shared<Scheduler>(), escaping, dir.Path("model")),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("inside the model directory")));
}

}  // namespace
}  // namespace quorrel::device::mt::embedded
