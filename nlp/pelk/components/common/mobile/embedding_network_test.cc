/*
 * Checks an embedding-based scoring network from serialized model bytes to final scores, along
 * with the matrix decoding and feature set-up it relies on. Most tests start from one small
 * hand-computed model, MakeProto, sometimes altered, and pass it through ParamsFromBytes and then
 * EmbeddingNetwork::Create. Tests that extract features first copy the model's task specification
 * into a TaskContext, then call Setup, Init, Preprocess and ExtractFeatures in that order. Faults
 * are expected where they can first be seen: a matrix inconsistent in itself when the parameters
 * are made, matrices that disagree with each other in Create, and features that do not suit the
 * network in CheckFeatureSpaces.
 */
#include "nlp/pelk/components/common/mobile/embedding_network.h"

#include <climits>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "nlp/pelk/components/common/mobile/dense_kernels.h"
#include "nlp/pelk/components/common/mobile/embedding_feature_extractor.h"
#include "nlp/pelk/components/common/mobile/embedding_network.pb.h"
#include "nlp/pelk/components/common/mobile/embedding_network_params_from_proto.h"
#include "nlp/pelk/components/common/mobile/sentence_feature_function.h"
#include "nlp/pelk/components/common/mobile/test_features.h"

namespace nlp_pelk::mobile {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::ScopedLogCapture;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::ElementsAreArray;
using ::testing::FloatNear;
using ::testing::Pointwise;
using ::testing::HasSubstr;

// Builds the string byte by byte, so zero bytes are kept where a plain C string literal would end
// at the first one. Values above 127 are narrowed to char with their bit pattern intact.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

// Values are in row-major order. Clear() also drops any quantization fields, which turns a
// quantized embedding into a plain float one. The number of values is deliberately not compared
// with rows * cols, because the malformed-matrix cases need three values under a 3x2 shape.
void SetFloats(MatrixParams* matrix, int rows, int cols, const std::vector<float>& values) {
  matrix->Clear();
  matrix->set_rows(rows);
  matrix->set_cols(cols);
  for (float v : values) matrix->add_value(v);
}

// Gives a matrix whose value count agrees with its shape, so parameter decoding accepts it and
// only the comparison with other matrices can refuse it. The product is taken in int and must fit
// there.
void SetZeros(MatrixParams* matrix, int rows, int cols) {
  SetFloats(matrix, rows, cols, std::vector<float>(rows * cols, 0.0f));
}

// A semicolon separates embedding spaces, a blank separates the slots within one space, and a dot
// nests a feature in another. With max=2 the length feature has the three values 0, 1 and 2, which
// is why the matrix of space 0 needs three rows.
constexpr char kFeatures[] =
    "test-word-length(max=2) test-offset(1).test-word-length(max=2);test-first-byte";

// Two embedding spaces, worked out by hand:
//   space 0, UINT8, 3x2, two slots; per-row scales 1.0 (0x3F80), 0.5 (0x3F00), 2.0 (0x4000):
//     row 0 = (0, 1), row 1 = (1, -1), row 2 = (-2, 6)
//   space 1, UINT4, 3x2, one slot; scales 0.0625 (0x3D80), 0.0625, 1.0:
//     row 0 = 0x89 = (0.5, 1.5), row 1 = 0x76 = (-0.5, -1.5), row 2 = 0xF0 = (120, -120)
//   hidden 6x2 with bias (0.5, 0); softmax 2x2 with bias (0.25, 1).
EmbeddingNetworkProto MakeProto() {
  EmbeddingNetworkProto proto;
  MatrixParams* lengths = proto.add_embeddings();
  lengths->set_rows(3);
  lengths->set_cols(2);
  lengths->set_is_quantized(true);  // UINT8 without a quant_type
  // UINT8 weights are stored 128 too high: row 2 is (127 - 128, 131 - 128) * 2.0 = (-2, 6).
  lengths->set_quant_weights(Bytes({128, 129, 130, 126, 127, 131}));
  // Despite the field's name there is one scale per row. Each is the upper 16 bits of a float with
  // the low byte first, so 0x80, 0x3F reads as 0x3F80 and means 1.0.
  lengths->set_col_scales(Bytes({0x80, 0x3F, 0x00, 0x3F, 0x00, 0x40}));
  MatrixParams* bytes = proto.add_embeddings();
  bytes->set_rows(3);
  bytes->set_cols(2);
  bytes->set_quant_type(static_cast<int>(QuantizationType::UINT4));
  // Two columns share a byte, the first in the high half. The values listed above follow from (16
  // * half + 8 - 128) * scale: 8 gives 8 * 0.0625 = 0.5, and F gives 120 * 1.0.
  bytes->set_quant_weights(Bytes({0x89, 0x76, 0xF0}));
  bytes->set_col_scales(Bytes({0x80, 0x3D, 0x80, 0x3D, 0x80, 0x3F}));
  // The slot counts fix the width of the concatenated input: 2 slots * 2 columns + 1 slot * 2
  // columns = 6, which must be matched by the rows of the first hidden layer.
  proto.add_embedding_num_features(2);
  proto.add_embedding_num_features(1);
  // Each row holds the weights from one input to the two outputs, so rows 0-1 belong to the first
  // length slot, rows 2-3 to the second and rows 4-5 to the byte slot.
  SetFloats(proto.add_hidden(), 6, 2, {1, 0, 0, 1, 1, 1, 2, 0, 0, 2, 1, -1});
  SetFloats(proto.add_hidden_bias(), 2, 1, {0.5, 0});
  SetFloats(proto.mutable_softmax(), 2, 2, {3, 4, 0.5, -1});
  SetFloats(proto.mutable_softmax_bias(), 2, 1, {0.25, 1});
  TaskSpec* spec = proto.MutableExtension(EmbeddingNetworkProto::task_spec_in_embedding_network_proto);
  auto add = [spec](const char* name, const char* value) {
    TaskSpec::Parameter* parameter = spec->add_parameter();
    parameter->set_name(name);
    parameter->set_value(value);
  };
  add("test_features", kFeatures);
  add("test_embedding_names", "lengths;bytes");
  add("test_embedding_dims", "2;2");
  return proto;
}

// Parameters parsed from the bytes of `proto`, as a model arrives from a package.
absl::StatusOr<std::unique_ptr<EmbeddingNetworkParamsFromProto>> ParamsFromBytes(
    const EmbeddingNetworkProto& proto) {
  // The round trip through bytes makes the tests see what survives serialization, including the
  // task specification held in an extension. Create takes ownership of the parsed message.
  auto parsed = std::make_unique<EmbeddingNetworkProto>();
  if (!parsed->ParseFromString(proto.SerializeAsString())) {
    return absl::DataLossError("unparsable");
  }
  return EmbeddingNetworkParamsFromProto::Create(std::move(parsed));
}

using SentenceEmbeddings = EmbeddingFeatureInterface<SentenceExtractor, Sentence, int>;

// Every variant of the layers' inner loop adds the chosen rows, and only those, at widths
// around its blocks of 64 and 8 outputs.
TEST(DenseKernelsTest, VariantsAddTheChosenRows) {
  // The dispatched variant may be the same function as one of the others; running it again is
  // harmless and covers whatever this machine would select. The AVX2 pointer is null where that
  // variant is not available, so it must be tested before use.
  std::vector<dense_kernels::AddRowsFn> variants = {&dense_kernels::baseline::AddRows,
                                                    dense_kernels::AddRows()};
  if (dense_kernels::avx2::kAddRows != nullptr) variants.push_back(dense_kernels::avx2::kAddRows);
  // The widths sit just below, at and above each block size; 136 = 2 * 64 + 8 runs both block
  // sizes with nothing left over, and 256 is four large blocks.
  for (int cols : {1, 7, 8, 9, 63, 64, 65, 136, 256}) {
    SCOPED_TRACE(cols);
    const int rows = 5;
    std::vector<float> w(rows * cols);
    for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<float>(i % 13) - 6.0f;
    w[cols] = std::numeric_limits<float>::quiet_NaN();  // row 1 is never chosen
    // Multipliers are indexed by row number, not by position in the chosen list. Reading x[1] or
    // row 1 by mistake would bring in 100 or the NaN, and a NaN fails the comparison below.
    const std::vector<float> x = {0.5f, 100.0f, -2.0f, 0.0f, 3.0f};
    const std::vector<int> chosen = {0, 2, 4};
    std::vector<float> expected(cols);
    for (int c = 0; c < cols; ++c) {
      // The starting value 1 + c is part of the expected sum, so a variant that overwrites the
      // output instead of adding to it fails.
      expected[c] = 1.0f + c + 0.5f * w[c] - 2.0f * w[2 * cols + c] + 3.0f * w[4 * cols + c];
    }
    for (dense_kernels::AddRowsFn add_rows : variants) {
      std::vector<float> y(cols);
      for (int c = 0; c < cols; ++c) y[c] = 1.0f + c;
      add_rows(w.data(), cols, x.data(), chosen.data(), static_cast<int>(chosen.size()),
               y.data());
      EXPECT_THAT(y, Pointwise(FloatNear(1e-4f), expected));
      std::vector<float> unchanged(cols, 2.0f);
      // With a count of zero the output must stay as it was, even though the list pointer is valid
      // and holds entries.
      add_rows(w.data(), cols, x.data(), chosen.data(), 0, unchanged.data());
      EXPECT_THAT(unchanged, Pointwise(FloatNear(0.0f), std::vector<float>(cols, 2.0f)));
    }
  }
}

// Runs the whole path for each word of a sentence and compares plain, cached and memoised scores.
// For word 0 the hidden sums are (-1, 6.5); the negative one becomes 0, so the scores are 0.25 +
// 0.5 * 6.5 = 3.5 and 1 - 6.5 = -5.5.
TEST(EmbeddingNetworkTest, SpecificationToScoresEndToEnd) {
  LX_ASSERT_OK_AND_ASSIGN(auto params, ParamsFromBytes(MakeProto()));
  TaskContext context;
  // Set-up of the extractor reads its parameters from the context, so the model's own
  // specification has to be copied there first.
  ASSERT_TRUE(params->UpdateTaskContextParameters(&context));
  EXPECT_EQ(context.Get("test_embedding_dims", ""), "2;2");

  // The name is the prefix of the context parameters: "test" leads to test_features and
  // test_embedding_dims.
  SentenceEmbeddings embeddings("test");
  ASSERT_THAT(embeddings.Setup(&context), IsOk());
  ASSERT_THAT(embeddings.Init(&context), IsOk());
  EXPECT_THAT(embeddings.feature_extractor().embedding_names(), ElementsAre("lengths", "bytes"));
  EXPECT_THAT(embeddings.feature_extractor().embedding_dims(), ElementsAre(2, 2));

  // Create gets a raw pointer and the tests keep the parameters in the same scope. They are
  // declared first, so they are destroyed after the network.
  LX_ASSERT_OK_AND_ASSIGN(auto network, EmbeddingNetwork::Create(params.get()));
  ASSERT_THAT(network->CheckFeatureSpaces(embeddings.feature_extractor().FeatureTypesBySpace()),
              IsOk());
  EXPECT_EQ(network->concat_size(), 6);

  // "xyz" has three characters but shares row 2 with "ab", since max=2 caps the length. The first
  // bytes 'a' and 'x' select row 0 of the byte space, '1' row 1 and '-' row 2.
  const Sentence sentence = testing::MakeSentence({"ab", "1", "xyz", "-"});
  struct Case {
    int index;
    std::vector<float> concat;
    std::vector<float> scores;
  };
  const Case kCases[] = {
      // lengths 2 and 1, 'a': hidden (-1, 6.5); the negative unit feeds nothing onwards.
      {0, {-2, 6, 1, -1, 0.5, 1.5}, {3.5, -5.5}},
      // lengths 1 and 2, '1': hidden (10, -2.5).
      {1, {1, -1, -2, 6, -0.5, -1.5}, {30.25, 41}},
      // length 2, then a length 1 for '-'; 'x': hidden (-1, 6.5).
      {2, {-2, 6, 1, -1, 0.5, 1.5}, {3.5, -5.5}},
      // length 1, no right neighbour, '-' (0xF0 with scale 1.0): hidden (-118.5, 359).
      {3, {1, -1, 0, 0, 120, -120}, {179.75, -358}},
  };
  WorkspaceSet workspaces;
  // Must run before ExtractFeatures, which reads the same workspaces for every word of this
  // sentence.
  embeddings.Preprocess(&workspaces, &sentence);
  // The cache and the memos live across all words on purpose, so later words meet entries left by
  // earlier ones. Words 0 and 2 even have the same feature values.
  EmbeddingNetwork::FirstLayerCache cache;
  EmbeddingNetwork::ScoreMemo memo;
  EmbeddingNetwork::ScoreMemo tiny_memo(/*max_entries=*/1);  // cleared on every new tuple
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.index);
    std::vector<FeatureVector> features;
    embeddings.ExtractFeatures(workspaces, sentence, c.index, &features);
    std::vector<float> concat;
    network->ConcatEmbeddings(features, &concat);
    // Exact comparison works because all these values are small binary fractions, which floats
    // hold without rounding. The cached and memoised paths below are allowed a small tolerance
    // instead.
    EXPECT_THAT(concat, ElementsAreArray(c.concat));
    std::vector<float> scores;
    network->ComputeFinalScores(features, &scores);
    EXPECT_THAT(scores, ElementsAreArray(c.scores));
    // Through the first-layer cache, on a first and on a repeated sight of the values.
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<float> cached;
      network->ComputeFinalScores(features, &cache, &cached);
      EXPECT_THAT(cached, Pointwise(FloatNear(1e-4f), c.scores)) << "pass " << pass;
    }
    // Through the memo of whole tuples: a repeat gives its first sight's scores exactly.
    std::vector<float> first;
    network->ComputeFinalScores(features, &memo, &first);
    EXPECT_THAT(first, Pointwise(FloatNear(1e-4f), c.scores));
    // The large memo has just stored this tuple, so its turn is a repeat. The tiny memo comes
    // twice: once to compute and store the tuple, once to answer from its single entry.
    for (EmbeddingNetwork::ScoreMemo* m : {&memo, &tiny_memo, &tiny_memo}) {
      std::vector<float> again;
      network->ComputeFinalScores(features, m, &again);
      EXPECT_THAT(again, ElementsAreArray(first));
    }
    // Holds after every word, which shows that the limit is kept by dropping the old entry rather
    // than by refusing the new one or growing.
    EXPECT_EQ(tiny_memo.size(), 1u);
  }
}

