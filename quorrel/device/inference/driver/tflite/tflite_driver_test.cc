/*
 * Tests the driver end to end: a small model is written in memory, wrapped in a pipeline, loaded
 * through a DeviceManager and dispatched on the driver's queue with host buffers. The model adds
 * two zero constants to its input, so a plain run returns the input and a run with aliased weights
 * shows their values in the sum. Table-driven cases separate errors found while loading from those
 * found while dispatching. The shape and type conversion helpers are tested directly at the end.
 */
#include "quorrel/device/inference/driver/tflite/tflite_driver.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/device_manager.h"
#include "quorrel/device/inference/driver/tflite/tflite_executable.h"
#include "quorrel/device/inference/pipeline_file.h"
#include "quorrel/device/inference/testing/pipeline_builder.h"
#include "tflite/kernels/register.h"
#include "tools/tflite_model_writer/model_writer.h"

namespace quorrel::device::inference::driver::tflite {
namespace {

using ::lexora::testing::StatusIs;
using ::lexora::tools::TfliteModelWriter;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::tflite::BuiltinOperator;
using ::tflite::TensorType;
using testing::AsBytes;
using testing::BuildPipeline;
using testing::EdgeSpec;
using testing::ExecutableSpec;
using testing::PipelineSpec;
using testing::TargetSpec;
using testing::VariantSpec;

int AddTensor(TfliteModelWriter& writer, int subgraph, const std::string& name, TensorType type,
              std::vector<int32_t> shape) {
  TfliteModelWriter::TensorSpec spec;
  spec.name = name;
  spec.type = type;
  spec.shape = std::move(shape);
  return writer.AddTensor(subgraph, spec);
}

// out = (a + w1) + w2 over [1, 2] floats; w1 and w2 are constants of the model (zeros) that
// a pipeline may alias to its shared buffers. Tensor indices: a 0, w1 1, w2 2, out 4. With
// an int8 input, a is dequantized first.
std::string AddModel(TensorType input_type = TensorType::FLOAT32) {
  TfliteModelWriter writer;
  const int sg = writer.AddSubgraph("main");
  TfliteModelWriter::TensorSpec input;
  input.name = "a";
  input.type = input_type;
  input.shape = {1, 2};
  // With scale 1 and zero point 0 a dequantized value equals its stored integer, (q - 0) * 1, so
  // the int8 model computes the same sum as the float one.
  if (input_type == TensorType::INT8) {
    input.scales = {1.0f};
    input.zero_points = {0};
  }
  const int a = writer.AddTensor(sg, input);
  const int w1 = writer.AddConstTensor<float>(sg, "w1", TensorType::FLOAT32, {1, 2}, {0, 0});
  const int w2 = writer.AddConstTensor<float>(sg, "w2", TensorType::FLOAT32, {1, 2}, {0, 0});
  const int mid = AddTensor(writer, sg, "mid", TensorType::FLOAT32, {1, 2});
  const int out = AddTensor(writer, sg, "out", TensorType::FLOAT32, {1, 2});
  int summand = a;
  if (input_type == TensorType::INT8) {
    // This tensor is added last and gets index 5, which leaves the indices of w1, w2 and out the
    // same in both forms of the model.
    summand = AddTensor(writer, sg, "a_float", TensorType::FLOAT32, {1, 2});
    writer.AddOperator(sg, BuiltinOperator::DEQUANTIZE, {a}, {summand});
  }
  writer.AddOperator(sg, BuiltinOperator::ADD, {summand, w1}, {mid});
  writer.AddOperator(sg, BuiltinOperator::ADD, {mid, w2}, {out});
  writer.SetInputs(sg, {a});
  writer.SetOutputs(sg, {out});
  return writer.Finish();
}

// Wraps a model in a variant with one input and one output edge. The index 0 on each edge is a
// position in the subgraph's input or output list, not a tensor index: output position 0 leads to
// tensor 4. The edges say float32 even for an int8 model. The names node_a and node_out are the
// ones that show up in dispatch error messages.
VariantSpec AddVariant(std::string model = AddModel()) {
  VariantSpec variant;
  variant.binary_data = std::move(model);
  EdgeSpec input("a", TensorAttr(DataType::kFloat32, Shape{1, 2}), std::nullopt, "node_a");
  input.subgraph_io_index = 0;
  EdgeSpec output("out", TensorAttr(DataType::kFloat32, Shape{1, 2}), std::nullopt, "node_out");
  output.subgraph_io_index = 0;
  variant.inputs = {input};
  variant.outputs = {output};
  return variant;
}

// Packs the floats in host byte order, four bytes each, as the raw content of a shared buffer; {5,
// 7} gives 8 bytes, the size of a [1, 2] float tensor.
std::string FloatBytes(const std::vector<float>& values) {
  return std::string(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float));
}

// Registers one single-threaded driver with a manager for each test and supplies the steps the
// tests share: Load builds and loads a pipeline, and Dispatch runs variant 0 of an executable
// found in the loaded set.
class TfliteDriverTest : public ::testing::Test {
 protected:
  TfliteDriverTest() {
    auto driver = std::make_unique<TfliteDriver>(
        std::make_shared<::tflite::ops::builtin::BuiltinOpResolver>(), 1);
    // The raw pointer is taken before the move, because the manager owns the driver from the next
    // line on.
    driver_ = driver.get();
    LX_CHECK_OK(manager_.RegisterDevice(std::move(driver)));
  }

