/*
 * Exercises DeviceManager and DevicePlacementResolver with fake drivers and pipelines built in
 * memory. Most manager tests register fakes, wrap a built pipeline, load it for some placements
 * and then inspect the resulting set or the exact error text. The fixture owns both the pipeline
 * bytes and the manager, so the raw driver pointers that tests keep are valid until the test ends.
 * Other tests cover how long the pipeline bytes are held, dispatch strides, driver registration
 * and the allocators that placements share.
 */
#include "quorrel/device/inference/device_manager.h"

#include <memory>
#include <sstream>
#include <string>
#include <vector>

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
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::AsBytes;
using testing::BuildPipeline;
using testing::EdgeSpec;
using testing::ExecutableSpec;
using testing::FakeDriver;
using testing::FakeExecutable;
using testing::PipelineSpec;
using testing::TargetSpec;
using testing::VariantSpec;

// One variant that covers the kinds of edge the edge map sorts. Input ids has stride axis 0,
// state_in is fed from state_out, and plain is neither. Output logits gives its axis as -1, which
// ends up the same as having none, while state_out is both a state output and an edge with stride
// axis 1. Without a stride the variant counts as stride 1.
VariantSpec StatefulVariant(std::optional<int32_t> stride = std::nullopt) {
  VariantSpec variant;
  variant.dispatch_stride = stride;
  variant.inputs = {EdgeSpec{"ids", TensorAttr(DataType::kInt32, Shape{1, 8}), 0, "ids_node"},
                    EdgeSpec{"state_in", TensorAttr(DataType::kFloat32, Shape{1, 16})},
                    EdgeSpec{"plain", TensorAttr(DataType::kFloat32, Shape{4})}};
  variant.outputs = {EdgeSpec{"logits", TensorAttr(DataType::kFloat32, Shape{1, 32}), -1},
                     EdgeSpec{"state_out", TensorAttr(DataType::kFloat32, Shape{1, 16}), 1}};
  variant.state_edges = {{"state_in", "state_out"}};
  return variant;
}

// Members are destroyed in reverse order, so the manager and its drivers go before the pipeline
// bytes. Sets are locals of the test bodies and go before both, as DeviceManager requires.
class DeviceManagerTest : public ::testing::Test {
 protected:
  // Keeps the built bytes in bytes_ because the wrapped file is given a view of them. Each string
  // has its own heap allocation, so wrapping further pipelines in the same test moves only the
  // pointers and leaves earlier views intact.
  std::unique_ptr<FlatBufferFile<PipelineDef>> Wrap(const PipelineSpec& spec) {
    bytes_.push_back(std::make_unique<std::string>(BuildPipeline(spec)));
    auto file = WrapPipelineBuffer(AsBytes(*bytes_.back()));
    LX_CHECK_OK(file.status());
    // The unique_ptr cannot be copied, so it is moved out of the StatusOr.
    return *std::move(file);
  }
  // Hands the driver to the manager and returns a borrowed pointer for setting its behaviour and
  // comparing results. The pointer is taken before the move, which leaves the unique_ptr null.
  FakeDriver* AddFake(const std::string& name) {
    auto driver = std::make_unique<FakeDriver>(name);
    FakeDriver* raw = driver.get();
    LX_CHECK_OK(manager_.RegisterDevice(std::move(driver)));
    return raw;
  }

  std::vector<std::unique_ptr<std::string>> bytes_;
  DeviceManager manager_;
};

