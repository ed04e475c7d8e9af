/*
 * Pins the wire bytes and presence rules of the parameter messages, the normalisation done by
 * ProcessInferenceParams, and the refusals of the two delegate hooks. Expected bytes are spelled
 * out as protobuf tags, field number times 8 plus wire type, so renumbering a field covered here
 * breaks a test. The normalisation cases share one table and each starts from a fresh message.
 */
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "translating/offline/translator/hybrid/delegates.h"
#include "translating/offline/translator/hybrid/hybrid_model_params.pb.h"
#include "translating/offline/translator/hybrid/inference_params.h"

namespace translating::offline::translator::hybrid {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;

// Takes ints so that values above 0x7F, such as 0xF8, can stand in a braced list without a
// narrowing error where char is signed.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

TEST(HybridModelParamsTest, Defaults) {
  InferenceParams params;
  EXPECT_EQ(params.num_threads(), 1);
  EXPECT_EQ(params.batch_size(), 1);
  EXPECT_EQ(params.sequence_length(), 0);
  EXPECT_TRUE(params.dynamic_shapes());
  // The getter above gives the default, true, while presence is still false: the value alone does
  // not tell unset from set.
  EXPECT_FALSE(params.has_dynamic_shapes());
  EXPECT_EQ(params.delegate_case(), InferenceParams::DELEGATE_NOT_SET);
  EXPECT_EQ(params.SerializeAsString(), "");

  // A present field is written even when it holds its default.
  params.set_num_threads(1);
  params.set_dynamic_shapes(true);
  // 0x08 is field 1 as a varint (1 * 8 + 0) and 0x28 is field 5 (5 * 8 + 0).
  EXPECT_EQ(params.SerializeAsString(), Bytes({0x08, 0x01, 0x28, 0x01}));
}

TEST(HybridModelParamsTest, RepeatedScalarsArePacked) {
  InferenceParams params;
  params.add_supported_batch_sizes(1);
  params.add_supported_batch_sizes(4);
  params.add_supported_sequence_lengths(300);
  // 0x3A is field 7 with wire type 2, followed by the length 2 and the values 1 and 4. 300 is 2 *
  // 128 + 44, so its varint is 0xAC (44 plus the continuation bit) and then 0x02.
  EXPECT_EQ(params.SerializeAsString(), Bytes({0x3A, 0x02, 0x01, 0x04, 0x42, 0x02, 0xAC, 0x02}));

  // The unpacked form is accepted as well.
  InferenceParams parsed;
  // 0x38 is field 7 with wire type 0, one tag per element; the wire order 8, 2 is kept.
  ASSERT_TRUE(parsed.ParseFromString(Bytes({0x38, 0x08, 0x38, 0x02})));
  EXPECT_THAT(parsed.supported_batch_sizes(), ElementsAre(8, 2));
}

TEST(HybridModelParamsTest, FieldsInNumberOrderWithMap) {
  HybridModelParams params;
  params.set_transformer_model(true);
  (*params.mutable_model_files())["encode"] = "m.tflite";
  params.mutable_target_spm_params()->set_model_file("t");
  // The fields were set in the order 9, 5, 7 but are written as 5, 7, 9. Length 0x12 is 18: 8
  // bytes for the key part and 10 for the value part. A single map entry keeps the bytes
  // predictable, as protobuf promises no order among several.
  EXPECT_EQ(params.SerializeAsString(),
            Bytes({0x2A, 0x12, 0x0A, 0x06, 'e', 'n', 'c', 'o', 'd', 'e',
                   0x12, 0x08, 'm',  '.',  't', 'f', 'l', 'i', 't', 'e',  // 5 model_files
                   0x3A, 0x03, 0x0A, 0x01, 't',                           // 7 target_spm_params
                   0x48, 0x01}));                                         // 9 transformer_model
}

TEST(HybridModelParamsTest, OneofMembersReplaceEachOther) {
  HybridModelParams params;
  params.mutable_target_wpm_params()->set_vocab_file("v");
  // Taking the mutable pointer is enough to select this member and drop the other, even with no
  // field set in it.
  params.mutable_target_spm_params();
  EXPECT_EQ(params.target_tokenizer_params_case(), HybridModelParams::kTargetSpmParams);
  EXPECT_FALSE(params.has_target_wpm_params());

  // The later member on the wire wins.
  HybridModelParams parsed;
  ASSERT_TRUE(parsed.ParseFromString(Bytes({0x0A, 0x03, 0x12, 0x01, 'v',      // source wpm
                                            0x32, 0x03, 0x0A, 0x01, 's'})));  // source spm
  EXPECT_EQ(parsed.source_tokenizer_params_case(), HybridModelParams::kSourceSpmParams);
  EXPECT_EQ(parsed.source_spm_params().model_file(), "s");

  DecoderParams decoder;
  decoder.set_max_decode_length_ratio(2);
  decoder.set_max_decode_length(100);
  EXPECT_EQ(decoder.target_seq_len_param_case(), DecoderParams::kMaxDecodeLength);
  EXPECT_FALSE(decoder.has_max_decode_length_ratio());
  // 0x18 is field 3 as a varint and 0x64 is 100; the replaced ratio leaves no bytes behind.
  EXPECT_EQ(decoder.SerializeAsString(), Bytes({0x18, 0x64}));

  // Merging a message that holds the other member replaces the target's member.
  DecoderParams ratio;
  ratio.set_max_decode_length_ratio(3);
  decoder.MergeFrom(ratio);
  EXPECT_EQ(decoder.target_seq_len_param_case(), DecoderParams::kMaxDecodeLengthRatio);
  EXPECT_EQ(decoder.max_decode_length_ratio(), 3);
}

TEST(HybridModelParamsTest, UnknownFieldsSurviveAfterKnownOnes) {
  // The tag 0xF8 0x01 decodes to 120 + 128 = 248, which is 31 * 8 with wire type 0.
  const std::string wire = Bytes({0xF8, 0x01, 0x05, 0x40, 0x01});  // field 31, then field 8
  HybridModelParams params;
  ASSERT_TRUE(params.ParseFromString(wire));
  EXPECT_TRUE(params.single_graph_model());
  EXPECT_EQ(params.SerializeAsString(), Bytes({0x40, 0x01, 0xF8, 0x01, 0x05}));
}

struct ProcessCase {
  const char* name;
  bool dynamic_shapes;
  std::vector<int> batch_sizes;
  std::vector<int> sequence_lengths;
  std::vector<int> want_batch_sizes;
  std::vector<int> want_sequence_lengths;
};

TEST(ProcessInferenceParamsTest, Table) {
  // The 1 and 0 wanted in the first case are the defaults of batch_size and sequence_length.
  const ProcessCase cases[] = {
      {"fixed shape, defaults", false, {}, {}, {1}, {0}},
      {"dynamic, empty lists stay empty", true, {}, {}, {}, {}},
      {"lists are sorted, duplicates stay", true, {8, 1, 4, 4}, {32, 16}, {1, 4, 4, 8}, {16, 32}},
      {"fixed shape with one list given appends nothing", false, {2}, {}, {2}, {}},
  };
  for (const ProcessCase& c : cases) {
    SCOPED_TRACE(c.name);
    InferenceParams params;
    params.set_dynamic_shapes(c.dynamic_shapes);
    // Starting from an explicit false shows that the call overwrites a caller's setting, not just
    // an unset field.
    params.set_release_dynamic_tensors(false);
    for (int v : c.batch_sizes) params.add_supported_batch_sizes(v);
    for (int v : c.sequence_lengths) params.add_supported_sequence_lengths(v);
    ProcessInferenceParams(&params);
    EXPECT_EQ(std::vector<int>(params.supported_batch_sizes().begin(),
                               params.supported_batch_sizes().end()),
              c.want_batch_sizes);
    EXPECT_EQ(std::vector<int>(params.supported_sequence_lengths().begin(),
                               params.supported_sequence_lengths().end()),
              c.want_sequence_lengths);
    EXPECT_TRUE(params.has_release_dynamic_tensors());
    EXPECT_TRUE(params.release_dynamic_tensors());
  }
}

TEST(DelegatesTest, BothHooksAreUnavailable) {
  EXPECT_THAT(DelegateToFennic(nullptr, FennicParams()),
              StatusIs(absl::StatusCode::kUnavailable, "Binary built without Fennic delegate."));
  EXPECT_THAT(DelegateToCoreML(nullptr, CoreMLParams()),
              StatusIs(absl::StatusCode::kUnavailable, "Binary built without CoreML delegate"));
}

}  // namespace
}  // namespace translating::offline::translator::hybrid
