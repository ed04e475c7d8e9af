#include "tools/nmt_graph_writer/transformer_graph.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
#include "absl/strings/strip.h"
#include "base/file.h"
#include "base/testing/environment.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/mt/embedded/translation_model_spec.pb.h"
#include "tflite/interpreter.h"
#include "tflite/interpreter_builder.h"
#include "tflite/kernels/register.h"
#include "tflite/model_builder.h"
#include "tflite/signature_runner.h"
#include "tools/nmt_graph_writer/manifest.h"
#include "tools/nmt_graph_writer/model_specs.h"
#include "translating/offline/translator/transformer/ploma/model.h"

namespace lexora::nmt_graph {
namespace {

using ::lexora::testing::StatusIs;
using ::quorrel::device::mt::embedded::Batch;
using ::quorrel::device::mt::embedded::DecodedSequence;
using ::quorrel::device::mt::embedded::InMemoryFileHandle;
using ::quorrel::device::mt::embedded::ModelFileMap;
using ::testing::HasSubstr;
using translating::offline::translator::transformer::Model;

const std::string kFixture = ::lexora::testing::PathFromEnvironment("LEXORA_NMT_FIXTURE_DIR");
// Two small models (1.4 M parameters) trained on the verses alone, kept as fixtures of a
// trained model's products.
const std::string kVersesEnEs =
    ::lexora::testing::PathFromEnvironment("LEXORA_NMT_VERSES_EN_ES_DIR");
const std::string kVersesEsEn =
    ::lexora::testing::PathFromEnvironment("LEXORA_NMT_VERSES_ES_EN_DIR");

// One line of the fixture's expected.txt: what the training code's greedy decoding gives.
struct Expected {
  std::vector<int32_t> source;
  std::vector<int32_t> ids;
  std::vector<float> log_probs;
};

std::vector<Expected> ReadExpected(const std::string& directory) {
  std::vector<Expected> out;
  std::ifstream in(directory + "/expected.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields = absl::StrSplit(line, '|');
    EXPECT_EQ(fields.size(), 3u) << line;
    Expected e;
    for (absl::string_view v : absl::StrSplit(fields[0], ' ', absl::SkipEmpty())) {
      e.source.push_back(std::stoi(std::string(v)));
    }
    for (absl::string_view v : absl::StrSplit(fields[1], ' ', absl::SkipEmpty())) {
      e.ids.push_back(std::stoi(std::string(v)));
    }
    for (absl::string_view v : absl::StrSplit(fields[2], ' ', absl::SkipEmpty())) {
      e.log_probs.push_back(std::stof(std::string(v)));
    }
    out.push_back(std::move(e));
  }
  return out;
}

// Greedy decoding unless told otherwise, as the training code's reference decodes.
translating::offline::translator::hybrid::HybridModelParams Params(
    const ModelDimensions& dims,
    const SearchSettings& search = {.beam_size = 1, .length_penalty = 0}) {
  quorrel::device::mt::embedded::TranslationModelSpec spec;
  EXPECT_TRUE(spec.ParseFromString(TranslationModelSpec("xx", "yy", dims, "fixture", search)));
  return spec.hybrid_model_params();
}

// The log-probability the step model gives each of `ids` after the ones before it, for the
// source `source` padded to `length`: one sentence, one row, the whole cache copied back
// after every step, so that no row of a beam and no in-place update is involved.
std::vector<float> ForcedScores(const Manifest& manifest, WeightType weights,
                                const std::vector<int32_t>& source, const std::vector<int32_t>& ids,
                                int length) {
  auto build = [](const std::string& bytes, std::unique_ptr<tflite::FlatBufferModel>* model,
                  std::unique_ptr<tflite::Interpreter>* interpreter) {
    *model = tflite::FlatBufferModel::BuildFromBuffer(bytes.data(), bytes.size());
    static tflite::ops::builtin::BuiltinOpResolver resolver;
    EXPECT_EQ(tflite::InterpreterBuilder(**model, resolver)(interpreter), kTfLiteOk);
  };
  const std::string encoder_bytes = EncoderModel(manifest, weights);
  const std::string step_bytes = DecodeStepModel(manifest, weights);
  std::unique_ptr<tflite::FlatBufferModel> encoder_model, step_model;
  std::unique_ptr<tflite::Interpreter> encoder_interpreter, step_interpreter;
  build(encoder_bytes, &encoder_model, &encoder_interpreter);
  build(step_bytes, &step_model, &step_interpreter);
  tflite::SignatureRunner* encode = encoder_interpreter->GetSignatureRunner("encode");
  tflite::SignatureRunner* step = step_interpreter->GetSignatureRunner("decode_step");
  EXPECT_EQ(encode->ResizeInputTensor("inputs", {1, length}), kTfLiteOk);
  EXPECT_EQ(encode->ResizeInputTensor("input_paddings", {1, length}), kTfLiteOk);
  EXPECT_EQ(encode->AllocateTensors(), kTfLiteOk);
  std::vector<float> paddings(length, 1.0f);
  for (int i = 0; i < length; ++i) {
    encode->input_tensor("inputs")->data.i32[i] = i < static_cast<int>(source.size()) ? source[i] : 0;
    if (i < static_cast<int>(source.size())) paddings[i] = 0.0f;
  }
  std::copy(paddings.begin(), paddings.end(), encode->input_tensor("input_paddings")->data.f);
  EXPECT_EQ(encode->Invoke(), kTfLiteOk);
  const int dh = manifest.dims.d_model / manifest.dims.heads;
  const int layers = manifest.dims.decoder_layers * manifest.dims.heads;
  const int steps = static_cast<int>(ids.size());
  for (int j = 0; j < layers; ++j) {
    for (const char* prefix : {"k_", "v_"}) {
      EXPECT_EQ(step->ResizeInputTensor(absl::StrCat(prefix, j).c_str(), {1, steps, dh}), kTfLiteOk);
      EXPECT_EQ(step->ResizeInputTensor(absl::StrCat("cross_", prefix, j).c_str(), {1, length, dh}),
                kTfLiteOk);
    }
  }
  EXPECT_EQ(step->ResizeInputTensor("inputs", {1}), kTfLiteOk);
  EXPECT_EQ(step->ResizeInputTensor("input_paddings", {1, length}), kTfLiteOk);
  EXPECT_EQ(step->AllocateTensors(), kTfLiteOk);
  auto copy = [](const TfLiteTensor* from, TfLiteTensor* to) {
    EXPECT_EQ(from->bytes, to->bytes);
    std::memcpy(to->data.raw, from->data.raw_const, to->bytes);
  };
  for (int j = 0; j < layers; ++j) {
    for (const char* prefix : {"k_", "v_"}) {
      const std::string cross = absl::StrCat("cross_", prefix, j);
      copy(encode->output_tensor(cross.c_str()), step->input_tensor(cross.c_str()));
      TfLiteTensor* cache = step->input_tensor(absl::StrCat(prefix, j).c_str());
      std::memset(cache->data.raw, 0, cache->bytes);
    }
  }
  std::copy(paddings.begin(), paddings.end(), step->input_tensor("input_paddings")->data.f);
  std::vector<float> scores;
  for (int t = 0; t < steps; ++t) {
    step->input_tensor("inputs")->data.i32[0] = t == 0 ? manifest.dims.bos_id : ids[t - 1];
    step->input_tensor("time_step")->data.i32[0] = t;
    EXPECT_EQ(step->Invoke(), kTfLiteOk);
    scores.push_back(step->output_tensor("log_probs")->data.f[ids[t]]);
    for (int j = 0; j < layers; ++j) {
      for (const char* prefix : {"k_", "v_"}) {
        const std::string name = absl::StrCat(prefix, j);
        copy(step->output_tensor(name.c_str()), step->input_tensor(name.c_str()));
      }
    }
  }
  return scores;
}

// The model file of a package.
ModelFileMap Files(const std::string& model) {
  ModelFileMap files;
  files[kModelFile] = InMemoryFileHandle::Create(model);
  return files;
}

struct ParityCase {
  std::string directory;
  WeightType weights;
  // Of the sum of a sentence's log-probabilities, per output id.
  float tolerance;
  // The padded length of a batch (the model's positions must cover twice as many steps).
  int length;
};

class ParityTest : public ::testing::TestWithParam<ParityCase> {};

// The smallest supported padded length that holds n ids.
int Bucket(size_t n) {
  int length = 16;
  while (static_cast<size_t>(length) < n) length *= 2;
  return length;
}

// The engine decodes the fixture's sentences, all in one padded batch and each alone, padded
// in turn to the case's length and to the smallest that holds it (so that each run's shapes
// differ from the one before), into the ids of the training code's greedy decoding with its
// log-probabilities.
TEST_P(ParityTest, EngineGivesTheTrainingCodesGreedyIds) {
  LX_ASSERT_OK_AND_ASSIGN(const Manifest manifest, ReadManifest(GetParam().directory));
  const std::vector<Expected> expected = ReadExpected(GetParam().directory);
  ASSERT_FALSE(expected.empty());
  LX_ASSERT_OK_AND_ASSIGN(
      auto model,
      Model::Create(Files(TransformerModel(manifest, GetParam().weights)), Params(manifest.dims)));
  for (const bool together : {true, false}) {
    for (size_t first = 0; first < expected.size(); first += together ? expected.size() : 1) {
      const size_t end = together ? expected.size() : first + 1;
      const int length = together || first % 2 == 1 ? GetParam().length
                                                     : Bucket(expected[first].source.size());
      Batch batch(length, together ? 8 : 1, /*reverse_ids=*/false, /*time_major=*/false);
      for (size_t i = first; i < end; ++i) {
        ASSERT_TRUE(batch.AddSequence(std::vector<std::string>(expected[i].source.size(), "w"),
                                      std::vector<int32_t>(expected[i].source)));
      }
      std::vector<std::vector<DecodedSequence>> out;
      LX_ASSERT_OK(model->Run(batch, &out));
      ASSERT_EQ(out.size(), end - first);
      for (size_t i = first; i < end; ++i) {
        const Expected& e = expected[i];
        ASSERT_FALSE(out[i - first].empty());
        const DecodedSequence& best = out[i - first][0];
        EXPECT_EQ(best.ids, e.ids) << "sentence " << i;
        float sum = 0;
        for (float v : e.log_probs) sum += v;
        EXPECT_NEAR(best.score, sum, GetParam().tolerance * e.ids.size()) << "sentence " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Weights, ParityTest,
    // int8 rounding of the matrices and the embedding rows moves a sentence's sum by at
    // most 0.0034 per id on the fixture.
    ::testing::Values(ParityCase{kFixture, WeightType::kFloat32, 1e-4f, 32},
                      ParityCase{kFixture, WeightType::kHybridInt8, 0.005f, 32},
                      // The verse models on eight dev verses.
                      ParityCase{kVersesEnEs, WeightType::kFloat32, 1e-4f, 128},
                      ParityCase{kVersesEsEn, WeightType::kFloat32, 1e-4f, 128},
                      // int8 keeps every greedy id of a trained model and moves a verse's
                      // sum by up to 0.0054 per id.
                      ParityCase{kVersesEsEn, WeightType::kHybridInt8, 0.01f, 128},
                      // The packages' models (12 M parameters) on eight of the corpus's dev
                      // sentences. In int8 their rounding tips the near ties of a model this
                      // size (a first word of two almost equal ones), so only their float
                      // form is held to the training code's ids; the small verse model above
                      // holds the int8 products to them.
                      ParityCase{::lexora::testing::PathFromEnvironment("LEXORA_NMT_EN_ES_DIR"),
                                 WeightType::kFloat32, 1e-4f, 128},
                      ParityCase{::lexora::testing::PathFromEnvironment("LEXORA_NMT_ES_EN_DIR"),
                                 WeightType::kFloat32, 1e-4f, 128},
                      ParityCase{::lexora::testing::PathFromEnvironment("LEXORA_NMT_EN_DE_DIR"),
                                 WeightType::kFloat32, 1e-4f, 128},
                      ParityCase{::lexora::testing::PathFromEnvironment("LEXORA_NMT_DE_EN_DIR"),
                                 WeightType::kFloat32, 1e-4f, 128}));

// A beam of four over the fixture's and the trained models' sentences, all in one batch and
// each alone: every hypothesis it returns scores what the step model gives its ids one at a
// time in a row of its own (so each row read the cache of the hypothesis it continued, and
// its sentence's source), the best is no worse than greedy decoding's, and a sentence's best
// does not depend on the others of its batch.
TEST(BeamSearchTest, HypothesesScoreWhatTheirIdsScore) {
  for (const std::string& directory : {kFixture, kVersesEnEs}) {
    SCOPED_TRACE(directory);
    LX_ASSERT_OK_AND_ASSIGN(const Manifest manifest, ReadManifest(directory));
    std::vector<Expected> expected = ReadExpected(directory);
    ASSERT_FALSE(expected.empty());
    if (expected.size() > 4) expected.resize(4);
    size_t longest = 0;
    for (const Expected& e : expected) longest = std::max(longest, e.source.size());
    const int length = Bucket(longest);
    LX_ASSERT_OK_AND_ASSIGN(
        auto model,
        Model::Create(Files(TransformerModel(manifest, WeightType::kFloat32)),
                      Params(manifest.dims, {.beam_size = 4, .length_penalty = 0})));
    auto run = [&](size_t first, size_t end) {
      Batch batch(length, end - first == 1 ? 1 : 4, /*reverse_ids=*/false, /*time_major=*/false);
      for (size_t i = first; i < end; ++i) {
        EXPECT_TRUE(batch.AddSequence(std::vector<std::string>(expected[i].source.size(), "w"),
                                      std::vector<int32_t>(expected[i].source)));
      }
      std::vector<std::vector<DecodedSequence>> out;
      EXPECT_TRUE(model->Run(batch, &out).ok());
      return out;
    };
    const std::vector<std::vector<DecodedSequence>> together = run(0, expected.size());
    ASSERT_EQ(together.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_FALSE(together[i].empty());
      EXPECT_LE(together[i].size(), 4u);
      float greedy = 0;
      for (float v : expected[i].log_probs) greedy += v;
      EXPECT_GE(together[i][0].score, greedy - 1e-3f * expected[i].ids.size());
      for (const DecodedSequence& hypothesis : together[i]) {
        const std::vector<float> forced = ForcedScores(manifest, WeightType::kFloat32,
                                                       expected[i].source, hypothesis.ids, length);
        float sum = 0;
        for (float v : forced) sum += v;
        EXPECT_NEAR(hypothesis.score, sum, 1e-4f * hypothesis.ids.size());
      }
      const std::vector<std::vector<DecodedSequence>> alone = run(i, i + 1);
      ASSERT_EQ(alone.size(), 1u);
      ASSERT_FALSE(alone[0].empty());
      EXPECT_EQ(alone[0][0].ids, together[i][0].ids);
    }
  }
}

TEST(SearchSettingsTest, ParsesPairsAndNamesTheFirstBadOne) {
  SearchSettings search;
  LX_ASSERT_OK(ParseSearchSettings(
      "beam=2,length_penalty=1,eos_margin=0.5,termination_margin=3,no_repeat_ngram=3", &search));
  EXPECT_EQ(search.beam_size, 2);
  EXPECT_EQ(search.no_repeat_ngram, 3);
  EXPECT_FLOAT_EQ(search.length_penalty, 1.0f);
  EXPECT_FLOAT_EQ(search.eos_margin, 0.5f);
  EXPECT_FLOAT_EQ(search.termination_margin, 3.0f);
  LX_ASSERT_OK(ParseSearchSettings("", &search));
  EXPECT_EQ(search.beam_size, 2);
  for (const char* bad : {"beam=0", "beam=2.5", "beam=65", "length_penalty=-1", "eos_margin=0",
                          "termination_margin=nan", "no_repeat_ngram=-1", "width=3", "beam"}) {
    EXPECT_THAT(ParseSearchSettings(absl::StrCat("beam=1,", bad), &search),
                StatusIs(absl::StatusCode::kInvalidArgument,
                         HasSubstr(absl::StrCat("search setting ", bad, ":"))));
  }
  // The settings reach the model's specification.
  quorrel::device::mt::embedded::TranslationModelSpec spec;
  ASSERT_TRUE(spec.ParseFromString(TranslationModelSpec("xx", "yy", ModelDimensions{}, "x",
                                                        {.beam_size = 3,
                                                         .length_penalty = 0.5f,
                                                         .eos_margin = 2.0f,
                                                         .termination_margin = 1.0f,
                                                         .no_repeat_ngram = 4})));
  const auto& beam = spec.hybrid_model_params().decoder_params().beam_search_params();
  EXPECT_EQ(beam.beam_size(), 3);
  EXPECT_FLOAT_EQ(beam.length_penalty_exponent(), 0.5f);
  EXPECT_FLOAT_EQ(beam.eos_margin(), 2.0f);
  EXPECT_FLOAT_EQ(beam.termination_margin(), 1.0f);
  EXPECT_FLOAT_EQ(beam.coverage_penalty_weight(), 0.0f);
  EXPECT_EQ(beam.no_repeat_ngram_size(), 4);
}

TEST(SearchSettingsTest, SpecificationListsItsFilesInKeyOrder) {
  // Packages built twice from the same inputs must be the same bytes.
  const std::string spec = TranslationModelSpec("xx", "yy", ModelDimensions{}, "x");
  ASSERT_NE(spec.find("decode_step"), std::string::npos);
  EXPECT_LT(spec.find("decode_step"), spec.find("encode"));
}

// The fixture's files, which a case may change before the manifest is parsed.
struct FixtureFiles {
  std::string manifest;
  std::map<std::string, std::string> arrays;

  FixtureFiles() {
    manifest = *lexora::file::GetContents(kFixture + "/manifest.txt");
    for (absl::string_view line : absl::StrSplit(manifest, '\n', absl::SkipEmpty())) {
      std::vector<std::string> parts = absl::StrSplit(line, ' ');
      if (parts[0] == "tensor") arrays[parts[4]] = *lexora::file::GetContents(kFixture + "/" + parts[4]);
    }
  }

  absl::StatusOr<Manifest> Parse() const {
    auto parsed = ParseManifest(manifest, [this](const std::string& name) -> absl::StatusOr<std::string> {
      auto it = arrays.find(name);
      if (it == arrays.end()) return absl::NotFoundError(name);
      return it->second;
    });
    if (!parsed.ok()) return parsed.status();
    if (absl::Status s = CheckManifest(*parsed); !s.ok()) return s;
    return parsed;
  }

  void ReplaceLine(const std::string& from, const std::string& to) {
    const size_t at = manifest.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    manifest.replace(at, from.size(), to);
  }
};

TEST(ManifestTest, RefusesAManifestAtOddsWithItsArraysNamingTheTensor) {
  LX_ASSERT_OK(FixtureFiles().Parse());
  struct Case {
    std::string label;
    std::function<void(FixtureFiles&)> change;
    absl::StatusCode code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"missing tensor",
       [](FixtureFiles& f) {
         f.ReplaceLine("tensor decoder.0.cross.k float16 16,16 decoder.0.cross.k.bin\n", "");
       },
       absl::StatusCode::kNotFound, "no tensor decoder.0.cross.k"},
      {"shape against the file's size",
       [](FixtureFiles& f) {
         f.ReplaceLine("encoder.0.ffn.w1 float16 32,16", "encoder.0.ffn.w1 float16 32,17");
       },
       absl::StatusCode::kInvalidArgument, "tensor encoder.0.ffn.w1: the manifest gives"},
      {"truncated file",
       [](FixtureFiles& f) { f.arrays["embedding.bin"].resize(100); },
       absl::StatusCode::kInvalidArgument, "embedding.bin holds 100 bytes"},
      {"shape against the dimensions",
       [](FixtureFiles& f) {
         f.ReplaceLine("encoder.0.ffn.w1 float16 32,16", "encoder.0.ffn.w1 float16 16,32");
       },
       absl::StatusCode::kInvalidArgument, "tensor encoder.0.ffn.w1 has the shape [16, 32]"},
      {"missing file",
       [](FixtureFiles& f) { f.arrays.erase("decoder.ln.beta.bin"); },
       absl::StatusCode::kNotFound, "tensor decoder.ln.beta: cannot read"},
      {"tensor of no layer",
       [](FixtureFiles& f) {
         f.ReplaceLine("d_model 16\n", "d_model 16\ntensor extra float16 1 extra.bin\n");
         f.arrays["extra.bin"] = std::string(2, '\0');
       },
       absl::StatusCode::kInvalidArgument, "tensor extra is not part of the model"},
      {"heads not dividing the width",
       [](FixtureFiles& f) { f.ReplaceLine("heads 2", "heads 3"); },
       absl::StatusCode::kInvalidArgument, "not a positive multiple of heads 3"},
      {"missing key",
       [](FixtureFiles& f) { f.ReplaceLine("eos_id 3\n", ""); },
       absl::StatusCode::kInvalidArgument, "no eos_id"},
  };
  for (const Case& c : cases) {
    FixtureFiles files;
    c.change(files);
    EXPECT_THAT(files.Parse(), StatusIs(c.code, HasSubstr(c.message))) << c.label;
  }
}

// A decode_step model of one head against an encoder of two: the package is refused when it
// loads, with the tensor at odds named.
TEST(TransformerGraphTest, EngineRefusesFilesThatDisagreeAtLoad) {
  LX_ASSERT_OK_AND_ASSIGN(const Manifest manifest, ReadManifest(kFixture));
  Manifest one_head = manifest;
  one_head.dims.heads = 1;
  auto params = Params(manifest.dims);
  (*params.mutable_model_files())["encode"] = kEncoderFile;
  (*params.mutable_model_files())["decode_step"] = kDecodeStepFile;
  ModelFileMap files;
  files[kEncoderFile] = InMemoryFileHandle::Create(EncoderModel(manifest, WeightType::kFloat32));
  files[kDecodeStepFile] =
      InMemoryFileHandle::Create(DecodeStepModel(one_head, WeightType::kFloat32));
  EXPECT_THAT(Model::Create(files, params),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("cross_k_1")));
}

// The package's one model file holds what both signatures share once: it is smaller than
// the two files apart by the embedding table (int8, one byte an entry) and the position
// table, and each interpreter built from it runs its own signature.
TEST(TransformerGraphTest, OneFileHoldsTheSharedTablesOnce) {
  LX_ASSERT_OK_AND_ASSIGN(const Manifest manifest, ReadManifest(kFixture));
  const ModelDimensions& d = manifest.dims;
  const size_t apart = EncoderModel(manifest, WeightType::kHybridInt8).size() +
                       DecodeStepModel(manifest, WeightType::kHybridInt8).size();
  const size_t together = TransformerModel(manifest, WeightType::kHybridInt8).size();
  const size_t shared = size_t{1} * d.vocabulary * d.d_model +
                        sizeof(float) * (d.vocabulary + size_t{1} * d.max_positions * d.d_model);
  EXPECT_LE(together + shared, apart);
  EXPECT_GE(together + shared + 16384, apart);
}

}  // namespace
}  // namespace lexora::nmt_graph