TEST_F(DeviceManagerTest, LoadsAPipelineOntoTheFakeDriver) {
  FakeDriver* fake = AddFake("fake");
  // Only fake_exe can be chosen: the target of other_exe is tflite, and no registered driver has
  // that name. The chosen executable has one variant without a stride and one with stride 2.
  const PipelineSpec spec{
      "decoder",
      {ExecutableSpec{"other_exe", TargetSpec{"tflite", "", 0}, {StatefulVariant()}, {}},
       ExecutableSpec{"fake_exe", TargetSpec{"fake", "a1", 1}, {StatefulVariant(), StatefulVariant(2)}, {}}}};
  const DevicePlacement placements[] = {DevicePlacement::FromString("fake:0"),
                                        DevicePlacement::FromString("fake:1")};
  LX_ASSERT_OK_AND_ASSIGN(auto set, manager_.LoadPipeline(Wrap(spec), placements, nullptr));
  EXPECT_EQ(fake->load_count(), 1);  // two placements on one driver: one executable
  ASSERT_EQ(set->executables().size(), 1u);
  const auto* executable = static_cast<const FakeExecutable*>(set->executables()[0].get());
  EXPECT_EQ(executable->target().ToString(), "fake:a1:fixed");
  ASSERT_EQ(executable->placements().size(), 2u);
  EXPECT_EQ(executable->placements()[1].ToString(), "fake:1");
  // The name comes from the executable, not from the pipeline, which is called decoder.
  EXPECT_EQ(set->name(), "fake_exe");

  EXPECT_EQ(set->inputs().size(), 3u);
  EXPECT_EQ(set->outputs().size(), 2u);
  ASSERT_EQ(set->state_edges().size(), 1u);
  // State edges are given by name in the variant and stored as positions: state_in is input 1 and
  // state_out is output 1.
  EXPECT_EQ(set->state_edges()[0].input_index, 1);
  EXPECT_EQ(set->state_edges()[0].output_index, 1);
  // Of the inputs, plain (2) is the only one with neither a stride axis nor a state edge. Of the
  // outputs, logits (0) is plain because its axis is -1, and state_out (1) appears as a state
  // output as well as having an axis.
  const ExecutableEdgeMap& map = set->edge_map();
  EXPECT_THAT(map.plain_inputs, ElementsAre(2));
  EXPECT_THAT(map.input_dispatch_stride_axes, ElementsAre(std::make_pair(0, 0)));
  EXPECT_THAT(map.state_inputs, ElementsAre(1));
  EXPECT_THAT(map.plain_outputs, ElementsAre(0));
  EXPECT_THAT(map.state_outputs, ElementsAre(1));
  EXPECT_EQ(map.GetOutputDispatchStrideAxis(0), std::nullopt);
  EXPECT_EQ(map.GetOutputDispatchStrideAxis(1), 1);
  // The index is the stride. Nothing has stride 0, the variant without a stride sets bit 1, and
  // StatefulVariant(2) sets bit 2.
  EXPECT_THAT(set->supported_dispatch_strides(), ElementsAre(false, true, true));

  EXPECT_THAT(set->Find(DevicePlacement{}), IsOkAndHolds(executable));
  EXPECT_THAT(set->Find(static_cast<const DeviceDriver*>(fake)), IsOkAndHolds(executable));
  // Never registered with the manager, so no executable in the set was loaded on it.
  FakeDriver stranger("stranger");
  EXPECT_THAT(set->Find(static_cast<const DeviceDriver*>(&stranger)),
              StatusIs(absl::StatusCode::kNotFound,
                       "Unable to find a registered executable for the given device in set "
                       "fake_exe"));

  // The whole text is compared, so key order and spacing count. An edge without a node name prints
  // an empty string instead of leaving the key out, and state edges print as indices, not names.
  std::ostringstream json;
  set->SerializeDebugJson(json);
  EXPECT_EQ(json.str(),
            "{\"name\": \"fake_exe\", \"inputs\": [{\"name\": \"ids\", \"graphNodeName\": "
            "\"ids_node\", \"attr\": {\"dataType\": \"int32\", \"shape\": [1,8]}}, {\"name\": "
            "\"state_in\", \"graphNodeName\": \"\", \"attr\": {\"dataType\": \"float32\", "
            "\"shape\": [1,16]}}, {\"name\": \"plain\", \"graphNodeName\": \"\", \"attr\": "
            "{\"dataType\": \"float32\", \"shape\": [4]}}], \"outputs\": [{\"name\": \"logits\", "
            "\"graphNodeName\": \"\", \"attr\": {\"dataType\": \"float32\", \"shape\": [1,32]}}, "
            "{\"name\": \"state_out\", \"graphNodeName\": \"\", \"attr\": {\"dataType\": "
            "\"float32\", \"shape\": [1,16]}}], \"state_edges\": [{\"input\": 1, \"output\": "
            "1}], \"executables\": [{\"target\": \"fake:a1:fixed\"}]}");
}

