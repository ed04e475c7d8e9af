/*
 * Checks the driver registration from end to end: a small TensorFlow Lite model is written in
 * memory, wrapped in a pipeline, loaded through a device manager and dispatched on the registered
 * driver. Model gives the serialized graph, Edge describes its tensors to the pipeline, and the
 * test ties both together. The graph pairs a built-in op with the custom RandomUniform op, so it
 * needs both kinds of kernel from the resolver.
 */
#include "translating/offline/translator/qnmtv2/tflite_driver_register.h"

#include <memory>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/device_driver_registry.h"
#include "quorrel/device/inference/device_manager.h"
#include "quorrel/device/inference/driver/tflite/tflite_driver.h"
#include "quorrel/device/inference/pipeline_file.h"
#include "quorrel/device/inference/testing/pipeline_builder.h"
#include "tools/tflite_model_writer/model_writer.h"

namespace translating::offline::translator::qnmtv2 {
namespace {

using ::lexora::tools::TfliteModelWriter;
using ::quorrel::device::inference::Buffer;
using ::quorrel::device::inference::BufferBinding;
using ::quorrel::device::inference::BufferUsage;
using ::quorrel::device::inference::DataType;
using ::quorrel::device::inference::DeviceDriverRegistry;
using ::quorrel::device::inference::DeviceExecutable;
using ::quorrel::device::inference::DeviceManager;
using ::quorrel::device::inference::DevicePlacement;
using ::quorrel::device::inference::DeviceQueue;
using ::quorrel::device::inference::MemoryType;
using ::quorrel::device::inference::Shape;
using ::quorrel::device::inference::TensorAttr;
using ::quorrel::device::inference::driver::tflite::TfliteDriver;
using ::quorrel::device::inference::testing::AsBytes;
using ::quorrel::device::inference::testing::BuildPipeline;
using ::quorrel::device::inference::testing::EdgeSpec;
using ::quorrel::device::inference::testing::ExecutableSpec;
using ::quorrel::device::inference::testing::PipelineSpec;
using ::quorrel::device::inference::testing::TargetSpec;
using ::quorrel::device::inference::testing::VariantSpec;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::AllOf;
using ::testing::Ge;
using ::testing::Le;
using ::tflite::BuiltinOperator;
using ::tflite::TensorType;

// Returns the tensor's index in the subgraph, by which operators and the input and output lists
// refer to it.
int AddTensor(TfliteModelWriter& writer, int subgraph, const std::string& name, TensorType type,
              std::vector<int32_t> shape) {
  TfliteModelWriter::TensorSpec spec;
  spec.name = name;
  spec.type = type;
  spec.shape = std::move(shape);
  return writer.AddTensor(subgraph, spec);
}

// sum = x + x; noise = RandomUniform([2, 3]).
std::string Model() {
  TfliteModelWriter writer;
  const int sg = writer.AddSubgraph("main");
  const int x = AddTensor(writer, sg, "x", TensorType::FLOAT32, {3});
  const int sum = AddTensor(writer, sg, "sum", TensorType::FLOAT32, {3});
  // A constant of two int32 values, 2 and 3, which the custom op takes as the shape of its output;
  // it is stored in the model and so is no subgraph input.
  const int shape = writer.AddConstTensor<int32_t>(sg, "shape", TensorType::INT32, {2}, {2, 3});
  const int noise = AddTensor(writer, sg, "noise", TensorType::FLOAT32, {});
  writer.AddOperator(sg, BuiltinOperator::ADD, {x, x}, {sum});
  writer.AddCustomOperator(sg, "RandomUniform", {shape}, {noise});
  writer.SetInputs(sg, {x});
  writer.SetOutputs(sg, {sum, noise});
  return writer.Finish();
}

// The position is the tensor's index in the subgraph's input or output list, counted apart for
// each: x is input 0, sum output 0 and noise output 1. It must follow the order given to SetInputs
// and SetOutputs in Model.
EdgeSpec Edge(const char* name, Shape shape, int position) {
  EdgeSpec edge(name, TensorAttr(DataType::kFloat32, shape), std::nullopt, name);
  edge.subgraph_io_index = position;
  return edge;
}

TEST(RegisterTfliteDriverTest, RegistersOnceAndRunsPipelinesOnTheDriver) {
  RegisterTfliteDriver(1);
  RegisterTfliteDriver(4);  // later calls change nothing
  EXPECT_TRUE(DeviceDriverRegistry::Get()->HasDriver("tflite"));
  LX_ASSERT_OK_AND_ASSIGN(auto created, DeviceDriverRegistry::Get()->Create("tflite"));
  // The thread count of the first call, 1, must have survived the call with 4. The cast is
  // unchecked and relies on the name "tflite" standing for TfliteDriver.
  EXPECT_EQ(static_cast<TfliteDriver*>(created.get())->kernel_threads(), 1);

  DeviceManager manager;
  LX_ASSERT_OK(manager.RegisterDeviceType("tflite"));
  VariantSpec variant;
  variant.binary_data = Model();
  variant.inputs = {Edge("x", Shape{3}, 0)};
  variant.outputs = {Edge("sum", Shape{3}, 0), Edge("noise", Shape{2, 3}, 1)};
  const std::string bytes = BuildPipeline(
      PipelineSpec("p", {ExecutableSpec("exe", TargetSpec{"tflite", "cpu", 0}, {variant})}));
  LX_ASSERT_OK_AND_ASSIGN(auto file, quorrel::device::inference::WrapPipelineBuffer(AsBytes(bytes)));
  const std::vector<DevicePlacement> placements = {DevicePlacement::FromString("tflite")};
  LX_ASSERT_OK_AND_ASSIGN(auto set, manager.LoadPipeline(std::move(file), placements, nullptr));
  LX_ASSERT_OK_AND_ASSIGN(DeviceExecutable * executable, set->Find(placements[0]));
  LX_ASSERT_OK_AND_ASSIGN(DeviceQueue * queue, manager.ResolvePlacement(placements[0]));

  // Failures go through LX_CHECK_OK because gtest-style fatal assertions return without a value,
  // which a lambda that returns a buffer does not allow.
  auto allocate = [&](size_t size) {
    auto buffer = manager.AllocateDeviceVisibleBuffer(MemoryType::kHostLocal, BufferUsage::kAll,
                                                      size, placements);
    LX_CHECK_OK(buffer.status());
    return *std::move(buffer);
  };
  // Sizes are in bytes at 4 per float: 3 floats make 12, and 2 x 3 floats make 24.
  std::shared_ptr<Buffer> x = allocate(12), sum = allocate(12), noise = allocate(24);
  const float values[3] = {1, 2, 3.5f};
  LX_ASSERT_OK(x->WriteData(0, values, sizeof(values)));
  // The bindings hold raw pointers, so x, sum and noise must stay alive through the dispatch.
  const BufferBinding inputs[] = {{x.get(), TensorAttr(DataType::kFloat32, Shape{3})}};
  const BufferBinding outputs[] = {{sum.get(), TensorAttr(DataType::kFloat32, Shape{3})},
                                   {noise.get(), TensorAttr(DataType::kFloat32, Shape{2, 3})}};
  LX_ASSERT_OK(queue->Dispatch(DeviceQueue::DispatchRequest{executable, 0, {}, inputs, outputs}));
  std::vector<float> result(3), random(6);
  LX_ASSERT_OK(sum->ReadData(0, result.data(), 12));
  LX_ASSERT_OK(noise->ReadData(0, random.data(), 24));
  // The sums are 1 + 1, 2 + 2 and 3.5 + 3.5, all exact in binary floating point, so plain equality
  // will do.
  EXPECT_THAT(result, ElementsAre(2, 4, 7));
  // Random values have no fixed expected result, so only their range is checked, with both ends
  // accepted.
  EXPECT_THAT(random, Each(AllOf(Ge(0.0f), Le(1.0f))));
}

}  // namespace
}  // namespace translating::offline::translator::qnmtv2
