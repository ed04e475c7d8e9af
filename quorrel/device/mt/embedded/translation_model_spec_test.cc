/*
 * Checks the wire format and accessor behaviour of the translation model spec messages against
 * hand-written bytes. The tests serialize a message and compare it byte for byte, or parse raw
 * bytes and look at which fields were set, defaulted or kept as unknown. A tag byte is the field
 * number shifted left by three plus the wire type, so the expected strings can be worked out by
 * hand. The tests share no state beyond the Bytes helper.
 */
#include <string>

#include "absl/strings/str_format.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/mt/embedded/translation_model_spec.pb.h"

namespace quorrel::device::mt::embedded {
namespace {

using ::quorrel::device::ops::BeamSearchParams;
using ::quorrel::device::ops::WpmProcessorParams;
using ::testing::ElementsAre;

// Taking ints lets values above 0x7F be written without a cast at each use. Appending one char at
// a time also keeps zero bytes, which a string built from a C literal would end at.
std::string Bytes(std::initializer_list<int> bytes) {
  std::string out;
  for (int b : bytes) out.push_back(static_cast<char>(b));
  return out;
}

TEST(TranslationModelSpecTest, MetadataNameOnly) {
  TranslationModelSpec spec;
  spec.mutable_metadata()->set_name("x");
  // 0x3A is field 7, length-delimited (7 * 8 + 2 = 58), holding 3 bytes; inside it 0x1A is field 3
  // with the one byte 'x'.
  EXPECT_EQ(spec.SerializeAsString(), Bytes({0x3A, 0x03, 0x1A, 0x01, 0x78}));
}

TEST(TranslationModelSpecTest, FieldsInNumberOrder) {
  TranslationModelSpec spec;
  // The fields are set in descending order, so ascending output can't come from call order.
  // Touching the metadata without setting anything in it is enough to mark it present, hence the
  // trailing 0x3A 0x00.
  spec.mutable_metadata();
  spec.mutable_hybrid_model_params()->set_transformer_model(true);
  spec.add_pipeline_refs()->set_name("p");
  spec.add_target_languages("de");
  spec.add_source_languages("en");
  EXPECT_EQ(spec.SerializeAsString(), Bytes({0x0A, 0x02, 'e', 'n',         // 1
                                             0x12, 0x02, 'd', 'e',         // 2
                                             0x2A, 0x03, 0x0A, 0x01, 'p',  // 5
                                             0x32, 0x02, 0x48, 0x01,       // 6
                                             0x3A, 0x00}));                // 7
}

TEST(TranslationModelSpecTest, LaterOneofMemberWins) {
  const std::string wire = Bytes({0x22, 0x02, 0x28, 0x10,  // model_params {max_sequence_length: 16}
                                  0x32, 0x02, 0x48, 0x01});  // hybrid_model_params
  TranslationModelSpec spec;
  ASSERT_TRUE(spec.ParseFromString(wire));
  EXPECT_EQ(spec.model_oneof_case(), TranslationModelSpec::kHybridModelParams);
  EXPECT_FALSE(spec.has_model_params());
  EXPECT_TRUE(spec.hybrid_model_params().transformer_model());
  // Reading the inactive member gives the default instance, so the 16 from the wire is gone.
  EXPECT_EQ(spec.model_params().max_sequence_length(), 0);

  // set_allocated_ clears the other member; null leaves the oneof empty.
  spec.set_allocated_model_params(new TranslationModelParams());
  EXPECT_EQ(spec.model_oneof_case(), TranslationModelSpec::kModelParams);
  spec.set_allocated_hybrid_model_params(nullptr);
  EXPECT_EQ(spec.model_oneof_case(), TranslationModelSpec::MODEL_ONEOF_NOT_SET);
}

// The value 3 for field 1 names no model type, so the field reads as unset. Its bytes survive but
// move behind the known fields, which is why name comes first when written back.
TEST(TranslationModelSpecTest, OutOfRangeEnumIsKeptAsUnknownField) {
  Metadata metadata;
  ASSERT_TRUE(metadata.ParseFromString(Bytes({0x08, 0x03, 0x1A, 0x01, 'n'})));
  EXPECT_FALSE(metadata.has_model_type());
  EXPECT_EQ(metadata.model_type(), Metadata::MODEL_TYPE_UNSPECIFIED);
  EXPECT_EQ(metadata.name(), "n");
  EXPECT_EQ(metadata.SerializeAsString(), Bytes({0x1A, 0x01, 'n', 0x08, 0x03}));
}

TEST(TranslationModelSpecTest, Defaults) {
  TranslationModelParams params;
  EXPECT_EQ(params.max_batch_size(), 1);
  EXPECT_EQ(params.max_sequence_length(), 0);
  params.set_max_batch_size(7);
  // Clear goes back to the declared default of 1, not to zero.
  params.Clear();
  EXPECT_EQ(params.max_batch_size(), 1);

  BeamSearchParams beam;
  // Only field 2 is on the wire, so the other fields must report their declared defaults.
  ASSERT_TRUE(beam.ParseFromString(Bytes({0x10, 0x04})));
  EXPECT_FLOAT_EQ(beam.coverage_penalty_weight(), 0.2f);
  EXPECT_FLOAT_EQ(beam.length_penalty_exponent(), 0.2f);
  EXPECT_EQ(beam.eos_margin(), 0.0f);
}

// A negative int32 is sign-extended to 64 bits before varint encoding. At 7 bits per byte that
// takes nine full bytes and a tenth for the last bit, after the tag 0x28.
TEST(TranslationModelSpecTest, NegativeInt32TakesTenBytes) {
  TranslationModelParams params;
  params.set_max_sequence_length(-1);
  const std::string wire = params.SerializeAsString();
  EXPECT_EQ(wire, Bytes({0x28, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
  TranslationModelParams parsed;
  ASSERT_TRUE(parsed.ParseFromString(wire));
  EXPECT_EQ(parsed.max_sequence_length(), -1);
}

TEST(TranslationModelSpecTest, FloatsAreFixed32) {
  BeamSearchParams beam;
  beam.set_eos_margin(1.0f);
  // 1.0f is 0x3F800000, stored little-endian after the tag for field 5 with wire type 5.
  EXPECT_EQ(beam.SerializeAsString(), Bytes({0x2D, 0x00, 0x00, 0x80, 0x3F}));
}

TEST(TranslationModelSpecTest, PackedNormalizationStepsAreAccepted) {
  WpmProcessorParams params;
  // 0x1A opens one length-delimited run for field 3, while writing uses the unpacked form with a
  // 0x18 tag before each value.
  ASSERT_TRUE(params.ParseFromString(Bytes({0x1A, 0x02, 0x01, 0x00})));
  EXPECT_THAT(params.normalization_steps(),
              ElementsAre(WpmProcessorParams::LOWERCASE, WpmProcessorParams::NONE));
  EXPECT_EQ(params.SerializeAsString(), Bytes({0x18, 0x01, 0x18, 0x00}));

  // An unknown step inside a packed run is kept with the unknown data.
  WpmProcessorParams with_unknown;
  ASSERT_TRUE(with_unknown.ParseFromString(Bytes({0x1A, 0x02, 0x01, 0x05})));
  EXPECT_THAT(with_unknown.normalization_steps(), ElementsAre(WpmProcessorParams::LOWERCASE));
  EXPECT_EQ(with_unknown.SerializeAsString(), Bytes({0x18, 0x01, 0x18, 0x05}));
}

TEST(TranslationModelSpecTest, DateHasNoPresence) {
  corvane::type::Date date;
  date.set_year(2024);
  date.set_month(0);
  date.set_day(5);
  // 2024 is 15 * 128 + 104, so the varint is 0x68 with the continuation bit (0xE8), then 0x0F. The
  // zero month leaves no bytes.
  EXPECT_EQ(date.SerializeAsString(), Bytes({0x08, 0xE8, 0x0F, 0x18, 0x05}));
  EXPECT_EQ(absl::StrFormat("%04d%02d%02d", date.year(), date.month(), date.day()), "20240005");

  // Merging copies only the non-zero fields.
  corvane::type::Date into;
  into.set_month(3);
  into.MergeFrom(date);
  // A zero month can't be told from an unset one, so the merge leaves the 3 in place.
  EXPECT_EQ(into.month(), 3);
  EXPECT_EQ(into.day(), 5);
}

TEST(TranslationModelSpecTest, EnumHelpers) {
  EXPECT_EQ(Metadata_ModelArchitecture_Name(2), "HYBRIDV2");
  EXPECT_EQ(Metadata_ModelType_Name(7), "");
  EXPECT_TRUE(Metadata_ModelType_IsValid(2));
  EXPECT_FALSE(Metadata_ModelType_IsValid(3));
  EXPECT_FALSE(ops::WpmProcessorParams_NormalizationStep_IsValid(2));

  ops::WpmProcessorParams_NormalizationStep step = ops::WpmProcessorParams::LOWERCASE;
  EXPECT_FALSE(ops::WpmProcessorParams_NormalizationStep_Parse("lowercase", &step));
  // Starts from a value other than NONE, so the check after the parse passes only if the parse
  // wrote its output.
  step = ops::WpmProcessorParams::LOWERCASE;
  EXPECT_TRUE(ops::WpmProcessorParams_NormalizationStep_Parse("NONE", &step));
  EXPECT_EQ(step, ops::WpmProcessorParams::NONE);
  Metadata_ModelType type = Metadata::STANDARD;
  // Names match case-sensitively, and a failed parse leaves the output untouched.
  EXPECT_FALSE(Metadata_ModelType_Parse("standard", &type));
  EXPECT_EQ(type, Metadata::STANDARD);
}

}  // namespace
}  // namespace quorrel::device::mt::embedded