// Follows the chain of ownership that LoadPipeline sets up: the set owns the executable, whose
// file holds a member of the share group, and the group holds the pipeline file. The counter shows
// when the last link lets go.
TEST_F(DeviceManagerTest, LoadedExecutablesKeepThePipelineBytes) {
  AddFake("fake");
  const std::string bytes = BuildPipeline(
      {"p", {ExecutableSpec{"exe", TargetSpec{"fake", "", 0}, {StatefulVariant()}, {}}}});
  int released = 0;
  LX_ASSERT_OK_AND_ASSIGN(auto verified, WrapPipelineBuffer(AsBytes(bytes)));
  // A second file over the same root, created for its release callback. The verified file only
  // supplies the root pointer and stays alive in this scope.
  LX_ASSERT_OK_AND_ASSIGN(auto file, FlatBufferFile<PipelineDef>::Create(
                                         verified->root(), [&released] { ++released; }));
  const DevicePlacement placements[] = {DevicePlacement::FromString("fake")};
  LX_ASSERT_OK_AND_ASSIGN(auto set, manager_.LoadPipeline(std::move(file), placements, nullptr));
  // The file was moved into LoadPipeline, which has returned, so only the loaded executable can
  // still be holding it.
  EXPECT_EQ(released, 0);
  set.reset();
  // Exactly one release, even though ownership passed through a share group.
  EXPECT_EQ(released, 1);
}

// Walks through the ways a load can fail, roughly in the order LoadPipeline reaches them, and
// checks that each reports its own status.
TEST_F(DeviceManagerTest, PipelineLoadFailures) {
  FakeDriver* fake = AddFake("fake");
  const PipelineSpec foreign{
      "p", {ExecutableSpec{"exe", TargetSpec{"tflite", "", 0}, {StatefulVariant()}, {}}}};
  const DevicePlacement fake_placement[] = {DevicePlacement::FromString("fake")};
  // This pipeline would fail for the fake driver as well, but the empty placement list is noticed
  // first.
  EXPECT_THAT(manager_.LoadPipeline(Wrap(foreign), {}, nullptr),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "At least one device placement is required to load a pipeline; even if "
                       "it's {}"));
  // The placement names a registered driver and so resolves; the load fails afterwards because the
  // only executable targets tflite.
  EXPECT_THAT(manager_.LoadPipeline(Wrap(foreign), fake_placement, nullptr),
              StatusIs(absl::StatusCode::kNotFound,
                       "Pipeline 'p' has no matching executable for the requested placements: "
                       "[fake]; available executables: "));
  const PipelineSpec own{
      "p", {ExecutableSpec{"exe", TargetSpec{"fake", "", 0}, {StatefulVariant()}, {}}}};
  // Here the executable does match, and the filter takes it away. The result is the same error as
  // when nothing matched in the first place.
  EXPECT_THAT(manager_.LoadPipeline(Wrap(own), fake_placement,
                                    [](std::vector<const ExecutableDef*>* candidates) {
                                      candidates->clear();
                                    }),
              StatusIs(absl::StatusCode::kNotFound, HasSubstr("has no matching executable")));
  // One executable without a target fails the whole load, before any placement is resolved.
  const PipelineSpec no_target{"p", {ExecutableSpec{"exe", std::nullopt, {StatefulVariant()}, {}}}};
  EXPECT_THAT(manager_.LoadPipeline(Wrap(no_target), fake_placement, nullptr),
              StatusIs(absl::StatusCode::kInvalidArgument, "No target specified"));

  // State edges refer to their ends by edge name, and an unknown name fails the load. The message
  // gives the executable's name, exe, although it says pipeline.
  VariantSpec broken = StatefulVariant();
  broken.state_edges = {{"missing", "state_out"}};
  const PipelineSpec bad_state{
      "p", {ExecutableSpec{"exe", TargetSpec{"fake", "", 0}, {broken}, {}}}};
  EXPECT_THAT(manager_.LoadPipeline(Wrap(bad_state), fake_placement, nullptr),
              StatusIs(absl::StatusCode::kNotFound,
                       "State edge input 'missing' not found on pipeline exe"));
  // state_in exists, so the input side is now found and the error has to come from the output
  // name.
  broken.state_edges = {{"state_in", "nowhere"}};
  const PipelineSpec bad_output{
      "p", {ExecutableSpec{"exe", TargetSpec{"fake", "", 0}, {broken}, {}}}};
  EXPECT_THAT(manager_.LoadPipeline(Wrap(bad_output), fake_placement, nullptr),
              StatusIs(absl::StatusCode::kNotFound,
                       "State edge output 'nowhere' not found on pipeline exe"));

  // The driver's own error reaches the caller unchanged. The pipeline is one that would otherwise
  // load.
  fake->set_load_status(absl::ResourceExhaustedError("no memory"));
  EXPECT_THAT(manager_.LoadPipeline(Wrap(own), fake_placement, nullptr),
              StatusIs(absl::StatusCode::kResourceExhausted, "no memory"));

  // The fake driver is still set to fail with no memory, so a different error shows that
  // resolution stopped the load before any driver was asked.
  EXPECT_THAT(manager_.LoadPipeline(Wrap(own), {DevicePlacement::FromString("gpu")}, nullptr),
              StatusIs(absl::StatusCode::kNotFound,
                       "Unable to resolve placement as driver 'gpu' was not found; gpu"));
}

