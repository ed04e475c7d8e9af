/*
 * Tests the path from a placement's text to a queue and from a driver's name to a loaded
 * executable. Fake drivers take the place of devices, and the registrations go to local
 * registries, so they don't leak into the process-wide one. The last test builds a pipeline in
 * memory, loads its first executable on a fake driver and compares the variants with the specs
 * they came from.
 */
#include "quorrel/device/inference/device_driver.h"

#include <memory>
#include <string>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/device_driver_registry.h"
#include "quorrel/device/inference/pipeline_file.h"
#include "quorrel/device/inference/testing/fake_driver.h"
#include "quorrel/device/inference/testing/pipeline_builder.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::IsOkAndHolds;
using ::lexora::testing::StatusIs;
using testing::FakeDriver;

TEST(DevicePlacementTest, ParseAndText) {
  // Each row gives the input, the expected name and queue, and the text printed back. Queue -1 is
  // the default and -2 the transfer queue. The last column differs from the input where parsing
  // drops something: "tflite:" loses its colon and "x:12ab" its trailing letters.
  const struct {
    const char* text;
    const char* driver;
    int queue;
    const char* back;
  } kCases[] = {
      {"tflite", "tflite", -1, "tflite"},
      {"tflite:", "tflite", -1, "tflite"},
      {"tflite:t", "tflite", -2, "tflite:t"},
      {"tflite:2", "tflite", 2, "tflite:2"},
      {":3", "", 3, ""},  // no name: no text, whatever the queue
      {"", "", -1, ""},
      {"a:b:c", "a", 0, "a:0"},  // the digits the parser reads before the first non-digit
      {"x:12ab", "x", 12, "x:12"},
  };
  for (const auto& c : kCases) {
    // All rows share the same assertions, so the trace tells which input failed.
    SCOPED_TRACE(c.text);
    const DevicePlacement placement = DevicePlacement::FromString(c.text);
    EXPECT_EQ(placement.driver_name, c.driver);
    EXPECT_EQ(placement.queue_index, c.queue);
    EXPECT_EQ(placement.ToString(), c.back);
    EXPECT_EQ(placement.DebugStringShort(), c.back);
  }
}

TEST(DeviceQueueCapsTest, Text) {
  EXPECT_EQ(DeviceQueueCapsString(DeviceQueueCaps::kTransfer | DeviceQueueCaps::kDispatch),
            "kTransfer|kDispatch");
  EXPECT_EQ(DeviceQueueCapsString(DeviceQueueCaps::kDispatch), "kDispatch");
  // 5 is kTransfer plus an unnamed bit of value 4, which is printed as a number with an h after
  // it.
  EXPECT_EQ(DeviceQueueCapsString(static_cast<DeviceQueueCaps>(5)), "kTransfer|4h");
  EXPECT_EQ(DeviceQueueCapsString(static_cast<DeviceQueueCaps>(0)), "");
}

TEST(DeviceDriverRegistryTest, OneFactoryPerName) {
  DeviceDriverRegistry registry;
  // An empty name asks whether anything at all is registered.
  EXPECT_FALSE(registry.HasDriver(""));
  EXPECT_THAT(registry.Create(""), StatusIs(absl::StatusCode::kNotFound, "No drivers registered"));
  // Counts runs of the first factory, to show that it stays in place and that each Create runs it
  // anew.
  int first_calls = 0;
  LX_ASSERT_OK(registry.Register("tflite", [&]() -> absl::StatusOr<std::unique_ptr<DeviceDriver>> {
    ++first_calls;
    return std::unique_ptr<DeviceDriver>(std::make_unique<FakeDriver>("tflite"));
  }));
  // If this factory replaced the first, the Create calls below would return its internal error.
  EXPECT_THAT(registry.Register("tflite", []() -> absl::StatusOr<std::unique_ptr<DeviceDriver>> {
    return absl::InternalError("second factory");
  }),
              StatusIs(absl::StatusCode::kAlreadyExists, "Driver already registered: tflite"));
  EXPECT_TRUE(registry.HasDriver(""));
  EXPECT_TRUE(registry.HasDriver("tflite"));
  EXPECT_FALSE(registry.HasDriver("TFLite"));
  LX_ASSERT_OK_AND_ASSIGN(auto driver, registry.Create("tflite"));
  EXPECT_EQ(driver->name(), "tflite");
  // "tflite" is still the only entry, so the empty name can only pick that one; "broken" is
  // registered later for this reason.
  LX_ASSERT_OK_AND_ASSIGN(auto by_default, registry.Create(""));
  // One run for Create("tflite") and one for Create("").
  EXPECT_EQ(first_calls, 2);
  EXPECT_THAT(registry.Create("other"),
              StatusIs(absl::StatusCode::kNotFound, "Driver factory not registered: other"));

  // An error from the factory itself reaches the caller unchanged.
  LX_ASSERT_OK(registry.Register("broken", []() -> absl::StatusOr<std::unique_ptr<DeviceDriver>> {
    return absl::UnavailableError("no device");
  }));
  EXPECT_THAT(registry.Create("broken"), StatusIs(absl::StatusCode::kUnavailable, "no device"));

  DeviceDriverRegistry with_default("tflite");
  LX_ASSERT_OK(testing::RegisterFakeDriver(&with_default, "tflite"));
  // Create without an argument looks up the default name given to the constructor.
  LX_EXPECT_OK(with_default.Create());
  EXPECT_EQ(DeviceDriverRegistry::Get(), DeviceDriverRegistry::Get());
}