TEST(EmbeddingNetworkTest, ExtraInputsFollowTheEmbeddings) {
  EmbeddingNetworkProto proto = MakeProto();
  // The seventh row, (1, 1), lies beyond the 6 embedding inputs. Create takes surplus rows of the
  // first layer as extra inputs, here 7 - 6 = 1, whereas too few rows are an error.
  SetFloats(proto.mutable_hidden(0), 7, 2, {1, 0, 0, 1, 1, 1, 2, 0, 0, 2, 1, -1, 1, 1});
  LX_ASSERT_OK_AND_ASSIGN(auto params, ParamsFromBytes(proto));
  LX_ASSERT_OK_AND_ASSIGN(auto network, EmbeddingNetwork::Create(params.get()));
  EXPECT_EQ(network->num_extra_inputs(), 1);

  TaskContext context;
  ASSERT_TRUE(params->UpdateTaskContextParameters(&context));
  SentenceEmbeddings embeddings("test");
  ASSERT_THAT(embeddings.Setup(&context), IsOk());
  ASSERT_THAT(embeddings.Init(&context), IsOk());
  const Sentence sentence = testing::MakeSentence({"ab", "1"});
  WorkspaceSet workspaces;
  embeddings.Preprocess(&workspaces, &sentence);
  std::vector<FeatureVector> features;
  embeddings.ExtractFeatures(workspaces, sentence, 0, &features);
  std::vector<float> scores;
  // Hidden (-1, 6.5) plus 2 x (1, 1) = (1, 8.5).
  network->ComputeFinalScores(features, {2.0f}, &scores);
  // Both hidden units are now positive: 0.25 + 3 * 1 + 0.5 * 8.5 = 7.5 and 1 + 4 * 1 - 8.5 = -3.5.
  EXPECT_THAT(scores, ElementsAre(7.5f, -3.5f));
}

