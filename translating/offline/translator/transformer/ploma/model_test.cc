/*
 * Runs the transformer back end end to end on small models written as TFLite bytes, whose right
 * output ids are known beforehand. Helpers build the toy model, its parameters and its file map,
 * which must agree on the file names; a test changes one of them, creates the model and runs a
 * batch. The tests look at the ids, and also at the decoder's step count, cache shapes and cache
 * contents, which remain readable after a run. Refusals are compared by status code and message,
 * for both the full build and the check that builds no interpreter. The last test covers the
 * tensor copy on tensors made by hand.
 */
#include "translating/offline/translator/transformer/ploma/model.h"

#include <cstdio>
#include <fstream>
#include <memory>
#include <map>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "translating/offline/translator/transformer/ploma/interpreter_util.h"
#include "tools/tflite_model_writer/model_writer.h"
#include "translating/offline/translator/transformer/ploma/test_models.h"

namespace translating::offline::translator::transformer {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::quorrel::device::mt::embedded::Batch;
using ::quorrel::device::mt::embedded::DecodedSequence;
using ::quorrel::device::mt::embedded::InMemoryFileHandle;
using ::quorrel::device::mt::embedded::ModelFileMap;
using ::testing::ElementsAre;
using ::testing::Each;
using ::testing::HasSubstr;
using ::testing::SizeIs;
using testing::ThreeSentences;
using testing::ToyTransformer;
using testing::WordTableTransformer;

constexpr int kBos = testing::kToyBos;
constexpr int kEos = testing::kToyEos;

// Step t prefers id 3, 4, then the end; a sentence whose source ids sum to more than 5
// prefers the end at once.
ToyTransformer Toy() {
  ToyTransformer toy;
  // One row of scores for each step, 0 to 7. The step limits that the tests set with this toy are
  // at most 6, so each step they run has its row.
  toy.table.assign(8, std::vector<float>(toy.vocabulary, 0.0f));
  toy.table[0][3] = 5;
  toy.table[1][4] = 5;
  for (int t = 2; t < 8; ++t) toy.table[t][kEos] = 5;
  toy.bonus.assign(toy.vocabulary, 0.0f);
  // The source sum weighs in on the end id: the second of the ThreeSentences has the single source
  // id 7, which beats the 5 in the table, so it ends at step 0.
  toy.bonus[kEos] = 1;
  return toy;
}

// The file names must match the keys that Files uses. No sequence lengths are listed, so the shape
// test accepts every length and restricts only the batch size, to 4 or 1.
hybrid::HybridModelParams Params(int max_steps = 6) {
  hybrid::HybridModelParams params;
  params.set_transformer_model(true);
  (*params.mutable_model_files())["encode"] = "enc.tflite";
  (*params.mutable_model_files())["decode_step"] = "dec.tflite";
  // A beam of one is greedy decoding. The step limit also sets how many positions each cache row
  // holds.
  testing::SetToyBeamSearch(1, max_steps, &params);
  params.mutable_inference_params()->add_supported_batch_sizes(4);
  params.mutable_inference_params()->add_supported_batch_sizes(1);
  return params;
}

// The bytes are written at this call, so a change to the toy has an effect only if it is made
// before.
ModelFileMap Files(const ToyTransformer& toy) {
  ModelFileMap files;
  files["enc.tflite"] = InMemoryFileHandle::Create(toy.Encoder());
  files["dec.tflite"] = InMemoryFileHandle::Create(toy.DecodeStep());
  return files;
}

std::vector<std::vector<int32_t>> BestIds(const std::vector<std::vector<DecodedSequence>>& out) {
  std::vector<std::vector<int32_t>> ids;
  for (const auto& sequences : out) {
    // Hypotheses come best first, so index 0 is the best. A sentence without any still adds an
    // empty list, which keeps the result in line with the batch's sentences.
    ids.push_back(sequences.empty() ? std::vector<int32_t>{} : sequences[0].ids);
  }
  return ids;
}

TEST(TransformerModelTest, DecodesTheKnownIds) {
  // The same model is tried with its signature on subgraph 0 and on subgraph 1; the ids, names and
  // caches must not depend on which one holds it.
  for (int subgraph : {0, 1}) {
    SCOPED_TRACE(subgraph);
    ToyTransformer toy = Toy();
    toy.signature_subgraph = subgraph;
    LX_ASSERT_OK_AND_ASSIGN(auto model, Model::Create(Files(toy), Params()));
    // The key width and the layer names are not in the parameters: they are found in the model's
    // signature.
    EXPECT_EQ(model->decoder()->key_width(), 1);
    EXPECT_THAT(model->decoder()->state_names(), ElementsAre("k_0", "v_0"));
    EXPECT_THAT(model->decoder()->cross_attention_names(), ElementsAre("cross_k_0", "cross_v_0"));
    std::vector<std::vector<DecodedSequence>> out;
    LX_ASSERT_OK(model->Run(ThreeSentences(), &out));
    EXPECT_THAT(BestIds(out), ElementsAre(ElementsAre(3, 4, kEos), ElementsAre(kEos),
                                          ElementsAre(3, 4, kEos)));
    // Bos gives 3, 3 gives 4 and 4 gives the end, so the search stops after 3 of the 6 allowed
    // steps, once the slowest sentences have ended.
    EXPECT_EQ(model->decoder()->last_step_count(), 3);
    // No attention is handed to the search: one zero per source position.
    for (const DecodedSequence& sequence : out[0]) {
      for (const auto& row : sequence.atten_probs) EXPECT_THAT(row, Each(0.0f));
    }
    // The cache, updated in place, holds the ids fed at steps 0, 1 and 2: bos, 3, then 4.
    const TfLiteTensor* cache = model->decoder()->runner()->input_tensor("k_0");
    // The rows are batch size times beam, 4 x 1, though only three sentences fill them; 6 is the
    // step limit and 1 the key width.
    ASSERT_THAT(std::vector<int>(cache->dims->data, cache->dims->data + 3), ElementsAre(4, 6, 1));
    EXPECT_THAT(std::vector<float>(cache->data.f, cache->data.f + 6), ElementsAre(kBos, 3, 4, 0, 0, 0));
    // A second run with the same bounds reshapes the encoder no more and starts clean.
    out.clear();
    LX_ASSERT_OK(model->Run(ThreeSentences(), &out));
    // The count covers both runs: the first one shaped the encoder's inputs and the second found
    // them already right.
    EXPECT_EQ(model->encoder()->resize_count(), 1);
    EXPECT_THAT(out, SizeIs(3));
    EXPECT_THAT(BestIds(out)[0], ElementsAre(3, 4, kEos));
  }
}

// A beam of two runs the step over twice the batch's rows, each slot reading its sentence's
// source: the best hypotheses are greedy decoding's, the second ones each sentence's
// runner-up, and no sentence's best depends on the others of its batch (its runners-up do:
// alone, a sentence whose end came first stops the search before any other finishes).
TEST(TransformerModelTest, BeamKeepsHypothesesInRowsOfTheirSentences) {
  hybrid::HybridModelParams params = Params();
  // This replaces the beam of one that Params has set, and keeps the limit of 6 steps.
  testing::SetToyBeamSearch(2, 6, &params);
  LX_ASSERT_OK_AND_ASSIGN(auto model, Model::Create(Files(Toy()), params));
  std::vector<std::vector<DecodedSequence>> out;
  LX_ASSERT_OK(model->Run(ThreeSentences(), &out));
  // The batch has four rows but three sentences, and the unfilled row yields no entry in the
  // output.
  ASSERT_THAT(out, ElementsAre(SizeIs(2), SizeIs(2), SizeIs(2)));
  EXPECT_THAT(BestIds(out), ElementsAre(ElementsAre(3, 4, kEos), ElementsAre(kEos),
                                        ElementsAre(3, 4, kEos)));
  // The toy's scores depend only on the step and the source sum, so the first and third sentences,
  // which share their best ids, share the runner-up too. The second sentence's runner-up must
  // differ, which would fail if slots read another sentence's source.
  EXPECT_EQ(out[0][1].ids, out[2][1].ids);
  EXPECT_NE(out[0][1].ids, out[1][1].ids);
  const TfLiteTensor* cache = model->decoder()->runner()->input_tensor("k_0");
  // Batch size 4 times beam 2 gives 8 rows. The encoder still ran on 4, so the cross-attention
  // tensors and the paddings must have been repeated for each slot to reach 8 as well.
  EXPECT_THAT(std::vector<int>(cache->dims->data, cache->dims->data + 3), ElementsAre(8, 6, 1));
  for (const char* name : {"cross_k_0", "input_paddings"}) {
    EXPECT_EQ(model->decoder()->runner()->input_tensor(name)->dims->data[0], 8) << name;
  }
  // The arguments are the length bound, 4, and the batch size, 1. The size 1 is among those that
  // Params supports.
  Batch alone(4, 1, /*reverse_ids=*/false, /*time_major=*/false);
  alone.AddSequence({"c"}, {7});  // ThreeSentences' second sentence
  std::vector<std::vector<DecodedSequence>> single;
  LX_ASSERT_OK(model->Run(alone, &single));
  ASSERT_THAT(single, ElementsAre(SizeIs(1)));
  // Both the ids and the score must match, so a leak between rows that shifts the score without
  // changing the ids is caught too.
  EXPECT_EQ(single[0][0].ids, out[1][0].ids);
  EXPECT_FLOAT_EQ(single[0][0].score, out[1][0].score);
}

// Row r of every cache takes row parents[r]'s positions up to the step, read before any
// row is written; the positions after it stay as they were.
TEST(TransformerModelTest, ShuffleAndCopyStatesGathersTheParentsCaches) {
  hybrid::HybridModelParams params = Params();
  // Three steps keep the cache at 3 positions for each row, small enough to write out in full
  // below.
  testing::SetToyBeamSearch(2, 3, &params);
  LX_ASSERT_OK_AND_ASSIGN(auto model, Model::Create(Files(Toy()), params));
  std::vector<std::vector<DecodedSequence>> out;
  LX_ASSERT_OK(model->Run(ThreeSentences(), &out));  // leaves the caches at 8 rows x 3
  Decoder* decoder = model->decoder();
  TfLiteTensor* cache = decoder->runner()->input_tensor("k_0");
  ASSERT_THAT(std::vector<int>(cache->dims->data, cache->dims->data + 3), ElementsAre(8, 3, 1));
  // Each value tells where it came from: 72 is row 7, position 2. After the shuffle, a value out
  // of its place shows which row was read.
  for (int r = 0; r < 8; ++r) {
    for (int p = 0; p < 3; ++p) cache->data.f[r * 3 + p] = 10 * r + p;
  }
  // Step 1 gathers positions 0 and 1 and leaves position 2. Rows 0 and 1 swap, so row 0 becomes
  // 10, 11, 2 and row 1 becomes 0, 1, 12; copying row by row in place would have given row 1 its
  // own values back. Row 3 takes row 2 and becomes 20, 21, 32, and row 7 takes row 0 and becomes
  // 0, 1, 72.
  LX_ASSERT_OK(decoder->ShuffleAndCopyStates(1, {1, 0, 2, 2, 4, 5, 6, 0}));
  std::vector<float> rows(cache->data.f, cache->data.f + 24);
  EXPECT_THAT(rows, ElementsAre(10, 11, 2, 0, 1, 12, 20, 21, 22, 20, 21, 32, 40, 41, 42, 50, 51,
                                52, 60, 61, 62, 0, 1, 72));
  // Parents must lie in 0 to 7 here, so 8 is the first value out of range.
  EXPECT_THAT(decoder->ShuffleAndCopyStates(1, {0, 1, 2, 3, 4, 5, 6, 8}),
              StatusIs(absl::StatusCode::kInternal, "Row 7 continues row 8 of 8"));
  // The list needs one parent for each cache row; two entries for 8 rows are refused, though both
  // are valid rows.
  EXPECT_THAT(decoder->ShuffleAndCopyStates(1, {0, 0}),
              StatusIs(absl::StatusCode::kInternal, "The cache k_0 holds 8 rows, not 2"));
}

TEST(TransformerModelTest, WordTableModelMapsEachSourcePosition) {
  WordTableTransformer words;
  // The table is indexed by source id and holds the output id, and the end maps to itself, so a
  // sentence ends where its source does.
  words.table = {0, 1, kEos, 5, 6, 3, 4, 7};  // 3 <-> 5, 4 <-> 6
  ModelFileMap files;
  files["enc.tflite"] = InMemoryFileHandle::Create(words.Encoder());
  files["dec.tflite"] = InMemoryFileHandle::Create(words.DecodeStep());
  hybrid::HybridModelParams params = Params();
  params.mutable_decoder_params()->set_max_decode_length_ratio(1);
  auto model = Model::Create(files, params);
  ASSERT_TRUE(model.ok()) << model.status();
  Batch batch(4, 4, /*reverse_ids=*/false, /*time_major=*/false);
  // Source 3, 4, end becomes 5, 6, end, and 6, end becomes 4, end. The lengths differ, so each row
  // must follow its own source and not the longest one.
  batch.AddSequence({"a", "b", "</s>"}, {3, 4, kEos});
  batch.AddSequence({"c", "</s>"}, {6, kEos});
  std::vector<std::vector<DecodedSequence>> out;
  ASSERT_TRUE((*model)->Run(batch, &out).ok());
  EXPECT_THAT(BestIds(out), ElementsAre(ElementsAre(5, 6, kEos), ElementsAre(4, kEos)));
}

// A limit of zero is not an error: the run succeeds and still adds one entry for each sentence,
// each holding no hypotheses.
TEST(TransformerModelTest, ZeroStepsInvokeNoStep) {
  LX_ASSERT_OK_AND_ASSIGN(auto model, Model::Create(Files(Toy()), Params(/*max_steps=*/0)));
  std::vector<std::vector<DecodedSequence>> out;
  LX_ASSERT_OK(model->Run(ThreeSentences(), &out));
  EXPECT_EQ(model->decoder()->last_step_count(), 0);
  EXPECT_THAT(out, ElementsAre(SizeIs(0), SizeIs(0), SizeIs(0)));
}

TEST(TransformerModelTest, RunRefusals) {
  LX_ASSERT_OK_AND_ASSIGN(auto model, Model::Create(Files(Toy()), Params()));
  std::vector<std::vector<DecodedSequence>> out;
  EXPECT_THAT(model->Run(ThreeSentences(/*time_major=*/true), &out),
              StatusIs(absl::StatusCode::kInternal,
                       "The batches should be batch major for transformer models"));
  // The length 50 would be accepted, as no lengths are listed; the batch size 8 is what fails,
  // being neither 4 nor 1. The message still reports both.
  Batch wide(50, 8, false, false);
  wide.AddSequence({"a"}, {1});
  EXPECT_THAT(model->Run(wide, &out),
              StatusIs(absl::StatusCode::kInternal,
                       HasSubstr("IsSupportedBatchAndSeqLen(batch_size, sequence_length) Batch size "
                                 "of 8 and sequence length of 50is not supported by this model.")));
  // Neither refused run has added a partial result, so the same vector serves the good run below.
  EXPECT_TRUE(out.empty());
  // The model stays usable.
  LX_ASSERT_OK(model->Run(ThreeSentences(), &out));
  EXPECT_THAT(out, SizeIs(3));
}

TEST(TransformerModelTest, CreationFailures) {
  struct Case {
    const char* label;
    std::function<void(ToyTransformer*, hybrid::HybridModelParams*, ModelFileMap*)> edit;
    absl::StatusCode code;
    std::string message;
    // Tells when the edit runs: false for changes to the toy or the parameters, which must come
    // before the bytes are written, true for changes to the finished file map.
    bool edits_files = false;
  };
  const std::vector<Case> cases = {
      {"no encode file", [](auto*, auto* p, auto*) { p->mutable_model_files()->erase("encode"); },
       absl::StatusCode::kInternal, "Could not find the path to encode"},
      {"encode file not in the map", [](auto*, auto*, auto* f) { f->erase("enc.tflite"); },
       absl::StatusCode::kInternal, "Could not find uri corresponding to file enc.tflite", true},
      {"decode file not in the map", [](auto*, auto*, auto* f) { f->erase("dec.tflite"); },
       absl::StatusCode::kInternal, "Could not find the uri of dec.tflite", true},
      {"encoder bytes", [](auto*, auto*, auto* f) { (*f)["enc.tflite"] = InMemoryFileHandle::Create("x"); },
       absl::StatusCode::kInternal,
       "Model file enc.tflite: Could not read the FlatBufferModel from buffer (The model is not a valid Flatbuffer "
       "buffer (size 1).)", true},
      {"decoder bytes", [](auto*, auto*, auto* f) { (*f)["dec.tflite"] = InMemoryFileHandle::Create("x"); },
       absl::StatusCode::kInternal,
       "Model file dec.tflite: Could not read the FlatBufferModel from buffer (The model is not a valid Flatbuffer "
       "buffer (size 1).)", true},
      {"encoder with an operator no resolver knows",
       [](auto*, auto*, auto* f) {
         // This file is a well-formed flatbuffer with one operator and no signature. The build
         // stops at the unknown operator, while the check, which resolves no operators, gets as
         // far as the missing signature; hence the separate text for it further down.
         lexora::tools::TfliteModelWriter writer;
         const int sg = writer.AddSubgraph();
         lexora::tools::TfliteModelWriter::TensorSpec a_spec;
         a_spec.name = "a";
         a_spec.shape = {1};
         lexora::tools::TfliteModelWriter::TensorSpec b_spec = a_spec;
         b_spec.name = "b";
         const int a = writer.AddTensor(sg, a_spec);
         const int b = writer.AddTensor(sg, b_spec);
         writer.AddCustomOperator(sg, "NoSuchOperator", {a}, {b});
         (*f)["enc.tflite"] = InMemoryFileHandle::Create(writer.Finish());
       },
       absl::StatusCode::kInternal,
       "Model file enc.tflite: Could not build the interpreter for the tflite model (Didn't find "
       "custom operator 'NoSuchOperator' version 1.", true},
      // A damaged file is named with the part of it that fails.
      {"encoder cut short",
       [](auto* t, auto*, auto* f) {
         // The cut removes the last 64 bytes and keeps the start of the file, so the verifier
         // gives another message than for the one-byte file above.
         const std::string bytes = t->Encoder();
         (*f)["enc.tflite"] = InMemoryFileHandle::Create(bytes.substr(0, bytes.size() - 64));
       },
       absl::StatusCode::kInternal,
       "Model file enc.tflite: Could not read the FlatBufferModel from buffer (The model is not a valid Flatbuffer "
       "buffer: ", true},
      {"wrong signature", [](auto*, auto* p, auto*) {
         (*p->mutable_model_files())["encode"] = "dec.tflite"; },
       absl::StatusCode::kInternal,
       "Model file dec.tflite: The interpreter does not have a signature definition named: encode"},
      {"no time_step", [](auto* t, auto*, auto*) { t->with_time_step = false; },
       absl::StatusCode::kInternal,
       "Model file dec.tflite: Could not find time_step. in map: cross_k_0=2\ncross_v_0=3\n"
       "input_paddings=1\ninputs=0\n"},
      {"float step ids", [](auto* t, auto*, auto*) { t->step_ids_type = tflite::TensorType::FLOAT32; },
       absl::StatusCode::kInvalidArgument, "The tensor inputs must have element type INT32"},
      {"no cache", [](auto* t, auto*, auto*) { t->with_self_attention = false; },
       absl::StatusCode::kInvalidArgument, "has no input k_0"},
      {"beam of none", [](auto*, auto* p, auto*) {
         p->mutable_decoder_params()->mutable_beam_search_params()->set_beam_size(0); },
       absl::StatusCode::kInvalidArgument, "beam_size must be at least 1, not 0"},
      {"delegate", [](auto*, auto* p, auto*) { p->mutable_inference_params()->mutable_coreml_params(); },
       absl::StatusCode::kUnavailable, "Binary built without CoreML delegate"},
  };
  // What the check refuses: the same as the build, or a file the build would refuse
  // for a fault the check sees first.
  const std::map<std::string, std::string> found_by_check = {
      {"no encode file", ""},
      {"encode file not in the map", ""},
      {"decode file not in the map", ""},
      {"encoder bytes", ""},
      {"decoder bytes", ""},
      {"encoder cut short", ""},
      {"wrong signature", ""},
      {"no time_step", ""},
      {"float step ids", ""},
      {"no cache", ""},
      {"encoder with an operator no resolver knows",
       "Model file enc.tflite: The interpreter does not have a signature definition named: encode"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ToyTransformer toy = Toy();
    hybrid::HybridModelParams params = Params();
    ModelFileMap files;
    // The map is still empty at this point and is replaced on the next line, so an edit of the
    // files made here would be lost. Such cases wait until the map is filled.
    if (!c.edits_files) c.edit(&toy, &params, &files);
    files = Files(toy);
    if (c.edits_files) c.edit(&toy, &params, &files);
    // The comparison is by substring because some messages go on after the expected text, such as
    // the one about the unknown operator.
    EXPECT_THAT(Model::Create(files, params).status(), StatusIs(c.code, HasSubstr(c.message)));
    // What needs no interpreter is refused by the check a package makes at load, in the
    // same words; the rest only by the build.
    if (const auto found = found_by_check.find(c.label); found != found_by_check.end()) {
      // An entry without a text of its own expects the build's message from the check as well.
      EXPECT_THAT(Model::Check(files, params),
                  StatusIs(c.code, HasSubstr(found->second.empty() ? c.message : found->second)));
    } else {
      // The zero beam and the delegate end up here. Both faults lie in the parameters, which the
      // check reads only for the file names, so it accepts them.
      EXPECT_THAT(Model::Check(files, params), IsOk());
    }
  }
}

TEST(TransformerModelTest, LayerNamingStopsAtTheFirstMissingValue) {
  ToyTransformer toy = Toy();
  toy.extra_encoder_key = true;
  ModelFileMap files = Files(toy);
  // The encoder is created alone because it accepts the extra key; only the comparison with the
  // decoder refuses it.
  LX_ASSERT_OK_AND_ASSIGN(auto encoder, Encoder::Create(files, Params(), nullptr));
  LX_ASSERT_OK_AND_ASSIGN(EncoderOutput output, encoder->Run(ThreeSentences()));
  // The names are taken in the order cross_k_0, cross_v_0, cross_k_1, and cross_v_1 is missing.
  // The key of the broken layer has already been taken by then, so there is one key more than
  // values.
  EXPECT_THAT(output.keys, SizeIs(2));
  EXPECT_THAT(output.values, SizeIs(1));
  // The decoder takes one layer: the encoder's extra key is refused when the model loads,
  // by the check as by the build.
  EXPECT_THAT(Model::Create(files, Params()),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("cross_k_1")));
  // The step takes nothing that the encoder lacks, so it is the second loop of the name comparison
  // that reports cross_k_1.
  EXPECT_THAT(Model::Check(files, Params()),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("cross_k_1")));
}

