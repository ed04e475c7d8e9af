/*
 * Pins down the behaviour of tensor descriptions and their quantization parameters: equality
 * tolerance, exact text and JSON forms, loading from a FlatBuffers table, byte offsets,
 * conversions and compatibility. Each test builds its attributes in place and shares nothing with
 * the others. Many failure cases compare the full message as well as the status code, so rewording
 * an error or changing how a shape is printed breaks them.
 */
#include "quorrel/device/inference/tensor_attr.h"

#include <sstream>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/pipeline_generated.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::IsOkAndHolds;
using ::lexora::testing::StatusIs;

TEST(QuantizationParamsTest, EqualityAndText) {
  // Scales are compared with a tolerance: a difference of 1e-8 passes here, while 1e-6 below does
  // not.
  EXPECT_TRUE(QuantizationParams::Equal({3, 0.5}, {3, 0.5 + 1e-8}));
  EXPECT_FALSE(QuantizationParams::Equal({0, 0.5}, {1, 0.5}));
  EXPECT_FALSE(QuantizationParams::Equal({0, 0.5}, {0, 0.5 + 1e-6}));
  // NaN does not match even another NaN, so a scale of NaN makes parameters unequal to themselves.
  EXPECT_FALSE(QuantizationParams::Equal({0, std::nan("")}, {0, std::nan("")}));
  EXPECT_EQ(QuantizationParams().DebugString(), "(unquant)");
  // 1/255 is 0.00392156..., printed with six significant digits.
  EXPECT_EQ(QuantizationParams(128, 1.0 / 255).DebugString(), "zero=128, scale=0.00392157");
  EXPECT_EQ(QuantizationParams(0, 1e-9).DebugString(), "zero=0, scale=1e-09");
}

TEST(TensorAttrTest, TextForms) {
  TensorAttr attr(DataType::kFloat32, Shape{1, 512});
  EXPECT_EQ(attr.DebugStringShort(), "float32 [1,512]");
  std::ostringstream json;
  // The attribute has no quantization, so the JSON must have no "qparams" key at all.
  attr.SerializeDebugJson(json);
  EXPECT_EQ(json.str(), R"({"dataType": "float32", "shape": [1,512]})");

  TensorAttr quantized(DataType::kUint8, Shape{4}, QuantizationParams(128, 0.5));
  std::ostringstream quantized_json;
  quantized.SerializeDebugJson(quantized_json);
  EXPECT_EQ(quantized_json.str(),
            R"({"dataType": "uint8", "shape": [4], "qparams": {"zeroPoint": 128, "scale": 0.5}})");
}

TEST(TensorAttrTest, FromFlatbufferTable) {
  flatbuffers::FlatBufferBuilder builder;
  // FlatBuffers cannot nest construction, so the vector and the inner table have to be finished
  // before the table that refers to them is started.
  auto shape = builder.CreateVector(std::vector<int32_t>{2, -1});
  auto qparams = CreateQuantizationParamsDef(builder, 5, 0.25);
  builder.Finish(CreateTensorAttrDef(builder, /*data_type=*/3, 0, shape, qparams));
  // The attribute is read from the builder's own memory, so the builder must still be alive at
  // this point.
  TensorAttr attr(*flatbuffers::GetRoot<TensorAttrDef>(builder.GetBufferPointer()));
  // Data type number 3 reads back as uint8, and the -1 dimension is kept rather than replaced.
  EXPECT_EQ(attr.DebugStringShort(), "uint8 [2,-1]");
  EXPECT_EQ(attr.qparams.zero_point, 5);
  EXPECT_EQ(attr.qparams.scale, 0.25);
  EXPECT_FALSE(attr.is_shape_complete());

  // A table with no fields set must still load; each field then falls back to its default.
  flatbuffers::FlatBufferBuilder empty_builder;
  empty_builder.Finish(TensorAttrDefBuilder(empty_builder).Finish());
  TensorAttr empty(*flatbuffers::GetRoot<TensorAttrDef>(empty_builder.GetBufferPointer()));
  EXPECT_EQ(empty.DebugStringShort(), "invalid []");
  EXPECT_FALSE(empty.qparams.is_quantized());
  EXPECT_TRUE(empty.is_shape_complete());
}

