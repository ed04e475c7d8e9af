// The generated schema must agree with the published file format: these are the table
// slots, union members and enum values that real model files use.
#include "gtest/gtest.h"
#include "tflite/schema/schema_generated.h"

namespace tflite {
namespace {

// A vtable slot is 4 + 2 * field id.
constexpr int Slot(int field_id) { return 4 + 2 * field_id; }

// Compares the generated VT_ constants, which are byte offsets into a table's vtable, with offsets
// worked out from field ids written by hand. Inserting or reordering a field in the schema shifts
// the constants and fails the matching lines. For example, Slot(4) is 4 + 2 * 4 = 12, so
// Model::VT_BUFFERS has to be 12.
TEST(SchemaTest, TableFieldIdsMatchThePublishedFormat) {
  EXPECT_EQ(Model::VT_VERSION, Slot(0));
  EXPECT_EQ(Model::VT_OPERATOR_CODES, Slot(1));
  EXPECT_EQ(Model::VT_SUBGRAPHS, Slot(2));
  // The id jumps from 2 to 4 because field 3 is not checked here. The gap matters: a skipped id
  // still occupies a vtable position, so closing it would move the fields after it.
  EXPECT_EQ(Model::VT_BUFFERS, Slot(4));
  EXPECT_EQ(Model::VT_SIGNATURE_DEFS, Slot(7));
  EXPECT_EQ(OperatorCode::VT_DEPRECATED_BUILTIN_CODE, Slot(0));
  EXPECT_EQ(OperatorCode::VT_CUSTOM_CODE, Slot(1));
  EXPECT_EQ(OperatorCode::VT_VERSION, Slot(2));
  // Both operator code fields are pinned. Id 0 is the old one-byte code and id 3 the wider one
  // that can hold codes above 127, so mixing them up would misread operators.
  EXPECT_EQ(OperatorCode::VT_BUILTIN_CODE, Slot(3));
  EXPECT_EQ(SubGraph::VT_TENSORS, Slot(0));
  EXPECT_EQ(SubGraph::VT_INPUTS, Slot(1));
  EXPECT_EQ(SubGraph::VT_OUTPUTS, Slot(2));
  EXPECT_EQ(SubGraph::VT_OPERATORS, Slot(3));
  EXPECT_EQ(Tensor::VT_SHAPE, Slot(0));
  EXPECT_EQ(Tensor::VT_TYPE, Slot(1));
  EXPECT_EQ(Tensor::VT_BUFFER, Slot(2));
  EXPECT_EQ(Tensor::VT_NAME, Slot(3));
  EXPECT_EQ(Tensor::VT_QUANTIZATION, Slot(4));
  EXPECT_EQ(Tensor::VT_IS_VARIABLE, Slot(5));
  EXPECT_EQ(Tensor::VT_SHAPE_SIGNATURE, Slot(7));
  EXPECT_EQ(QuantizationParameters::VT_SCALE, Slot(2));
  EXPECT_EQ(QuantizationParameters::VT_ZERO_POINT, Slot(3));
  EXPECT_EQ(QuantizationParameters::VT_QUANTIZED_DIMENSION, Slot(6));  // the union takes 4, 5
  EXPECT_EQ(Operator::VT_OPCODE_INDEX, Slot(0));
  EXPECT_EQ(Operator::VT_INPUTS, Slot(1));
  EXPECT_EQ(Operator::VT_OUTPUTS, Slot(2));
  // A union takes two consecutive ids, its type tag and then its value. Here they are 3 and 4
  // (offsets 10 and 12), which is why the custom options have id 5.
  EXPECT_EQ(Operator::VT_BUILTIN_OPTIONS_TYPE, Slot(3));
  EXPECT_EQ(Operator::VT_BUILTIN_OPTIONS, Slot(4));
  EXPECT_EQ(Operator::VT_CUSTOM_OPTIONS, Slot(5));
  EXPECT_EQ(Operator::VT_LARGE_CUSTOM_OPTIONS_OFFSET, Slot(9));
  EXPECT_EQ(Buffer::VT_DATA, Slot(0));
  EXPECT_EQ(Buffer::VT_OFFSET, Slot(1));
  EXPECT_EQ(SignatureDef::VT_INPUTS, Slot(0));
  EXPECT_EQ(SignatureDef::VT_OUTPUTS, Slot(1));
  EXPECT_EQ(SignatureDef::VT_SIGNATURE_KEY, Slot(2));
  EXPECT_EQ(SignatureDef::VT_SUBGRAPH_INDEX, Slot(4));  // 3 is the deprecated tag
  EXPECT_EQ(TensorMap::VT_TENSOR_INDEX, Slot(1));
  EXPECT_EQ(FullyConnectedOptions::VT_KEEP_NUM_DIMS, Slot(2));
  EXPECT_EQ(FullyConnectedOptions::VT_ASYMMETRIC_QUANTIZE_INPUTS, Slot(3));
  EXPECT_EQ(StridedSliceOptions::VT_SHRINK_AXIS_MASK, Slot(4));
  EXPECT_EQ(GatherOptions::VT_BATCH_DIMS, Slot(1));
  EXPECT_EQ(BatchMatMulOptions::VT_ADJ_Y, Slot(1));
}

// Model files store these numbers directly, so a renumbered member would make an existing file
// select a different type, operator or options table. The lists are samples: a member that is not
// in them is not protected by this test.
TEST(SchemaTest, EnumAndUnionNumbersMatchThePublishedFormat) {
  // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
  // addresses.
  EXPECT_STREQ(ModelIdentifier(), "TFL3");
  EXPECT_EQ(static_cast<int>(TensorType::FLOAT32), 0);
  EXPECT_EQ(static_cast<int>(TensorType::INT32), 2);
  EXPECT_EQ(static_cast<int>(TensorType::INT8), 9);
  EXPECT_EQ(static_cast<int>(TensorType::FLOAT16), 1);
  // The value 127 is what the one-byte code field holds when the real code does not fit in it, as
  // with RANDOM_UNIFORM at 148.
  struct {
    BuiltinOperator op;
    int code;
  } ops[] = {{BuiltinOperator::ADD, 0},         {BuiltinOperator::CONCATENATION, 2},
             {BuiltinOperator::DEQUANTIZE, 6},  {BuiltinOperator::FULLY_CONNECTED, 9},
             {BuiltinOperator::LOGISTIC, 14},   {BuiltinOperator::MUL, 18},
             {BuiltinOperator::RELU, 19},       {BuiltinOperator::RESHAPE, 22},
             {BuiltinOperator::SOFTMAX, 25},    {BuiltinOperator::TANH, 28},
             {BuiltinOperator::CUSTOM, 32},     {BuiltinOperator::GATHER, 36},
             {BuiltinOperator::TRANSPOSE, 39},  {BuiltinOperator::MEAN, 40},
             {BuiltinOperator::SUB, 41},        {BuiltinOperator::DIV, 42},
             {BuiltinOperator::SQUEEZE, 43},    {BuiltinOperator::STRIDED_SLICE, 45},
             {BuiltinOperator::SPLIT, 49},      {BuiltinOperator::LOG_SOFTMAX, 50},
             {BuiltinOperator::CAST, 53},       {BuiltinOperator::SLICE, 65},
             {BuiltinOperator::EXPAND_DIMS, 70}, {BuiltinOperator::SUM, 74},
             {BuiltinOperator::RSQRT, 76},      {BuiltinOperator::PACK, 83},
             {BuiltinOperator::UNPACK, 88},     {BuiltinOperator::SQUARED_DIFFERENCE, 99},
             {BuiltinOperator::QUANTIZE, 114},  {BuiltinOperator::BATCH_MATMUL, 126},
             {BuiltinOperator::PLACEHOLDER_FOR_GREATER_OP_CODES, 127},
             {BuiltinOperator::RANDOM_UNIFORM, 148},
             {BuiltinOperator::DYNAMIC_UPDATE_SLICE, 151},
             {BuiltinOperator::STABLEHLO_COMPOSITE, 206}};
  for (const auto& o : ops) {
    // The same expectation runs for every row, so the trace adds the operator's name to a failure
    // message that would otherwise show only two numbers.
    SCOPED_TRACE(EnumNameBuiltinOperator(o.op));
    EXPECT_EQ(static_cast<int>(o.op), o.code);
  }
  // Union members are numbered separately from operator codes: FULLY_CONNECTED has code 9, but its
  // options are member 8, while member 9 is SoftmaxOptions. One cannot be derived from the other.
  struct {
    BuiltinOptions options;
    int member;
  } unions[] = {{BuiltinOptions::FullyConnectedOptions, 8}, {BuiltinOptions::SoftmaxOptions, 9},
                {BuiltinOptions::ConcatenationOptions, 10}, {BuiltinOptions::AddOptions, 11},
                {BuiltinOptions::ReshapeOptions, 17},      {BuiltinOptions::MulOptions, 21},
                {BuiltinOptions::GatherOptions, 23},       {BuiltinOptions::ReducerOptions, 27},
                {BuiltinOptions::SubOptions, 28},          {BuiltinOptions::DivOptions, 29},
                {BuiltinOptions::SqueezeOptions, 30},      {BuiltinOptions::StridedSliceOptions, 32},
                {BuiltinOptions::SplitOptions, 35},        {BuiltinOptions::CastOptions, 37},
                {BuiltinOptions::PackOptions, 59},         {BuiltinOptions::UnpackOptions, 64},
                {BuiltinOptions::BatchMatMulOptions, 101},
                {BuiltinOptions::DynamicUpdateSliceOptions, 117},
                {BuiltinOptions::RightShiftOptions, 126}};
  for (const auto& u : unions) {
    SCOPED_TRACE(EnumNameBuiltinOptions(u.options));
    EXPECT_EQ(static_cast<int>(u.options), u.member);
  }
}

}  // namespace
}  // namespace tflite