TEST(TransformerModelTest, DirectoryRoad) {
  const std::string directory = ::testing::TempDir();
  const ToyTransformer toy = Toy();
  // Each stream is a temporary that closes at the end of its statement, so the bytes are on disk
  // before Create opens the files.
  std::ofstream(directory + "/enc.tflite", std::ios::binary) << toy.Encoder();
  std::ofstream(directory + "/dec.tflite", std::ios::binary) << toy.DecodeStep();
  LX_ASSERT_OK_AND_ASSIGN(auto model, Model::Create(directory, Params()));
  std::vector<std::vector<DecodedSequence>> out;
  LX_ASSERT_OK(model->Run(ThreeSentences(), &out));
  EXPECT_THAT(BestIds(out)[1], ElementsAre(kEos));
  LX_EXPECT_OK(Encoder::Create(directory, Params(), nullptr).status());
  // One name climbs out of the directory and the other is absolute. The encoder's file is still in
  // place for both, so the refusal can only concern the decoder's name.
  for (const char* name : {"../dec.tflite", "/etc/passwd"}) {
    hybrid::HybridModelParams params = Params();
    (*params.mutable_model_files())["decode_step"] = name;
    EXPECT_THAT(Model::Create(directory, params).status(),
                StatusIs(absl::StatusCode::kInvalidArgument));
  }
  std::remove((directory + "/enc.tflite").c_str());
  std::remove((directory + "/dec.tflite").c_str());
}