  // Loads a pipeline with a single executable, "adder", placed on the tflite driver. Errors come
  // back as a status instead of failing the test, since LoadFailures checks them.
  absl::StatusOr<std::shared_ptr<DeviceExecutableSet>> Load(
      std::vector<VariantSpec> variants, std::vector<std::string> buffers = {}) {
    PipelineSpec spec("p", {ExecutableSpec("adder", TargetSpec{"tflite", "cpu", 0},
                                           std::move(variants), std::move(buffers))});
    // Each pipeline sits in its own heap string, so its bytes stay at the same address when bytes_
    // grows and earlier files can still refer to them.
    bytes_.push_back(std::make_unique<std::string>(BuildPipeline(spec)));
    LX_ASSIGN_OR_RETURN(auto file, WrapPipelineBuffer(AsBytes(*bytes_.back())));
    const std::vector<DevicePlacement> placements = {DevicePlacement::FromString("tflite")};
    return manager_.LoadPipeline(std::move(file), placements, nullptr);
  }

  std::shared_ptr<Buffer> NewBuffer(size_t size) {
    auto buffer = driver_->allocator()->Allocate(MemoryType::kDeviceVisible, BufferUsage::kAll, size);
    LX_CHECK_OK(buffer.status());
    return *std::move(buffer);
  }

  // Dispatches a = input on variant 0; out holds the result (or the sentinel 0xAB bytes).
  absl::Status Dispatch(DeviceExecutable* executable, const std::vector<float>& input,
                        std::vector<float>* out, TensorAttr input_attr = {DataType::kFloat32, Shape{1, 2}},
                        size_t output_bytes = 8, Buffer* predicate = nullptr) {
    auto a = NewBuffer(input.size() * sizeof(float));
    LX_CHECK_OK(a->WriteData(0, input.data(), input.size() * sizeof(float)));
    auto result = NewBuffer(output_bytes);
    // A run that writes nothing leaves this pattern in the result, so a skipped dispatch can be
    // told from one that computed zeros.
    const std::string sentinel(output_bytes, '\xAB');
    LX_CHECK_OK(result->WriteData(0, sentinel.data(), output_bytes));
    const BufferBinding inputs[] = {{a.get(), input_attr}};
    const BufferBinding outputs[] = {{result.get(), TensorAttr(DataType::kFloat32, Shape{1, 2})}};
    DeviceQueue::DispatchRequest request{executable, 0, {predicate, {}}, inputs, outputs};
    const absl::Status status = driver_->dispatch_queues()[0]->Dispatch(request);
    // The result is read back even when the dispatch failed, and the status is left for the caller
    // to check. With output_bytes of 4, out holds one float.
    out->assign(output_bytes / sizeof(float), 0.0f);
    LX_CHECK_OK(result->ReadData(0, out->data(), out->size() * sizeof(float)));
    return status;
  }