// A stride counts only if every executable has it. on_a offers 1, 2 and 4; on_b offers 1, through
// its variant without a stride, and 4. The common strides are 1 and 4, so stride 2 stays false
// although on_a has it.
TEST_F(DeviceManagerTest, StridesSupportedByEveryExecutable) {
  AddFake("a");
  AddFake("b");
  const PipelineSpec spec{
      "p",
      {ExecutableSpec{"on_a", TargetSpec{"a", "", 0},
                      {StatefulVariant(1), StatefulVariant(2), StatefulVariant(4)}, {}},
       ExecutableSpec{"on_b", TargetSpec{"b", "", 0}, {StatefulVariant(), StatefulVariant(4)}, {}}}};
  const DevicePlacement placements[] = {DevicePlacement::FromString("a"),
                                        DevicePlacement::FromString("b")};
  LX_ASSERT_OK_AND_ASSIGN(auto set, manager_.LoadPipeline(Wrap(spec), placements, nullptr));
  // Two drivers, each with its own matching executable, give two entries, unlike two placements on
  // one driver.
  EXPECT_EQ(set->executables().size(), 2u);
  EXPECT_THAT(set->supported_dispatch_strides(), ElementsAre(false, true, false, false, true));
}

// Loads a definition taken from inside a pipeline buffer. The files get no release callback, so
// the local bytes have to outlive the set; they are declared first and destroyed last.
TEST_F(DeviceManagerTest, LoadExecutable) {
  AddFake("fake");
  const std::string bytes = BuildPipeline(
      {"p", {ExecutableSpec{"solo", TargetSpec{"fake", "", 0}, {StatefulVariant()}, {}}}});
  LX_ASSERT_OK_AND_ASSIGN(auto pipeline, WrapPipelineBuffer(AsBytes(bytes)));
  const ExecutableDef* definition = pipeline->root()->executables()->Get(0);
  const DevicePlacement placements[] = {DevicePlacement::FromString("fake")};
  LX_ASSERT_OK_AND_ASSIGN(auto file, FlatBufferFile<ExecutableDef>::Create(definition, nullptr));
  LX_ASSERT_OK_AND_ASSIGN(auto set, manager_.LoadExecutable(std::move(file), placements));
  EXPECT_EQ(set->name(), "solo");
  // The first file was moved into the manager, so the second call needs a new one over the same
  // definition.
  LX_ASSERT_OK_AND_ASSIGN(auto again, FlatBufferFile<ExecutableDef>::Create(definition, nullptr));
  // With no placements there are no drivers and nothing is loaded, and the error is that of
  // creating an empty set. LoadPipeline has its own message for this case.
  EXPECT_THAT(manager_.LoadExecutable(std::move(again), {}),
              StatusIs(absl::StatusCode::kInvalidArgument, "One or more executables required"));
}

