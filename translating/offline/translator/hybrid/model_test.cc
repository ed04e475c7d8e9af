/*
 * Runs the recurrent model end to end on toy encoder, initialiser and step models whose preferred
 * ids are known in advance. Params and Files must agree: the file names that Params lists are the
 * keys Files fills. The tests cover decoding in both layouts with and without source vectors, the
 * tensor shapes and the gathering of states by parent row, and the errors for batches and models
 * that do not fit.
 */
#include "translating/offline/translator/hybrid/model.h"

#include <memory>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "translating/offline/translator/transformer/ploma/test_models.h"

namespace translating::offline::translator::hybrid {
namespace {

using ::lexora::testing::StatusIs;
using ::quorrel::device::mt::embedded::DecodedSequence;
using ::quorrel::device::mt::embedded::InMemoryFileHandle;
using ::quorrel::device::mt::embedded::ModelFileMap;
using ::testing::AllOf;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using transformer::testing::ThreeSentences;
using transformer::testing::ToyRecurrent;

constexpr int kBos = transformer::testing::kToyBos;
constexpr int kEos = transformer::testing::kToyEos;

// Step 0 prefers 3 (then 5), step 1 prefers 4, later steps the end.
ToyRecurrent Toy() {
  // Row t of the table scores the ids at step t, so the best path is 3, 4, end. Id 5 scores 4
  // against 5 at step 0, which gives the search a close second choice.
  ToyRecurrent toy;
  toy.table.assign(8, std::vector<float>(toy.vocabulary, 0.0f));
  toy.table[0][3] = 5;
  toy.table[0][5] = 4;
  toy.table[1][4] = 5;
  for (int t = 2; t < 8; ++t) toy.table[t][kEos] = 5;
  return toy;
}

// batch_major has to match the toy's own flag; Refusals shows what a mismatch gives.
HybridModelParams Params(bool batch_major = false) {
  HybridModelParams params;
  (*params.mutable_model_files())["encoder_0"] = "enc";
  (*params.mutable_model_files())["decoder_init_0"] = "init";
  (*params.mutable_model_files())["decoder_step_0"] = "step";
  transformer::testing::SetToyBeamSearch(2, 6, &params);
  params.mutable_inference_params()->set_batch_major_encodings(batch_major);
  return params;
}

// The handles go under the names used as values in model_files, not under the signature names.
ModelFileMap Files(const ToyRecurrent& toy) {
  ModelFileMap files;
  files["enc"] = InMemoryFileHandle::Create(toy.Encoder());
  files["init"] = InMemoryFileHandle::Create(toy.DecoderInit());
  files["step"] = InMemoryFileHandle::Create(toy.DecoderStep());
  return files;
}

TEST(RecurrentModelTest, DecodesTheKnownIdsInEveryLayout) {
  for (bool batch_major : {false, true}) {
    for (bool with_source_vecs : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "batch_major " << batch_major << " vecs "
                                        << with_source_vecs);
      ToyRecurrent toy = Toy();
      toy.batch_major = batch_major;
      toy.with_source_vecs = with_source_vecs;
      LX_ASSERT_OK_AND_ASSIGN(auto model, Model::Create(Files(toy), Params(batch_major)));
      // A step model without the source vectors input is what makes the decoder report hybridv2.
      EXPECT_EQ(model->decoder()->hybridv2(), !with_source_vecs);
      EXPECT_THAT(model->decoder()->state_names(),
                  ElementsAre("beam_state:atten_context:00", "beam_state:rnn_state_0_c:00"));
      // The same model decodes twice, so a state left over from the first batch could show up in
      // the second result.
      for (int run = 0; run < 2; ++run) {  // states start from zero at every batch
        std::vector<std::vector<DecodedSequence>> out;
        LX_ASSERT_OK(model->Run(ThreeSentences(), &out));
        ASSERT_THAT(out, SizeIs(3));
        for (const auto& sequences : out) {
          ASSERT_FALSE(sequences.empty());
          EXPECT_THAT(sequences[0].ids, ElementsAre(3, 4, kEos));
          // One row of attention per output id, the end id included.
          EXPECT_THAT(sequences[0].atten_probs, SizeIs(3));
          EXPECT_THAT(sequences[0].atten_probs, Each(Each(0.25f)));
        }
      }
      // Element 1 of the source vectors: sentence 1 at position 0 (position-major) or
      // sentence 0 at position 1 (batch-major); twice the encoding unless hybridv2.
      const TfLiteTensor* vecs = model->decoder()->step_runner()->input_tensor(kSourceVecs);
      // With source vectors the value wanted is 14 position-major and 4 batch-major; without them
      // it is 7 and 2.
      const float encoding = batch_major ? 2.0f : 7.0f;
      EXPECT_FLOAT_EQ(vecs->data.f[1], with_source_vecs ? 2 * encoding : encoding);
      // The source contexts are batch-major in both layouts.
      const TfLiteTensor* contexts = model->decoder()->step_runner()->input_tensor(kSourceContext);
      // Sentence 0 fills the first four values with 1, 2, 0, 0 and sentence 1 starts at the fifth
      // with 7, the same 7 that position-major vectors hold at element 1.
      EXPECT_THAT(std::vector<float>(contexts->data.f, contexts->data.f + 5),
                  ElementsAre(1, 2, 0, 0, 7));
    }
  }
}

TEST(RecurrentModelTest, StatesAreGatheredByParent) {
  LX_ASSERT_OK_AND_ASSIGN(auto model, Model::Create(Files(Toy()), Params()));
  Decoder* decoder = model->decoder();
  // 8 sentences with 4 hypotheses each make 32 rows for the hypothesis counts, step ids and
  // states. The source paddings stay per sentence, 3 positions by 8.
  LX_ASSERT_OK(decoder->ResizeAndAllocateTensors(8, 4, 3));
  auto dims = [](const TfLiteTensor* t) {
    return std::vector<int>(t->dims->data, t->dims->data + t->dims->size);
  };
  EXPECT_THAT(dims(decoder->init_runner()->input_tensor(kInitNumHyps)), ElementsAre(32));
  EXPECT_THAT(dims(decoder->step_runner()->input_tensor(kStepIds)), ElementsAre(32, 1));
  EXPECT_THAT(dims(decoder->step_runner()->input_tensor(kRnnCState0)), ElementsAre(32, 1));
  EXPECT_THAT(dims(decoder->step_runner()->input_tensor(kSourcePaddings)), ElementsAre(3, 8));

  // Resizing again to 2 sentences of 2 hypotheses leaves 4 rows. Tensors are looked up afresh
  // afterwards, since their data may have moved.
  LX_ASSERT_OK(decoder->ResizeAndAllocateTensors(2, 2, 3));
  for (const std::string& name : decoder->state_names()) {
    // The test writes the outputs itself in place of running the step, and the runner hands out
    // const tensors, hence the cast. States are one value wide, so element r is row r.
    auto* output = const_cast<TfLiteTensor*>(decoder->step_runner()->output_tensor(name.c_str()));
    for (int r = 0; r < 4; ++r) output->data.f[r] = 10 + r;
  }
  // Outputs 10, 11, 12, 13 gathered by 0, 0, 2, 1 become 10, 10, 12, 11: a parent may be used
  // twice, and row 3 is dropped.
  LX_ASSERT_OK(decoder->ShuffleAndCopyStates({0, 0, 2, 1}));
  for (const std::string& name : decoder->state_names()) {
    const float* input = decoder->step_runner()->input_tensor(name.c_str())->data.f;
    EXPECT_THAT(std::vector<float>(input, input + 4), ElementsAre(10, 10, 12, 11)) << name;
  }
  // With 4 rows the valid parents are 0 to 3, so 4 is the first one out of range.
  EXPECT_THAT(decoder->ShuffleAndCopyStates({0, 4, 0, 0}),
              StatusIs(absl::StatusCode::kInternal, HasSubstr("Parent row 4")));
}

TEST(RecurrentModelTest, Refusals) {
  LX_ASSERT_OK_AND_ASSIGN(auto model, Model::Create(Files(Toy()), Params()));
  std::vector<std::vector<DecodedSequence>> out;
  // The model itself is sound here; the refusal comes from Encoder::Run, before the decoder is
  // reached.
  EXPECT_THAT(model->Run(ThreeSentences(/*time_major=*/true), &out),
              StatusIs(absl::StatusCode::kInternal,
                       "The batches should be batch major for hybrid models"));

  HybridModelParams no_init = Params();
  no_init.mutable_model_files()->erase("decoder_init_0");
  EXPECT_THAT(Model::Create(Files(Toy()), no_init).status(),
              StatusIs(absl::StatusCode::kInternal, "Could not find the path to decoder_init_0"));
  // A state of the wrong rank is caught while loading, and the message names the step file.
  ToyRecurrent rank3 = Toy();
  rank3.state_rank = 3;
  EXPECT_THAT(Model::Create(Files(rank3), Params()).status(),
              StatusIs(absl::StatusCode::kInternal, AllOf(HasSubstr("Model file step: "),
                                                          HasSubstr(") dims->size == 2"))));
  // A position-major encoder without a paddings output.
  ToyRecurrent batch_major_encoder = Toy();
  batch_major_encoder.batch_major = true;
  // The encoder's output check fails during Create, so the mismatch never reaches a run.
  EXPECT_THAT(Model::Create(Files(batch_major_encoder), Params(false)).status(),
              StatusIs(absl::StatusCode::kInternal,
                       HasSubstr("Could not find fetches:src_enc_paddings:00. in map: ")));
  // A model output smaller than the search reads is refused, not read past.
  ToyRecurrent narrow = Toy();
  narrow.narrow_attention = true;
  // Creation succeeds, because the narrow attention output only shows once a run compares its size
  // with what the search needs.
  LX_ASSERT_OK_AND_ASSIGN(auto narrow_model, Model::Create(Files(narrow), Params()));
  EXPECT_THAT(narrow_model->Run(ThreeSentences(), &out),
              StatusIs(absl::StatusCode::kInternal,
                       "The tensor fetches:atten_probs:00 should hold 32 FLOAT32 values but holds 8 "
                       "FLOAT32 values"));
  HybridModelParams swapped = Params();
  (*swapped.mutable_model_files())["decoder_step_0"] = "init";
  // The file named init exists and loads, but it has no decoder_step_0 signature, so the message
  // gives both the file and the signature wanted.
  EXPECT_THAT(Model::Create(Files(Toy()), swapped).status(),
              StatusIs(absl::StatusCode::kInternal,
                       "Model file init: The interpreter does not have a signature definition "
                       "named: decoder_step_0"));
}

}  // namespace
}  // namespace translating::offline::translator::hybrid
