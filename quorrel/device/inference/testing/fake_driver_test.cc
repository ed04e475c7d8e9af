/*
 * Exercises the fake driver: its queue layout, the built-in executables, the operation log, the
 * allocator's rule for foreign buffers and registration by name. The fixture owns a driver with
 * one dispatch queue and a separate transfer queue, and its Load builds a pipeline in memory,
 * opens it and loads its one executable onto that driver. Tests put data straight into buffers,
 * send work through a queue and read the result straight back, so the log holds nothing but the
 * queue work under test.
 */
#include "quorrel/device/inference/testing/fake_driver.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/device_driver_registry.h"
#include "quorrel/device/inference/pipeline_file.h"
#include "quorrel/device/inference/testing/pipeline_builder.h"

namespace quorrel::device::inference::testing {
namespace {

using ::testing::ElementsAre;

// gtest's ASSERT macros need a function returning void, so this helper, which returns a value,
// checks with LX_CHECK_OK instead. WriteData goes to the buffer itself and not through a queue, so
// preparing data adds no log entry.
std::shared_ptr<Buffer> DeviceBuffer(FakeDriver& driver, const std::vector<float>& values) {
  auto buffer = driver.allocator()->Allocate(MemoryType::kDeviceLocal, BufferUsage::kAll,
                                             values.size() * sizeof(float));
  LX_CHECK_OK(buffer.status());
  LX_CHECK_OK((*buffer)->WriteData(0, values.data(), values.size() * sizeof(float)));
  return *std::move(buffer);
}

// The element count comes from the byte length: a 16-byte buffer yields four floats.
std::vector<float> Read(Buffer* buffer) {
  std::vector<float> values(buffer->byte_length() / sizeof(float));
  LX_CHECK_OK(buffer->ReadData(0, values.data(), values.size() * sizeof(float)));
  return values;
}

class FakeDriverTest : public ::testing::Test {
 protected:
  // Loads the one executable of a pipeline holding `spec` onto driver_.
  std::unique_ptr<DeviceExecutable> Load(ExecutableSpec spec) {
    // The bytes and the opened pipeline live in members because the executable's file is created
    // from a pointer into the pipeline's root table. Each call replaces both, so finish with one
    // executable before loading the next.
    bytes_ = BuildPipeline(PipelineSpec("p", {std::move(spec)}));
    auto pipeline = WrapPipelineBuffer(AsBytes(bytes_));
    LX_CHECK_OK(pipeline.status());
    pipeline_ = *std::move(pipeline);
    auto file = FlatBufferFile<ExecutableDef>::Create(pipeline_->root()->executables()->Get(0),
                                                      nullptr);
    LX_CHECK_OK(file.status());
    auto executable = driver_.LoadExecutable(*std::move(file), {});
    LX_CHECK_OK(executable.status());
    return *std::move(executable);
  }

  // Destruction runs in reverse order of declaration: the driver goes first, then the pipeline,
  // then the bytes it was opened over.
  std::string bytes_;
  std::unique_ptr<FlatBufferFile<PipelineDef>> pipeline_;
  FakeDriver driver_{"fake", {.dispatch_queue_count = 1, .separate_transfer_queue = true}};
};

TEST_F(FakeDriverTest, OneDispatchQueueAndASeparateTransferQueue) {
  ASSERT_EQ(driver_.dispatch_queues().size(), 1u);
  EXPECT_EQ(driver_.dispatch_queues()[0]->name(), "fake0");
  ASSERT_NE(driver_.transfer_queue(), nullptr);
  EXPECT_EQ(driver_.transfer_queue()->name(), "faket");
  EXPECT_EQ(DeviceQueueCapsString(driver_.transfer_queue()->caps()), "kTransfer");
  // A placement puts a colon between driver and queue, so "fake:t" finds the queue named "faket".
  LX_ASSERT_OK_AND_ASSIGN(DeviceQueue * transfer,
                          driver_.ResolvePlacement(DevicePlacement::FromString("fake:t")));
  EXPECT_EQ(transfer, driver_.transfer_queue());
  // The default mode is unchanged: the first dispatch queue doubles as transfer queue.
  FakeDriver shared("s");
  EXPECT_EQ(shared.transfer_queue(), shared.dispatch_queues()[0]);
}

TEST_F(FakeDriverTest, BuiltinExecutablesRunEveryStride) {
  auto add1 = Load(Add1Executable("fake", TensorAttr(DataType::kFloat32, Shape{1, 2})));
  ASSERT_EQ(add1->variants().size(), 4u);
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    const int stride = kBuiltinStrides[k];
    EXPECT_EQ(add1->variants()[k].definition->dispatch_stride(), stride);
    EXPECT_EQ(add1->variants()[k].inputs[0].shape, (Shape{stride, 2}));
    // One step of shape {1, 2} holds two floats, so stride 4 takes eight: 0, 0.5, up to 3.5,
    // expected back as 1 to 4.5. Halves are exact in float, which lets the vectors be compared for
    // equality.
    std::vector<float> in(2 * stride);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<float>(i) * 0.5f;
    auto x = DeviceBuffer(driver_, in);
    auto y = DeviceBuffer(driver_, std::vector<float>(in.size()));
    const BufferBinding inputs[] = {{x.get(), add1->variants()[k].inputs[0]}};
    const BufferBinding outputs[] = {{y.get(), add1->variants()[k].outputs[0]}};
    LX_ASSERT_OK(driver_.dispatch_queues()[0]->Dispatch({add1.get(), k, {}, inputs, outputs}));
    std::vector<float> expected = in;
    for (float& v : expected) v += 1;
    EXPECT_EQ(Read(y.get()), expected);
  }