// Tests the resolver without a manager, so the drivers here are plain locals that it does not own.
TEST(DevicePlacementResolverTest, ResolvesByNameDefaultAndTargets) {
  DevicePlacementResolver resolver;
  EXPECT_THAT(resolver.Resolve(DevicePlacement::FromString("tflite")),
              StatusIs(absl::StatusCode::kFailedPrecondition,
                       "No drivers have been registered; unable to resolve placement"));
  FakeDriver nop("nop");
  resolver.Register(&nop);
  resolver.Register(&nop);  // twice: kept once
  // No driver is called tflite, yet the error is a refusal by nop, not a failed lookup by name.
  EXPECT_THAT(resolver.Resolve(DevicePlacement::FromString("tflite")),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       HasSubstr("Driver 'nop' unable to resolve placement")));

  DevicePlacementResolver targets_resolver;
  // The number is how many dispatch queues the fake has. The one with none is registered first,
  // which makes it the default driver.
  FakeDriver a("a", 1), b("b", 1), empty("empty", 0);
  targets_resolver.Register(&empty);
  targets_resolver.Register(&a);
  targets_resolver.Register(&b);
  // An empty placement goes to the default driver, and Resolve does not move on to a or b when
  // that driver has no queue.
  EXPECT_THAT(targets_resolver.Resolve(DevicePlacement{}),
              StatusIs(absl::StatusCode::kFailedPrecondition,
                       "Default driver empty has no dispatch queues"));
  EXPECT_THAT(targets_resolver.Resolve(DevicePlacement::FromString("b")),
              IsOkAndHolds(b.dispatch_queues()[0]));
  // No driver matches x, but b matches the second target. With targets given, the default
  // placement therefore reaches b instead of failing on the default driver as above.
  const Target targets[] = {*Target::FromParts("x", "", {}), *Target::FromParts("b", "", {})};
  EXPECT_THAT(targets_resolver.ResolveForTargets(DevicePlacement{}, targets),
              IsOkAndHolds(b.dispatch_queues()[0]));
  const Target none[] = {*Target::FromParts("x", "y", InferenceType::kMixed)};
  EXPECT_THAT(targets_resolver.ResolveForTargets(DevicePlacement{}, none),
              StatusIs(absl::StatusCode::kNotFound,
                       "Unable to resolve default placement as no driver was not found that can "
                       "load the available targets [x:y:mixed]"));
  // The reverse lookup, from an allocator to the driver that provides it. The host-local allocator
  // belongs to no registered driver.
  EXPECT_THAT(targets_resolver.ResolveForAllocator(b.allocator()), IsOkAndHolds(&b));
  EXPECT_THAT(targets_resolver.ResolveForAllocator(Allocator::host_local()),
              StatusIs(absl::StatusCode::kNotFound,
                       "Unable to find a device driver that provides the specified allocator"));
}

TEST_F(DeviceManagerTest, RegistersDeviceTypesOnce) {
  // The registry is shared by the whole process, and a static initialiser runs once, so running
  // this test repeatedly in one process does not register the factory again.
  static const bool registered = [] {
    LX_CHECK_OK(testing::RegisterFakeDriver(DeviceDriverRegistry::Get(), "registry_fake"));
    return true;
  }();
  (void)registered;
  LX_ASSERT_OK(manager_.RegisterDeviceType("registry_fake"));
  LX_ASSERT_OK_AND_ASSIGN(DeviceQueue * queue,
                          manager_.ResolvePlacement(DevicePlacement::FromString("registry_fake")));
  LX_ASSERT_OK(manager_.RegisterDeviceType("registry_fake"));
  // Getting the same queue as before shows that the second registration kept the existing driver.
  EXPECT_THAT(manager_.ResolvePlacement(DevicePlacement::FromString("registry_fake")),
              IsOkAndHolds(queue));
  // Nothing resolves this name, so the manager asks the registry, whose error comes back as it is.
  EXPECT_THAT(manager_.RegisterDeviceType("unknown_type"),
              StatusIs(absl::StatusCode::kNotFound, "Driver factory not registered: unknown_type"));
}