// Covers embeddings stored as 16-bit values, which carry no scales. Space 1 stays UINT4, so one
// network mixes two element types.
TEST(EmbeddingNetworkTest, Float16EmbeddingsContribute) {
  EmbeddingNetworkProto proto = MakeProto();
  MatrixParams* lengths = proto.mutable_embeddings(0);
  // The old flag and scales are removed so that the matrix is described by its explicit type
  // alone.
  lengths->clear_is_quantized();
  lengths->clear_col_scales();
  lengths->set_quant_type(static_cast<int>(QuantizationType::FLOAT16));
  // 1.0, -2.0 | 0.5, 0 | 1.5, -4.0 as upper halves of floats, little-endian.
  lengths->set_quant_weights(
      Bytes({0x80, 0x3F, 0x00, 0xC0, 0x00, 0x3F, 0x00, 0x00, 0xC0, 0x3F, 0x80, 0xC0}));
  LX_ASSERT_OK_AND_ASSIGN(auto params, ParamsFromBytes(proto));
  LX_ASSERT_OK_AND_ASSIGN(auto network, EmbeddingNetwork::Create(params.get()));

  TaskContext context;
  ASSERT_TRUE(params->UpdateTaskContextParameters(&context));
  SentenceEmbeddings embeddings("test");
  ASSERT_THAT(embeddings.Setup(&context), IsOk());
  ASSERT_THAT(embeddings.Init(&context), IsOk());
  const Sentence sentence = testing::MakeSentence({"ab", "1"});
  WorkspaceSet workspaces;
  embeddings.Preprocess(&workspaces, &sentence);
  std::vector<FeatureVector> features;
  embeddings.ExtractFeatures(workspaces, sentence, 0, &features);
  std::vector<float> concat;
  network->ConcatEmbeddings(features, &concat);
  // "ab" selects row 2 of the new matrix, its right neighbour "1" selects row 1, and 'a' still
  // reads (0.5, 1.5) from the unchanged byte space.
  EXPECT_THAT(concat, ElementsAre(1.5f, -4.0f, 0.5f, 0.0f, 0.5f, 1.5f));
}