TEST(CopyTensorTest, Refusals) {
  // Builds a tensor by hand over the caller's vector: the data pointer is borrowed, so the vector
  // must outlive the tensor and must not reallocate, while the dims array is allocated here and
  // freed by the test.
  auto make = [](TfLiteType type, std::vector<int> dims, std::vector<float>* storage) {
    TfLiteTensor t{};
    t.type = type;
    t.dims = TfLiteIntArrayCreate(static_cast<int>(dims.size()));
    size_t n = 1;
    for (size_t i = 0; i < dims.size(); ++i) {
      t.dims->data[i] = dims[i];
      n *= dims[i];
    }
    storage->assign(n, 1.5f);
    t.data.f = storage->data();
    // Both types used here, float32 and int32, take 4 bytes for each element.
    t.bytes = n * 4;
    return t;
  };
  // Each destination differs from the source in one respect: type, rank or the order of the
  // dimensions. All of them hold 6 elements in 24 bytes, so a copy that compared only sizes would
  // wrongly accept them.
  std::vector<float> a, b, c, d;
  TfLiteTensor src = make(kTfLiteFloat32, {2, 3}, &a);
  TfLiteTensor int_dst = make(kTfLiteInt32, {2, 3}, &b);
  TfLiteTensor rank_dst = make(kTfLiteFloat32, {6}, &c);
  TfLiteTensor dim_dst = make(kTfLiteFloat32, {3, 2}, &d);
  EXPECT_THAT(CopyTensor(src, &int_dst),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "The src and dest tensor have difference shapes. Source type: 1 Dest type: 2"));
  // Ranks 2 and 1 differ, and the message stops there; with equal ranks, as in the next case, it
  // goes on to list both shapes.
  EXPECT_THAT(CopyTensor(src, &rank_dst),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "The src and dest tensor have different dimensions"));
  EXPECT_THAT(CopyTensor(src, &dim_dst),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "The src and dest tensor have different dimensions.\nsrc_tensor dim: [2, "
                       "3]\ndest_tensor dim: [3, 2]"));
  d.assign(6, 0.0f);
  TfLiteTensor same = make(kTfLiteFloat32, {2, 3}, &d);
  // The helper has filled the storage with 1.5, so it is cleared again; otherwise the check below
  // would pass without any copy. Assigning the same 6 elements does not reallocate, so the
  // tensor's data pointer stays valid.
  d.assign(6, 0.0f);
  LX_EXPECT_OK(CopyTensor(src, &same));
  EXPECT_THAT(d, Each(1.5f));
  // Only the dims arrays are freed, since the data belongs to the vectors.
  for (TfLiteTensor* t : {&src, &int_dst, &rank_dst, &dim_dst, &same}) TfLiteIntArrayFree(t->dims);
}

}  // namespace
}  // namespace translating::offline::translator::transformer