  // Declared before manager_ and therefore destroyed after it, so the pipeline bytes outlive
  // whatever the manager still holds.
  std::vector<std::unique_ptr<std::string>> bytes_;
  DeviceManager manager_;
  // Owned by manager_.
  TfliteDriver* driver_;
};

TEST_F(TfliteDriverTest, DriverShape) {
  EXPECT_EQ(driver_->name(), "tflite");
  ASSERT_EQ(driver_->dispatch_queues().size(), 1u);
  // Both roles must be filled by the same queue object, not by two queues with equal properties.
  EXPECT_EQ(driver_->transfer_queue(), driver_->dispatch_queues()[0]);
  EXPECT_EQ(driver_->transfer_queue()->name(), "tfl0");
  EXPECT_EQ(driver_->transfer_queue()->caps(), DeviceQueueCaps::kTransfer | DeviceQueueCaps::kDispatch);
}

TEST_F(TfliteDriverTest, RunsTheModelOnTheCallersBuffers) {
  LX_ASSERT_OK_AND_ASSIGN(auto set, Load({AddVariant()}));
  LX_ASSERT_OK_AND_ASSIGN(DeviceExecutable * executable, set->Find(driver_));
  std::vector<float> out;
  // Both constants are zero here, so the output equals the input.
  LX_ASSERT_OK(Dispatch(executable, {1.5f, -2.0f}, &out));
  EXPECT_THAT(out, ElementsAre(1.5f, -2.0f));
  // Tensors are re-pointed at every run.
  LX_ASSERT_OK(Dispatch(executable, {3.0f, 4.0f}, &out));
  EXPECT_THAT(out, ElementsAre(3.0f, 4.0f));
}

TEST_F(TfliteDriverTest, PredicateByteZeroSkipsTheRun) {
  LX_ASSERT_OK_AND_ASSIGN(auto set, Load({AddVariant()}));
  LX_ASSERT_OK_AND_ASSIGN(DeviceExecutable * executable, set->Find(driver_));
  auto predicate = NewBuffer(4);
  // Just the first byte decides: the other three are nonzero and the run must still be skipped.
  const uint8_t zero[4] = {0, 1, 1, 1};
  LX_ASSERT_OK(predicate->WriteData(0, zero, 4));
  std::vector<float> out;
  LX_ASSERT_OK(Dispatch(executable, {1, 2}, &out, {DataType::kFloat32, Shape{1, 2}}, 8,
                        predicate.get()));
  // The sentinel is compared as bits, which avoids any question of how the pattern behaves as a
  // float.
  uint32_t bits;
  std::memcpy(&bits, &out[0], 4);
  EXPECT_EQ(bits, 0xABABABABu);  // untouched
  const uint8_t one = 1;
  // Rewriting byte 0 alone is enough to let the same request run.
  LX_ASSERT_OK(predicate->WriteData(0, &one, 1));
  LX_ASSERT_OK(Dispatch(executable, {1, 2}, &out, {DataType::kFloat32, Shape{1, 2}}, 8,
                        predicate.get()));
  EXPECT_THAT(out, ElementsAre(1, 2));
}

TEST_F(TfliteDriverTest, SharedBuffersAliasTheWeights) {
  VariantSpec variant = AddVariant();
  // Each pair is a shared buffer index followed by a tensor index.
  variant.buffer_refs = {{0, 1}, {0, 2}};  // w1 and w2 both read shared buffer 0
  LX_ASSERT_OK_AND_ASSIGN(auto set, Load({variant}, {FloatBytes({5, 7})}));
  LX_ASSERT_OK_AND_ASSIGN(DeviceExecutable * executable, set->Find(driver_));
  std::vector<float> out;
  LX_ASSERT_OK(Dispatch(executable, {1, 1}, &out));
  // The shared {5, 7} is added twice: 1 + 5 + 5 = 11 and 1 + 7 + 7 = 15. Had the model's own zeros
  // been used, the result would be {1, 1}.
  EXPECT_THAT(out, ElementsAre(11, 15));
  ::tflite::Interpreter* interpreter = static_cast<TfliteExecutable*>(executable)->interpreter(0);
  ASSERT_NE(interpreter, nullptr);
  // Equal addresses prove that the two tensors read the same memory instead of separate copies,
  // and the allocation type shows that the interpreter treats it as read-only.
  EXPECT_EQ(interpreter->tensor(1)->data.raw_const, interpreter->tensor(2)->data.raw_const);
  EXPECT_EQ(interpreter->tensor(1)->allocation_type, kTfLiteMmapRo);
}

// Each case spoils one property of a working variant and expects Load itself to fail. The
// wrong-size case supplies three floats, 12 bytes, for a tensor that takes 8. The format case adds
// a single letter to the accepted name, which shows that a matching prefix is not enough.
TEST_F(TfliteDriverTest, LoadFailures) {
  struct Case {
    const char* label;
    std::function<void(VariantSpec*)> edit;
    std::vector<std::string> buffers;
    absl::StatusCode code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"format with a longer name", [](VariantSpec* v) { v->binary_format = "tflite_flatbuffers"; },
       {}, absl::StatusCode::kInvalidArgument,
       "Unsupported executable format 'tflite_flatbuffers'; only tflite_flatbuffer is supported"},
      {"model bytes that are no model", [](VariantSpec* v) { v->binary_data = "not a model"; }, {},
       absl::StatusCode::kInvalidArgument, "Unable to load model flatbuffer for adder"},
      {"shared weights of the wrong size", [](VariantSpec* v) { v->buffer_refs = {{0, 1}}; },
       {FloatBytes({1, 2, 3})}, absl::StatusCode::kInternal,
       "Failed to alias internal tensor buffer to shared data"},
      {"buffer reference without tensor", [](VariantSpec* v) { v->buffer_refs = {{0, -1}}; },
       {FloatBytes({1, 2})}, absl::StatusCode::kInvalidArgument, "missing tensor -1"},
      {"buffer reference past the tensors", [](VariantSpec* v) { v->buffer_refs = {{0, 99}}; },
       {FloatBytes({1, 2})}, absl::StatusCode::kInvalidArgument, "missing tensor 99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh variant per case keeps one edit from leaking into the next.
    VariantSpec variant = AddVariant();
    c.edit(&variant);
    EXPECT_THAT(Load({variant}, c.buffers).status(), StatusIs(c.code, HasSubstr(c.message)));
  }
}

// These variants all load; the faults surface when the buffers are bound, because edges are
// compared with the model's tensors at dispatch and not at load. The edge cases use the attributes
// of the request, the positions in the variant or the size of the output buffer to trigger one
// check each.
TEST_F(TfliteDriverTest, DispatchFailures) {
  struct Case {
    const char* label;
    std::string model;
    std::function<void(VariantSpec*)> edit;
    TensorAttr input_attr;
    size_t output_bytes;
    absl::StatusCode code;
    std::string message;
  };
  const TensorAttr f12(DataType::kFloat32, Shape{1, 2});
  const std::vector<Case> cases = {
      {"int8 input", AddModel(TensorType::INT8), nullptr, f12, 8,
       absl::StatusCode::kUnimplemented, "Unsupported tensor data type: node_a"},
      {"unknown dimension never matches", AddModel(), nullptr,
       TensorAttr(DataType::kFloat32, Shape{1, -1}), 8, absl::StatusCode::kFailedPrecondition,
       "Shape mismatch between Executable and tflite for node_a; executable has shape [1,-1] but "
       "tflite reports 1,2"},
      {"data type", AddModel(), nullptr, TensorAttr(DataType::kInt32, Shape{1, 2}), 8,
       absl::StatusCode::kFailedPrecondition,
       "Data type mismatch between Executable and tflite for node_a; executable has data type "
       "int32 but tflite reports float32"},
      {"output buffer shorter than its tensor", AddModel(), nullptr, f12, 4,
       absl::StatusCode::kInvalidArgument, "Buffer of 4 bytes bound for node_out needs 8 bytes"},
      {"edge position outside the inputs", AddModel(),
       [](VariantSpec* v) { v->inputs[0].subgraph_io_index = 1; }, f12, 8,
       absl::StatusCode::kInvalidArgument, "outside the model's inputs"},
      {"edge without position", AddModel(),
       [](VariantSpec* v) { v->outputs[0].subgraph_io_index.reset(); }, f12, 8,
       absl::StatusCode::kInvalidArgument, "outside the model's outputs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    VariantSpec variant = AddVariant(c.model);
    // Cases that need no change to the variant leave edit null.
    if (c.edit) c.edit(&variant);
    LX_ASSERT_OK_AND_ASSIGN(auto set, Load({variant}));
    LX_ASSERT_OK_AND_ASSIGN(DeviceExecutable * executable, set->Find(driver_));
    std::vector<float> out;
    EXPECT_THAT(Dispatch(executable, {1, 2}, &out, c.input_attr, c.output_bytes),
                StatusIs(c.code, HasSubstr(c.message)));
  }
}

// Unknown dimensions never compare equal, not even -1 with -1, and a missing dimension array
// equals no shape. A rank 0 shape does equal an empty array, so scalars match.
TEST(TfliteShapesTest, Equality) {
  TfLiteIntArray* dims = TfLiteIntArrayCreate(2);
  dims->data[0] = 1;
  dims->data[1] = 2;
  TfLiteIntArray* empty = TfLiteIntArrayCreate(0);
  EXPECT_TRUE(AreTfLiteShapesEqual(Shape{1, 2}, dims));
  EXPECT_FALSE(AreTfLiteShapesEqual(Shape{1, -1}, dims));
  EXPECT_FALSE(AreTfLiteShapesEqual(Shape{2}, dims));
  EXPECT_FALSE(AreTfLiteShapesEqual(Shape{1, 2}, nullptr));
  EXPECT_TRUE(AreTfLiteShapesEqual(Shape{}, empty));
  EXPECT_FALSE(AreTfLiteShapesEqual(Shape{}, dims));
  // Now both sides hold [1, -1], and the comparison must still fail.
  dims->data[1] = -1;
  EXPECT_FALSE(AreTfLiteShapesEqual(Shape{1, -1}, dims));
  // TfLiteIntArrayCreate hands ownership to the caller, so both arrays are freed by hand.
  TfLiteIntArrayFree(dims);
  TfLiteIntArrayFree(empty);
  // Int8 has no counterpart in the conversion table, which is what makes the int8 dispatch case
  // fail as unsupported.
  EXPECT_EQ(ConvertDataType(kTfLiteInt8), std::nullopt);
  EXPECT_EQ(ConvertDataType(kTfLiteInt16), DataType::kInt16);
  EXPECT_EQ(ConvertDataType(DataType::kBool), kTfLiteBool);
}

}  // namespace
}  // namespace quorrel::device::inference::driver::tflite
