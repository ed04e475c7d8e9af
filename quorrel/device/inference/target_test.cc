/*
 * Checks that targets survive the trip through text and flatbuffer tables, and that equality is
 * strict. Failures are matched by their full message, so a change of wording in the parser shows
 * up here. The tables are built in memory, and each builder stays alive while its table is read
 * because the table points into the builder's buffer.
 */
#include "quorrel/device/inference/target.h"

#include "base/testing/status_matchers.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/pipeline_generated.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;

// Each row either parses and prints its canonical form or fails with the given message. The first
// row shows that the two texts may differ: quint8 is accepted as input and printed as fixed.
TEST(TargetTest, FromStringAndBack) {
  const struct {
    const char* text;
    const char* canonical;  // null: fails
    const char* error;
  } kCases[] = {
      {"tflite:a1:quint8", "tflite:a1:fixed", nullptr},
      {"tflite:a1:float", "tflite:a1:float", nullptr},
      {":tflite:a1:mixed", "tflite:a1:mixed", nullptr},  // empty pieces are dropped
      {"tflite:a1", nullptr,
       "Target not valid; expect device_type:device_arch:inference_type, got 'tflite:a1'"},
      {"tflite::float", nullptr,
       "Target not valid; expect device_type:device_arch:inference_type, got 'tflite::float'"},
      {"a:b:c:d", nullptr,
       "Target not valid; expect device_type:device_arch:inference_type, got 'a:b:c:d'"},
      {"tflite:a1:double", nullptr,
       "Invalid inference type 'double'; expected fixed|float|mixed"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    auto target = Target::FromString(c.text);
    if (c.canonical) {
      // ASSERT stops the test here on failure, because the next line dereferences the result.
      ASSERT_THAT(target, IsOk());
      EXPECT_EQ(target->ToString(), c.canonical);
    } else {
      EXPECT_THAT(target, StatusIs(absl::StatusCode::kInvalidArgument, c.error));
    }
  }
}

TEST(TargetTest, FromDefAndEquality) {
  EXPECT_THAT(Target::FromDef(nullptr),
              StatusIs(absl::StatusCode::kInvalidArgument, "No target specified"));

  // A table with no fields set is still a valid target, unlike a null pointer: both strings read
  // as empty and the type as float.
  flatbuffers::FlatBufferBuilder empty_builder;
  empty_builder.Finish(TargetDefBuilder(empty_builder).Finish());
  const auto* empty = flatbuffers::GetRoot<TargetDef>(empty_builder.GetBufferPointer());
  auto from_empty = Target::FromDef(empty);
  ASSERT_THAT(from_empty, IsOk());
  EXPECT_EQ(from_empty->ToString(), "::float");

  flatbuffers::FlatBufferBuilder builder;
  // Byte 1 is the stored form of fixed, as the printed target confirms below.
  builder.Finish(CreateTargetDefDirect(builder, "tflite", "a1", /*inference_type=*/1));
  const auto* def = flatbuffers::GetRoot<TargetDef>(builder.GetBufferPointer());
  auto target = Target::FromDef(def);
  ASSERT_THAT(target, IsOk());
  EXPECT_EQ(target->ToString(), "tflite:a1:fixed");
  EXPECT_TRUE(Target::Equal(*target, def));
  EXPECT_FALSE(Target::Equal(*target, empty));
  EXPECT_FALSE(Target::Equal(*target, nullptr));

  auto parts = Target::FromParts("tflite", "a1", InferenceType::kFixed);
  ASSERT_THAT(parts, IsOk());
  EXPECT_TRUE(Target::Equal(*target, *parts));
  // Changing only the letter case of the arch must break equality.
  parts->device_arch = "A1";
  EXPECT_FALSE(Target::Equal(*target, *parts));

  // The byte is taken as it is.
  flatbuffers::FlatBufferBuilder odd_builder;
  // 9 names no known inference type, yet the conversion succeeds and the value prints as unknown.
  odd_builder.Finish(CreateTargetDefDirect(odd_builder, "x", "y", 9));
  auto odd = Target::FromDef(flatbuffers::GetRoot<TargetDef>(odd_builder.GetBufferPointer()));
  ASSERT_THAT(odd, IsOk());
  EXPECT_EQ(odd->ToString(), "x:y:unknown");
}

}  // namespace
}  // namespace quorrel::device::inference