TEST(TensorAttrTest, CalculateOffset) {
  const TensorAttr f32(DataType::kFloat32, Shape{2, 3, 4});
  // One block of 12 elements plus two rows of 4 is 20 elements, times 4 bytes is 80. The third
  // index below adds 3 elements, giving 23 * 4 = 92.
  EXPECT_THAT(f32.CalculateOffset({1, 2}), IsOkAndHolds(80u));
  EXPECT_THAT(f32.CalculateOffset({1, 2, 3}), IsOkAndHolds(92u));

  const TensorAttr i32(DataType::kInt32, Shape{2, 3});
  EXPECT_THAT(i32.CalculateOffset({}), IsOkAndHolds(0u));
  // Index 2 is one past the last row of a dimension of 2, the smallest value that must fail.
  EXPECT_THAT(i32.CalculateOffset({2}), StatusIs(absl::StatusCode::kInvalidArgument,
                                                 "Indices[0]=2 out of bounds of tensor int32 [2,3]"));
  EXPECT_THAT(i32.CalculateOffset({-1}),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Indices[0]=-1 out of bounds of tensor int32 [2,3]"));
  // More indices than dimensions is reported as a rank error before any single index is checked,
  // although each 0 would be in range.
  EXPECT_THAT(i32.CalculateOffset({0, 0, 0}),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Indices [0,0,0] out of bounds of the rank of tensor int32 [2,3]"));
  EXPECT_THAT(TensorAttr(DataType::kInt32, Shape{}).CalculateOffset({0}),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Indices [0] out of bounds of the rank of tensor int32 []"));
}

TEST(TensorAttrTest, Conversions) {
  const TensorAttr i32(DataType::kInt32, Shape{2, 3});
  // Both types take 4 bytes, so the bitcast is allowed.
  EXPECT_THAT(i32.AsBitcast(DataType::kFloat32, {}), IsOk());
  EXPECT_THAT(TensorAttr(DataType::kInt16, Shape{2}).AsBitcast(DataType::kInt32, {}),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Bitcasting from int16 to int32 would change element size (2->4)"));
  auto cast = i32.AsCast(DataType::kUint8, QuantizationParams(1, 0.5));
  ASSERT_THAT(cast, IsOk());
  EXPECT_EQ(cast->DebugStringShort(), "uint8 [2,3]");
  // The new parameters come from the argument; the source attribute was not quantized.
  EXPECT_EQ(cast->qparams.zero_point, 1);

  auto reshaped = i32.AsReshape(Shape{6});
  ASSERT_THAT(reshaped, IsOk());
  EXPECT_EQ(reshaped->DebugStringShort(), "int32 [6]");
  EXPECT_THAT(i32.AsReshape(Shape{7}),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Reshaping from [2,3] to [7] changes buffer size"));
}

TEST(TensorAttrTest, EqualityAndCompatibility) {
  const TensorAttr a(DataType::kUint8, Shape{2}, QuantizationParams(0, 0.5));
  const TensorAttr b(DataType::kUint8, Shape{3}, QuantizationParams(0, 0.5));
  EXPECT_FALSE(TensorAttr::Equal(a, b));
  // A scale difference of 1e-9 lies within the tolerance, so attributes need not match bit for bit
  // to be equal.
  EXPECT_TRUE(TensorAttr::Equal(a, TensorAttr(DataType::kUint8, Shape{2},
                                               QuantizationParams(0, 0.5 + 1e-9))));
  EXPECT_THAT(CheckTensorCompatibility(a, b), IsOk());  // shapes are not compared

  EXPECT_THAT(CheckTensorCompatibility(a, TensorAttr(DataType::kInt16, Shape{2})),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Tensors differ in data type; uint8 [2] != int16 [2]"));
  // The second attribute has default parameters, so the modes differ and the message names the
  // mode instead of listing parameters.
  EXPECT_THAT(CheckTensorCompatibility(a, TensorAttr(DataType::kUint8, Shape{2})),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Tensors differ in quantization mode; uint8 [2] != uint8 [2]"));
  // Both sides are quantized with the same scale, so the zero point alone causes the mismatch, and
  // the message has to show both sets of parameters.
  EXPECT_THAT(
      CheckTensorCompatibility(a, TensorAttr(DataType::kUint8, Shape{2}, {128, 0.5})),
      StatusIs(absl::StatusCode::kInvalidArgument,
               "Tensors differ in quantization parameters; uint8 [2] (zero=0, scale=0.5) != "
               "uint8 [2] (zero=128, scale=0.5)"));
  EXPECT_THAT(CheckTensorCompatibility(TensorAttr(DataType::kInt32, Shape{1}, {4, 0}),
                                       TensorAttr(DataType::kInt32, Shape{1})),
              IsOk());  // zero points do not matter without a scale
}

}  // namespace
}  // namespace quorrel::device::inference