// Builds feature vectors by hand, with no extractor, to reach two things the specification does
// not use: a value carrying a weight, and two values in one slot.
TEST(EmbeddingNetworkTest, ContinuousValuesAreWeighted) {
  LX_ASSERT_OK_AND_ASSIGN(auto params, ParamsFromBytes(MakeProto()));
  LX_ASSERT_OK_AND_ASSIGN(auto network, EmbeddingNetwork::Create(params.get()));
  NumericFeatureType continuous("weighted-continuous", 3);
  NumericFeatureType plain("plain", 3);
  // The base picks the slot within the space. Base 1 puts these values in columns 2-3 of the
  // concatenation, after the slot of the continuous feature.
  plain.set_base(1);
  std::vector<FeatureVector> features(2);
  features[0].add(&continuous, MakeContinuousFeatureValue(2, 0.5f));  // 0.5 x (-2, 6)
  features[0].add(&plain, 0);                                         // (0, 1)
  features[0].add(&plain, 1);                                         // + (1, -1)
  std::vector<float> concat;
  network->ConcatEmbeddings(features, &concat);
  // Values in the same slot are summed: (0, 1) + (1, -1) = (1, 0). The last two entries stay zero
  // because space 1 was given no features.
  EXPECT_THAT(concat, ElementsAre(-1.0f, 3.0f, 1.0f, 0.0f, 0.0f, 0.0f));
}