  auto accumulate =
      Load(AccumulatorExecutable("fake", TensorAttr(DataType::kFloat32, Shape{2})));
  const auto& variant = accumulate->variants()[1];  // stride 2: [4]
  ASSERT_EQ(variant.definition->state_edges()->size(), 1u);
  EXPECT_EQ(variant.definition->state_edges()->Get(0)->input()->str(), "state_in");
  auto x = DeviceBuffer(driver_, {1, 2, 3, 4});
  auto state = DeviceBuffer(driver_, {10, 20, 30, 40});
  auto out = DeviceBuffer(driver_, {0, 0, 0, 0});
  // Bindings follow the variant's input order, "x" and then "state_in".
  const BufferBinding inputs[] = {{x.get(), variant.inputs[0]}, {state.get(), variant.inputs[1]}};
  const BufferBinding outputs[] = {{out.get(), variant.outputs[0]}};
  LX_ASSERT_OK(driver_.dispatch_queues()[0]->Dispatch({accumulate.get(), 1, {}, inputs, outputs}));
  EXPECT_THAT(Read(out.get()), ElementsAre(11, 22, 33, 44));
  // Four add1 dispatches, one per stride, plus the accumulate one.
  EXPECT_EQ(driver_.dispatch_count(), 5);
}

TEST_F(FakeDriverTest, OperationLogRecordsEachQueueOperation) {
  auto a = DeviceBuffer(driver_, {1, 2, 3, 4});
  auto b = DeviceBuffer(driver_, {0, 0, 0, 0});
  DeviceQueue* transfer = driver_.transfer_queue();
  // Offsets and lengths are in bytes: this moves the floats 2 and 3 to the front of b, and the
  // fill below sets its other two to 5.
  LX_ASSERT_OK(transfer->CopyBuffer(a.get(), 4, b.get(), 0, 8));
  LX_ASSERT_OK(transfer->FillBuffer(b.get(), 8, 8, ScalarValue(DataType::kFloat32, {}, 5)));
  float host[4] = {};
  LX_ASSERT_OK(transfer->ReadBuffer(b.get(), 0, host, 0, 16));
  // Host offset 4 picks the 3 just read back. The log line of a write names only the target's
  // offset.
  LX_ASSERT_OK(transfer->WriteBuffer(host, 4, a.get(), 0, 4));
  // A refused operation is not logged.
  EXPECT_FALSE(transfer->CopyBuffer(a.get(), 12, b.get(), 0, 8).ok());
  EXPECT_THAT(Read(b.get()), ElementsAre(2, 3, 5, 5));
  const std::string sa = a->DebugStringShort();
  const std::string sb = b->DebugStringShort();
  std::vector<std::string> log;
  for (const FakeOperation& operation : driver_.operations()) log.push_back(operation.DebugString());
  EXPECT_THAT(log, ElementsAre("copy faket " + sa + "@4 -> " + sb + "@0 +8",
                               "fill faket " + sb + "@8 +8", "read faket " + sb + "@0 +16",
                               "write faket " + sa + "@0 +4"));
  driver_.ClearOperations();
  EXPECT_TRUE(driver_.operations().empty());
}

TEST_F(FakeDriverTest, CanUseBufferLikeCanBeSet) {
  FakeAllocator* allocator = driver_.fake_allocator();
  auto own = DeviceBuffer(driver_, {1});
  // Declared before `foreign`, so the driver and its allocator outlive this reference to the
  // buffer.
  FakeDriver other("other");
  auto foreign = DeviceBuffer(other, {1});
  EXPECT_TRUE(allocator->CanUseBuffer(own.get(), BufferUsage::kTransfer));
  EXPECT_TRUE(allocator->CanUseBuffer(foreign.get(), BufferUsage::kTransfer));
  allocator->RefuseForeignBuffers();
  EXPECT_TRUE(allocator->CanUseBuffer(own.get(), BufferUsage::kTransfer));
  EXPECT_FALSE(allocator->CanUseBuffer(foreign.get(), BufferUsage::kTransfer));
  // A rule decides for the allocator's own buffers as well, so this one refuses even `own`.
  allocator->set_can_use_buffer_like(
      [](Allocator*, MemoryType, BufferUsage, BufferUsage) { return false; });
  EXPECT_FALSE(allocator->CanUseBuffer(own.get(), BufferUsage::kTransfer));
  allocator->set_can_use_buffer_like(nullptr);
  EXPECT_TRUE(allocator->CanUseBuffer(foreign.get(), BufferUsage::kTransfer));
}

TEST(RegisterFakeDriverTest, UnderAChosenNameOrTflite) {
  DeviceDriverRegistry registry;
  // The registered name also becomes the name of the driver the factory creates.
  LX_ASSERT_OK(RegisterFakeDriver(&registry, "mine", {.dispatch_queue_count = 3}));
  LX_ASSERT_OK(RegisterFakeDriver(&registry));
  LX_ASSERT_OK_AND_ASSIGN(auto mine, registry.Create("mine"));
  EXPECT_EQ(mine->name(), "mine");
  EXPECT_EQ(mine->dispatch_queues().size(), 3u);
  LX_ASSERT_OK_AND_ASSIGN(auto tflite, registry.Create("tflite"));
  EXPECT_EQ(tflite->name(), "tflite");
  EXPECT_EQ(tflite->dispatch_queues().size(), 2u);
}

}  // namespace
}  // namespace quorrel::device::inference::testing