TEST_F(DeviceManagerTest, AllocatorsSharedByPlacements) {
  FakeDriver* a = AddFake("a");
  AddFake("b");
  const DevicePlacement one[] = {DevicePlacement::FromString("a")};
  // A single placement has nothing to be compared with, so its allocator is returned directly.
  EXPECT_THAT(manager_.FindCompatibleAllocator(MemoryType::kHostLocal, BufferUsage::kAll, one),
              IsOkAndHolds(a->allocator()));
  EXPECT_THAT(manager_.FindCompatibleAllocator(MemoryType::kHostLocal, BufferUsage::kAll, {}),
              StatusIs(absl::StatusCode::kInvalidArgument, "No placements provided"));
  const DevicePlacement both[] = {DevicePlacement::FromString("a"),
                                  DevicePlacement::FromString("b")};
  // Device-visible dispatch memory of either fake driver serves the other.
  EXPECT_THAT(manager_.FindCompatibleAllocator(MemoryType::kHostVisible | MemoryType::kDeviceVisible,
                                               BufferUsage::kDispatch, both),
              IsOkAndHolds(a->allocator()));
  // The same two drivers as above, but without kDeviceVisible neither allocator can stand in for
  // the other.
  EXPECT_THAT(manager_.FindCompatibleAllocator(MemoryType::kHostLocal, BufferUsage::kAll, both),
              StatusIs(absl::StatusCode::kNotFound,
                       "No single allocator found that is compatible with all placements"));

  EXPECT_THAT(manager_.AllocateDeviceVisibleBuffer(MemoryType::kTransient, BufferUsage::kAll, 4, one),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Host-local buffers require the kHostLocal bit: kTransient"));
  LX_ASSERT_OK_AND_ASSIGN(auto visible, manager_.AllocateDeviceVisibleBuffer(
                                            MemoryType::kHostVisible, BufferUsage::kDispatch, 4, one));
  // The request had only kHostVisible; the manager added the device-visible bit.
  EXPECT_EQ(visible->memory_type(), MemoryType::kHostVisible | MemoryType::kDeviceVisible);
  EXPECT_EQ(visible->allocator(), a->allocator());
  // FindCompatibleAllocator refused kHostLocal for these placements just above. It succeeds here
  // because kDeviceVisible is added before the search.
  LX_ASSERT_OK_AND_ASSIGN(auto shared, manager_.TryAllocateDeviceVisibleBuffer(
                                           MemoryType::kHostLocal, BufferUsage::kAll, 4, both));
  EXPECT_EQ(shared->allocator(), a->allocator());
  // Without a shared allocator, plain host memory.
  const DevicePlacement unresolvable[] = {DevicePlacement::FromString("a"),
                                          DevicePlacement::FromString("missing")};
  LX_ASSERT_OK_AND_ASSIGN(auto fallback,
                          manager_.TryAllocateDeviceVisibleBuffer(MemoryType::kHostLocal,
                                                                  BufferUsage::kAll, 4,
                                                                  unresolvable));
  EXPECT_EQ(fallback->allocator(), Allocator::host_local());
  // The device-visible bit added for the search has been removed again for host memory.
  EXPECT_EQ(fallback->memory_type(), MemoryType::kHostLocal);
  EXPECT_THAT(manager_.AllocateDeviceLocalBuffer(MemoryType::kHostLocal, BufferUsage::kAll, 4, one),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Device-local buffers require the kDeviceLocal bit: kHostLocal"));
  // kDeviceVisible on its own is accepted because any bit of the kDeviceLocal mask will do.
  LX_EXPECT_OK(
      manager_.AllocateDeviceLocalBuffer(MemoryType::kDeviceVisible, BufferUsage::kAll, 4, one));
}

}  // namespace
}  // namespace quorrel::device::inference