// A slot whose first-layer weights are all zero, and a space whose rows are all zero,
// cannot change the scores: the memo keys leave them out, so that tuples differing only in
// them share one entry, with the scores the plain computation gives.
TEST(EmbeddingNetworkTest, SlotsThatCannotChangeTheScoresStayOutOfTheMemo) {
  EmbeddingNetworkProto proto = MakeProto();
  // Rows 2-3 are the weights of the second length slot and are all zero. Rows 4-5 are not, so the
  // byte slot can drop out only through its embedding rows.
  SetFloats(proto.mutable_hidden(0), 6, 2, {1, 0, 0, 1, 0, 0, 0, 0, 1, 1, 2, -1});
  // Zero scales turn every row of the byte space into zeros whatever its weights are.
  proto.mutable_embeddings(1)->set_col_scales(Bytes({0, 0, 0, 0, 0, 0}));
  LX_ASSERT_OK_AND_ASSIGN(auto params, ParamsFromBytes(proto));
  LX_ASSERT_OK_AND_ASSIGN(auto network, EmbeddingNetwork::Create(params.get()));
  // The arguments are the embedding space and the slot within it.
  EXPECT_TRUE(network->SlotMatters(0, 0));
  EXPECT_FALSE(network->SlotMatters(0, 1));
  EXPECT_FALSE(network->SlotMatters(1, 0));
  // Of the unchanged model every slot matters.
  LX_ASSERT_OK_AND_ASSIGN(auto full_params, ParamsFromBytes(MakeProto()));
  LX_ASSERT_OK_AND_ASSIGN(auto full, EmbeddingNetwork::Create(full_params.get()));
  EXPECT_TRUE(full->SlotMatters(0, 1));
  EXPECT_TRUE(full->SlotMatters(1, 0));

  NumericFeatureType first("first", 3);
  NumericFeatureType second("second", 3);
  second.set_base(1);
  NumericFeatureType byte("byte", 3);
  EmbeddingNetwork::ScoreMemo memo;
  // Only the two slots without influence vary, so the plain scores must stay the same in each
  // round.
  for (int other = 0; other < 3; ++other) {
    SCOPED_TRACE(other);
    std::vector<FeatureVector> features(2);
    features[0].add(&first, 2);
    features[0].add(&second, other);
    features[1].add(&byte, other);
    std::vector<float> plain;
    network->ComputeFinalScores(features, &plain);
    // Hidden (0.5, 0) - 2 x (1, 0) + 6 x (0, 1) = (-1.5, 6).
    EXPECT_THAT(plain, ElementsAre(3.25f, -5.0f));
    std::vector<float> memoised;
    network->ComputeFinalScores(features, &memo, &memoised);
    EXPECT_THAT(memoised, Pointwise(FloatNear(1e-4f), plain));
  }
  // Three different tuples were scored, yet one entry remains, because the key holds only the
  // value 2 of the first slot.
  EXPECT_EQ(memo.size(), 1u);
}

// A space of no columns adds nothing to the scores, however many rows a file claims for
// it: set-up answers at once instead of walking them. Feature slots over it, which nothing
// in the file bounds, are refused.
TEST(EmbeddingNetworkTest, ASpaceOfNoColumnsIsNotWalkedAndHoldsNoSlots) {
  EmbeddingNetworkProto proto = MakeProto();
  // INT_MAX rows of no columns need zero values, so the empty list agrees with the shape and
  // parameter decoding accepts it.
  SetFloats(proto.mutable_embeddings(1), INT_MAX, 0, {});
  proto.set_embedding_num_features(1, 0);
  // Space 1 no longer adds any width, so the first layer has 2 * 2 = 4 rows.
  SetFloats(proto.mutable_hidden(0), 4, 2, {1, 0, 0, 1, 1, 1, 2, 0});
  LX_ASSERT_OK_AND_ASSIGN(auto params, ParamsFromBytes(proto));
  LX_ASSERT_OK_AND_ASSIGN(auto network, EmbeddingNetwork::Create(params.get()));
  EXPECT_TRUE(network->SlotMatters(0, 0));

  // The parameters are still made successfully here; it is Create that has to refuse the slot
  // count. The product with zero columns is 0, so a check of the input width alone would not
  // notice it.
  proto.set_embedding_num_features(1, INT_MAX);
  LX_ASSERT_OK_AND_ASSIGN(auto slots, ParamsFromBytes(proto));
  EXPECT_THAT(EmbeddingNetwork::Create(slots.get()),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       HasSubstr("Embedding space #1 has 2147483647 features over a "
                                 "2147483647x0 matrix")));
}