TEST(DeviceDriverTest, ResolvesPlacementsToQueues) {
  // Two dispatch queues make 0 and 1 valid and 2 the first index out of bounds.
  FakeDriver driver("fake", 2);
  EXPECT_THAT(driver.ResolvePlacement(DevicePlacement::FromString("fake")),
              IsOkAndHolds(driver.dispatch_queues()[0]));
  EXPECT_THAT(driver.ResolvePlacement(DevicePlacement::FromString("fake:1")),
              IsOkAndHolds(driver.dispatch_queues()[1]));
  EXPECT_THAT(driver.ResolvePlacement(DevicePlacement::FromString("fake:t")),
              IsOkAndHolds(driver.transfer_queue()));
  // With no driver name the placement suits any driver, and the index still selects the queue.
  EXPECT_THAT(driver.ResolvePlacement(DevicePlacement::FromString(":1")),
              IsOkAndHolds(driver.dispatch_queues()[1]));
  // Queue 0 exists on this driver, so the failure comes from the name alone.
  EXPECT_THAT(driver.ResolvePlacement(DevicePlacement::FromString("other:0")),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Driver 'fake' unable to resolve placement meant for another driver: "
                       "other:0"));
  EXPECT_THAT(driver.ResolvePlacement(DevicePlacement::FromString("fake:2")),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Placement queue out of bounds, only 2 queues are available; placement: "
                       "fake:2"));
  // -3 is neither of the two special values, so it is not mapped to queue 0 and fails the bounds
  // check.
  EXPECT_THAT(driver.ResolvePlacement(DevicePlacement{"fake", -3}),
              StatusIs(absl::StatusCode::kInvalidArgument));

  FakeDriver single("one", 1);
  EXPECT_THAT(single.ResolvePlacement(DevicePlacement::FromString("one:1")),
              StatusIs(absl::StatusCode::kInvalidArgument, ::testing::HasSubstr("only 1 queues")));

  EXPECT_TRUE(driver.CanLoadExecutableWithTarget(*Target::FromParts("fake", "", {})));
  EXPECT_FALSE(driver.CanLoadExecutableWithTarget(*Target::FromParts("Fake", "", {})));
}

TEST(DeviceExecutableTest, KeepsVariantAttributesInOrder) {
  using testing::EdgeSpec;
  testing::VariantSpec first;
  // The three inputs differ in type and shape, so a swapped order would show in the checks below.
  first.inputs = {EdgeSpec{"a", TensorAttr(DataType::kInt32, Shape{1})},
                  EdgeSpec{"b", TensorAttr(DataType::kFloat32, Shape{2, 3})},
                  EdgeSpec{"c", TensorAttr(DataType::kUint8, Shape{4}, {128, 0.5})}};
  first.outputs = {EdgeSpec{"y", TensorAttr(DataType::kFloat32, Shape{2})}};
  testing::VariantSpec second;  // no edges at all
  second.dispatch_stride = 2;
  const std::string bytes = testing::BuildPipeline(
      {"p", {{"exe", testing::TargetSpec{"fake", "a1", 1}, {first, second}}}});
  LX_ASSERT_OK_AND_ASSIGN(auto pipeline, WrapPipelineBuffer(testing::AsBytes(bytes)));
  // Points into the pipeline's flatbuffer. The pipeline and its bytes are declared before the
  // executable and so are destroyed after it.
  const ExecutableDef* definition = pipeline->root()->executables()->Get(0);
  LX_ASSERT_OK_AND_ASSIGN(auto file, FlatBufferFile<ExecutableDef>::Create(definition, nullptr));

  // The executable keeps a plain pointer to its driver, so the driver is declared first to outlive
  // it.
  FakeDriver driver("fake");
  LX_ASSERT_OK_AND_ASSIGN(auto executable,
                          driver.LoadExecutable(std::move(file), {DevicePlacement{"fake", 0}}));
  EXPECT_EQ(executable->driver(), &driver);
  EXPECT_EQ(executable->target().ToString(), "fake:a1:fixed");
  ASSERT_EQ(executable->variants().size(), 2u);
  const auto& inputs = executable->variants()[0].inputs;
  ASSERT_EQ(inputs.size(), 3u);
  EXPECT_EQ(inputs[0].DebugStringShort(), "int32 [1]");
  EXPECT_EQ(inputs[1].DebugStringShort(), "float32 [2,3]");
  // Shows that the quantization parameters are carried over along with type and shape.
  EXPECT_EQ(inputs[2].qparams.zero_point, 128);
  EXPECT_EQ(executable->variants()[0].outputs.size(), 1u);
  // A variant without edges still gets an entry, with empty lists, so indexes into variants()
  // match the definition.
  EXPECT_TRUE(executable->variants()[1].inputs.empty());
  EXPECT_TRUE(executable->variants()[1].outputs.empty());
  EXPECT_EQ(executable->variants()[1].definition->dispatch_stride(), 2);
  EXPECT_EQ(executable->AllocateTracingScopes("scope"), "scope");
}

}  // namespace
}  // namespace quorrel::device::inference