// An explicit quant_type wins over the older is_quantized flag, even when it is 0; the flag alone
// means UINT8, which is 1. An unknown number such as 9 is returned unchanged, so rejecting it is
// left to the decoding step.
TEST(EmbeddingNetworkParamsTest, QuantizationTypeOfAMatrix) {
  MatrixParams matrix;
  EXPECT_EQ(GetQuantizationType(matrix), 0);
  matrix.set_is_quantized(true);
  EXPECT_EQ(GetQuantizationType(matrix), 1);
  matrix.set_quant_type(0);
  EXPECT_EQ(GetQuantizationType(matrix), 0);
  matrix.set_quant_type(9);
  EXPECT_EQ(GetQuantizationType(matrix), 9);

  // Type names are matched case-sensitively, so "uint8" is refused although UINT8 is a known type.
  EXPECT_THAT(ParseQuantizationType("UINT4"), ::lexora::testing::IsOkAndHolds(QuantizationType::UINT4));
  EXPECT_THAT(ParseQuantizationType("uint8"),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       HasSubstr("Unsupported quantization type: uint8")));
}

TEST(EmbeddingNetworkParamsTest, LittleEndianVectorsOfTheWrongSizeHoldZeros) {
  // The count n is in elements, not bytes: two uint16_t need four bytes, and 0x01, 0x02 gives
  // 0x0201. Too few and too many bytes are both errors.
  const struct {
    std::string bytes;
    int64_t n;
    std::vector<uint16_t> values;
    const char* error;  // empty when the bytes fit
  } cases[] = {
      {std::string("\x01\x02\xFF\x00", 4), 2, {0x0201, 0x00FF}, ""},
      {"", 0, {}, ""},
      {"\x01\x02\x03", 2, {0, 0},
       "Wrong number of bytes: actual 3 vs expected 2 elements of sizeof(element) = 2 bytes "
       "each ; will fill vector with zeros"},
      {"\x01\x02\x03\x04\x05\x06", 1, {0},
       "Wrong number of bytes: actual 6 vs expected 1 elements of sizeof(element) = 2 bytes "
       "each ; will fill vector with zeros"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    // Old contents of another length show that the vector is resized to n and overwritten, on
    // failure as well as on success.
    std::vector<uint16_t> out = {7, 7, 7};
    ScopedLogCapture log;
    const absl::Status status = FillVectorFromDataBytesInLittleEndian(c.bytes, c.n, &out);
    EXPECT_EQ(out, c.values);
    if (*c.error == '\0') {
      EXPECT_THAT(status, IsOk());
      EXPECT_TRUE(log.lines().empty());
      continue;
    }
    EXPECT_THAT(status, StatusIs(absl::StatusCode::kInvalidArgument, c.error));
    // A failure is reported twice, through the returned status and through exactly one error line
    // in the log.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].severity, ::lexora::LogSeverity::kError);
    EXPECT_THAT(log.lines()[0].message, EndsWith(c.error));
  }
  std::vector<uint8_t> bytes;
  // Nothing is decoded partially: the single byte 5 that did arrive is discarded, and all three
  // elements are zero.
  EXPECT_FALSE(FillVectorFromDataBytesInLittleEndian(std::string("\x05", 1), 3, &bytes).ok());
  EXPECT_EQ(bytes, std::vector<uint8_t>(3, 0));
}

// Each case spoils one matrix so that it contradicts itself. The constructor has to end in an
// invalid object and Create in a status, both giving the same cause.
TEST(EmbeddingNetworkParamsTest, MalformedMatricesMakeInvalidParameters) {
  struct Case {
    const char* what;
    std::function<void(EmbeddingNetworkProto*)> corrupt;
    const char* message;
  };
  const Case kCases[] = {
      {"odd UINT4 columns",
       [](EmbeddingNetworkProto* p) {
         // Two UINT4 columns share a byte, so a row of three would not end on a byte boundary.
         p->mutable_embeddings(1)->set_cols(3);
       },
       "UINT4 quantization with odd #cols"},
      {"one weight byte short",
       [](EmbeddingNetworkProto* p) {
         p->mutable_embeddings(0)->set_quant_weights(Bytes({128, 129, 130, 126, 127}));
       },
       "Problem decoding quant_weights for embeddings #0: Wrong number of bytes: actual 5 vs "
       "expected 6 elements of sizeof(element) = 1 bytes each"},
      {"one scale byte short",
       [](EmbeddingNetworkProto* p) {
         // Three rows need three 2-byte scales, that is 6 bytes, and 5 are given.
         p->mutable_embeddings(1)->set_col_scales(Bytes({0x80, 0x3F, 0x80, 0x3F, 0x80}));
       },
       "Problem decoding col_scales for embeddings #1: Wrong number of bytes: actual 5 vs "
       "expected 3 elements of sizeof(element) = 2 bytes each"},
      {"a huge declared shape over a few bytes",
       [](EmbeddingNetworkProto* p) {
         // 2^30 rows * 16 columns = 17179869184 elements, which does not fit in 32 bits. The
         // message matches only if the count is computed in 64 bits.
         p->mutable_embeddings(0)->set_rows(1 << 30);
         p->mutable_embeddings(0)->set_cols(16);
       },
       "Wrong number of bytes: actual 6 vs expected 17179869184 elements"},
      {"unknown element type",
       [](EmbeddingNetworkProto* p) { p->mutable_embeddings(0)->set_quant_type(7); },
       "Unsupported quantization type: 7"},
      {"unquantised embedding of the wrong size",
       [](EmbeddingNetworkProto* p) { SetFloats(p->mutable_embeddings(0), 3, 2, {1, 2, 3}); },
       "has 3 values for its shape 3x2"},
      {"negative shape",
       [](EmbeddingNetworkProto* p) { p->mutable_embeddings(0)->set_rows(-1); },
       "Negative shape -1x2"},
      {"quantised hidden layer",
       [](EmbeddingNetworkProto* p) { p->mutable_hidden(0)->set_is_quantized(true); },
       "Unsupported quantization type: 1 (hidden #0)"},
      {"hidden layer of the wrong size",
       [](EmbeddingNetworkProto* p) { p->mutable_hidden(0)->set_rows(5); },
       "hidden #0 has 12 values for its shape 5x2"},
      {"softmax bias of the wrong size",
       [](EmbeddingNetworkProto* p) { p->mutable_softmax_bias()->add_value(1); },
       "softmax_bias has 3 values"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EmbeddingNetworkProto proto = MakeProto();
    c.corrupt(&proto);
    ScopedLogCapture log;
    // Calls the constructor directly, since Create would return only a status and no object on
    // which to test is_valid().
    auto params = std::make_unique<EmbeddingNetworkParamsFromProto>(
        std::make_unique<EmbeddingNetworkProto>(proto));
    EXPECT_FALSE(params->is_valid());
    // The refusal is logged once, with its cause.
    int logged = 0;
    for (const auto& line : log.lines()) {
      logged += line.severity == ::lexora::LogSeverity::kError &&
                line.message.find(c.message) != std::string::npos;
    }
    EXPECT_EQ(logged, 1);
    // Runs after the log lines have been counted, because making the parameters a second time may
    // log the refusal again.
    EXPECT_THAT(ParamsFromBytes(proto),
                StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr(c.message)));
  }
}

// Parameters without a task specification are still valid. Only copying it into a context fails,
// with false as the result and two log messages, in this order.
TEST(EmbeddingNetworkParamsTest, TaskSpecIsOptional) {
  EmbeddingNetworkProto proto = MakeProto();
  proto.ClearExtension(EmbeddingNetworkProto::task_spec_in_embedding_network_proto);
  LX_ASSERT_OK_AND_ASSIGN(auto params, ParamsFromBytes(proto));
  ScopedLogCapture capture;
  TaskContext context;
  EXPECT_FALSE(params->UpdateTaskContextParameters(&context));
  EXPECT_THAT(capture.messages(),
              ElementsAre(HasSubstr(": Unable to get TaskSpec from EmbeddingNetworkProto"),
                          HasSubstr(": Unable to get TaskSpec")));
}

// Every matrix here agrees with its own shape, so the parameters are accepted and the fault
// appears only when Create compares the matrices with each other. A 1x2 bias is refused although
// it has the right number of values, because a bias must be a single column.
TEST(EmbeddingNetworkTest, ShapesThatDisagreeAreRefusedAtSetUp) {
  struct Case {
    const char* what;
    std::function<void(EmbeddingNetworkProto*)> change;
    const char* message;
  };
  const Case kCases[] = {
      {"a space without a matrix", [](EmbeddingNetworkProto* p) { p->add_embedding_num_features(1); },
       "The network has 2 embedding matrices for 3 embedding spaces"},
      {"first layer narrower than the embeddings",
       [](EmbeddingNetworkProto* p) { SetZeros(p->mutable_hidden(0), 5, 2); },
       "Hidden layer #0 has 5 rows for an input of size 6"},
      {"bias of another size",
       [](EmbeddingNetworkProto* p) { SetZeros(p->mutable_hidden_bias(0), 3, 1); },
       "The bias of Hidden layer #0 has the shape 3x1 for 2 outputs"},
      {"bias with two columns",
       [](EmbeddingNetworkProto* p) { SetZeros(p->mutable_softmax_bias(), 1, 2); },
       "The bias of The softmax layer has the shape 1x2"},
      {"a layer without its bias", [](EmbeddingNetworkProto* p) { p->clear_hidden_bias(); },
       "The network has 1 hidden layers and 0 biases"},
      {"layers that do not chain",
       [](EmbeddingNetworkProto* p) { SetZeros(p->mutable_softmax(), 3, 2); },
       "The softmax layer has 3 rows for an input of size 2"},
      {"no final layer", [](EmbeddingNetworkProto* p) { p->clear_softmax(); }, "No softmax layer."},
      {"no final bias", [](EmbeddingNetworkProto* p) { p->clear_softmax_bias(); },
       "The softmax layer has no bias"},
      {"a negative feature count",
       [](EmbeddingNetworkProto* p) { p->set_embedding_num_features(1, -1); },
       "Embedding space #1 has -1 features"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    EmbeddingNetworkProto proto = MakeProto();
    c.change(&proto);
    // Success is asserted here, so the status below can come only from Create.
    LX_ASSERT_OK_AND_ASSIGN(auto params, ParamsFromBytes(proto));
    EXPECT_THAT(EmbeddingNetwork::Create(params.get()),
                StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr(c.message)));
  }
}

// One network is compared with several feature specifications. Spaces must be equal in number, a
// space may use fewer slots than the network has but not more, and no feature may have more values
// than the matrix has rows: max=3 gives the four values 0 to 3 against three rows.
TEST(EmbeddingNetworkTest, FeaturesMustFitTheirSpaces) {
  LX_ASSERT_OK_AND_ASSIGN(auto params, ParamsFromBytes(MakeProto()));
  LX_ASSERT_OK_AND_ASSIGN(auto network, EmbeddingNetwork::Create(params.get()));
  struct Case {
    const char* features;
    const char* message;  // null: fits
  };
  const Case kCases[] = {
      {kFeatures, nullptr},
      {"test-word-length(max=2);test-first-byte", nullptr},  // fewer slots than the space has
      {"test-word-length(max=3);test-first-byte",
       "Feature test-word-length(max=\"3\") has 4 values, embedding space #0 only 3 rows"},
      {"test-word-length(max=2) test-word-length(max=1) test-word-length(max=0);test-first-byte",
       "Embedding space #0 has 3 features, the network 2"},
      {"test-word-length(max=2)", "The features have 1 embedding spaces, the network 2"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.features);
    TaskContext context;
    // The specification is set directly instead of coming from the model, and set-up succeeds
    // without names or dimensions.
    context.SetParameter("test_features", c.features);
    SentenceEmbeddings embeddings("test");
    ASSERT_THAT(embeddings.Setup(&context), IsOk());
    ASSERT_THAT(embeddings.Init(&context), IsOk());
    const absl::Status status =
        network->CheckFeatureSpaces(embeddings.feature_extractor().FeatureTypesBySpace());
    if (c.message == nullptr) {
      EXPECT_THAT(status, IsOk());
    } else {
      EXPECT_THAT(status, StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr(c.message)));
    }
  }
}

// A faulty specification has to come back from Setup as an invalid-argument status rather than end
// the process. The cases are a dimension that is not a number, an unclosed parenthesis, and an
// offset with no nested feature to apply; the last two also name the embedding space.
TEST(EmbeddingFeatureExtractorTest, SetUpFaultsAreStatuses) {
  struct Case {
    const char* features;
    const char* dims;
    const char* message;
  };
  const Case kCases[] = {
      {kFeatures, "2;x", "Unable to parse x"},
      {"test-word-length;test-word-length(", "2;2",
       "Embedding space #1 of test: Error parsing the FEL spec test-word-length("},
      {"test-offset", "2", "Embedding space #0 of test: Unable to set up feature test-offset"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.features);
    ScopedLogCapture capture;
    TaskContext context;
    context.SetParameter("test_features", c.features);
    context.SetParameter("test_embedding_dims", c.dims);
    SentenceEmbeddings embeddings("test");
    EXPECT_THAT(embeddings.Setup(&context),
                StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr(c.message)));
  }
}

// Skipping CheckFeatureSpaces lets an identifier reach the matrix lookup out of range. That counts
// as a programming error, so the process exits with code 1 instead of returning a status.
TEST(EmbeddingNetworkDeathTest, IdentifierOutsideTheMatrixIsABug) {
  LX_ASSERT_OK_AND_ASSIGN(auto params, ParamsFromBytes(MakeProto()));
  LX_ASSERT_OK_AND_ASSIGN(auto network, EmbeddingNetwork::Create(params.get()));
  // The type allows five values while the matrix has three rows, so 3 is legal for the feature but
  // is the first identifier past the last row, 2.
  NumericFeatureType type("too-wide", 5);
  std::vector<FeatureVector> features(2);
  features[1].add(&type, 3);
  std::vector<float> scores;
  EXPECT_EXIT(network->ComputeFinalScores(features, &scores), ::testing::ExitedWithCode(1),
              "check failed: \"\\(feature_id\\) < \\(matrix.rows\\)\"");
}

}  // namespace
}  // namespace nlp_pelk::mobile
