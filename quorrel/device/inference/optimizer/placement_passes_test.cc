/*
 * Checks how recorded commands get their device queues and where event pairs go in when work moves
 * between queues. Tests of placement register fake drivers, record commands into the fixture's
 * encoder, run the pass through Place() and compare the queue names in block order. The
 * synchronization test skips Place() and assigns queues by hand, so that it controls each change
 * of queue. Drivers and commands must be in place before Place() runs, as the pass works on what
 * the resolver and the block hold at that moment.
 */
#include <memory>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/command_encoder.h"
#include "quorrel/device/inference/ir/signal_events_command.h"
#include "quorrel/device/inference/ir/wait_events_command.h"
#include "quorrel/device/inference/optimizer/pass_test_util.h"
#include "quorrel/device/inference/testing/fake_devices.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::StatusIs;
using testing::Add1Executable;
using testing::DeviceTensor;
using ::testing::ElementsAre;
using testing::FakeDevices;
using testing::FakeDriver;
using testing::PipelineSpec;

// Gives one name per command in block order; a command without a queue shows as "-", so an
// unplaced one fails the comparison instead of dereferencing null.
std::vector<std::string> Queues(const Block& block) {
  std::vector<std::string> names;
  for (Command* command : block.commands()) {
    names.push_back(command->device_queue() ? command->device_queue()->name() : "-");
  }
  return names;
}

// No driver's allocator is involved, so a load or store of this tensor gives placement no hint. A
// failed allocation aborts the test binary.
std::unique_ptr<Tensor> HostTensor(int n) {
  auto tensor = Tensor::Allocate(DataType::kFloat32, Shape{n});
  LX_CHECK_OK(tensor.status());
  return *std::move(tensor);
}

class PlacementPassTest : public ::testing::Test {
 protected:
  // Builds a new pass on every call, so a test may change a command's queue and place the same
  // block again.
  absl::Status Place() {
    DevicePlacementPass pass(devices_.resolver());
    return pass.Run(encoder_.block());
  }
  Block* block() { return encoder_.block(); }
  // The index counts every recorded command, constants included, and must be below the number of
  // commands.
  Command* CommandAt(int index) {
    Command* command = block()->commands().front();
    for (int i = 0; i < index; ++i) command = block()->commands().next(command);
    return command;
  }

  // Declared before the encoder so that it is destroyed after it: the recorded commands go first,
  // while the fake devices still exist.
  FakeDevices devices_;
  CommandEncoder encoder_;
};

TEST_F(PlacementPassTest, EmptyBlocksAreLeftAlone) {
  devices_.AddDriver("fake");
  LX_EXPECT_OK(Place());
  LX_EXPECT_OK(BlockPass::Apply<CrossQueueTransferInsertionPass>(block()));
  EXPECT_TRUE(block()->commands().empty());
}

TEST_F(PlacementPassTest, PlacementSpreadsFromConsumersAndProducers) {
  FakeDriver* fake = devices_.AddDriver("fake", {.dispatch_queue_count = 2});
  auto source = HostTensor(4);
  auto target = HostTensor(4);
  // A, B, C: each feeds the next and only C has a queue.
  LX_ASSERT_OK_AND_ASSIGN(TensorRef a, encoder_.Load(*source));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef b, encoder_.Identity(a));
  LX_ASSERT_OK(encoder_.Store(b, *target));
  // Only the store gets a queue, and not the default one: "fake0" in the result would mean that
  // the load or the identity had fallen back instead of following its consumer.
  CommandAt(2)->set_device_queue(fake->dispatch_queues()[1]);
  LX_ASSERT_OK(Place());
  EXPECT_THAT(Queues(*block()), ElementsAre("fake1", "fake1", "fake1"));
}

TEST_F(PlacementPassTest, DeviceLocalBuffersGoToTheirDriversTransferQueue) {
  devices_.AddDriver("fake", {.dispatch_queue_count = 2});
  // Registered second, so the default placement would choose "fake"; "othert" can only come from
  // the allocator that owns the loaded tensor.
  FakeDriver* other =
      devices_.AddDriver("other", {.dispatch_queue_count = 1, .separate_transfer_queue = true});
  auto device_tensor = DeviceTensor(other->allocator(), Shape{4}, {1, 2, 3, 4});
  auto host = HostTensor(4);
  LX_ASSERT_OK_AND_ASSIGN(TensorRef loaded, encoder_.Load(*device_tensor));
  // A store into host memory follows its producer.
  LX_ASSERT_OK(encoder_.Store(loaded, *host));
  LX_ASSERT_OK(Place());
  EXPECT_THAT(Queues(*block()), ElementsAre("othert", "othert"));
}

TEST_F(PlacementPassTest, DeviceLocalBufferWithoutProviderFails) {
  // With a registered driver the failure is about the unknown allocator, not about having no
  // drivers at all.
  devices_.AddDriver("fake");
  FakeDriver unregistered("stray", 1);
  auto stray = DeviceTensor(unregistered.allocator(), Shape{4}, {1, 2, 3, 4});
  LX_ASSERT_OK(encoder_.StoreZeros(*stray));
  EXPECT_THAT(Place(), StatusIs(absl::StatusCode::kNotFound,
                                "Unable to find a device driver that provides the specified "
                                "allocator"));
}

TEST_F(PlacementPassTest, UnconnectedCommandsGetTheDefaultPlacement) {
  devices_.AddDriver("fake", {.dispatch_queue_count = 1});
  devices_.AddDriver("second", {.dispatch_queue_count = 1});
  auto host = HostTensor(4);
  // Records a constant and a store. Neither has a placed neighbour, and host memory names no
  // driver, so both need the default.
  LX_ASSERT_OK(encoder_.StoreZeros(*host));
  LX_ASSERT_OK(Place());
  // The first driver's first dispatch queue, which can also transfer.
  EXPECT_THAT(Queues(*block()), ElementsAre("fake0", "fake0"));
  // The default fills in the queue and leaves the command's own placement empty.
  EXPECT_EQ(CommandAt(1)->placement().ToString(), "");
}

TEST_F(PlacementPassTest, DefaultPlacementNeedsADriver) {
  auto host = HostTensor(4);
  LX_ASSERT_OK(encoder_.StoreZeros(*host));
  EXPECT_THAT(Place(), StatusIs(absl::StatusCode::kFailedPrecondition,
                                "No drivers have been registered; unable to resolve placement"));
}

TEST_F(PlacementPassTest, DispatchesComePlaced) {
  FakeDriver* fake = devices_.AddDriver("fake", {.dispatch_queue_count = 2});
  LX_ASSERT_OK_AND_ASSIGN(
      auto set,
      devices_.Load(
          PipelineSpec("p", {Add1Executable("fake", TensorAttr(DataType::kFloat32, Shape{4}))}),
          "fake:1"));
  auto host = HostTensor(4);
  LX_ASSERT_OK_AND_ASSIGN(TensorRef x, encoder_.Load(*host));
  LX_ASSERT_OK_AND_ASSIGN(auto y,
                          encoder_.Dispatch(set, {x}, DevicePlacement::FromString("fake:1")));
  LX_ASSERT_OK(encoder_.Store(y[0], *host));
  LX_ASSERT_OK(Place());
  EXPECT_THAT(Queues(*block()), ElementsAre("fake1", "fake1", "fake1"));
  // Command 1 is the dispatch. Its queue is not inferred from its neighbours, so clearing it must
  // abort the pass; EXPECT_DEATH runs that in a child process.
  CommandAt(1)->set_device_queue(nullptr);
  EXPECT_DEATH((void)Place(),
               "DevicePlacementPass requires that all dispatch commands have been "
               "placed; unplaced command: ");
  (void)fake;
}

// Side-effecting commands on q1, q2, q1 (and free ones between them).
TEST_F(PlacementPassTest, SyncPointsAtEveryChangeOfQueue) {
  FakeDriver* fake = devices_.AddDriver("fake", {.dispatch_queue_count = 2});
  // The names count from one and the queues from zero: q1 is "fake0" and q2 is "fake1".
  DeviceQueue* q1 = fake->dispatch_queues()[0];
  DeviceQueue* q2 = fake->dispatch_queues()[1];
  auto a = HostTensor(4);
  auto b = HostTensor(4);
  auto c = HostTensor(4);
  LX_ASSERT_OK(encoder_.StoreZeros(*a));  // constant, store
  LX_ASSERT_OK(encoder_.Discard(*b));     // free: no sync point
  LX_ASSERT_OK(encoder_.StoreZeros(*a));  // the shared constant, store
  LX_ASSERT_OK(encoder_.StoreZeros(*b));
  LX_ASSERT_OK(encoder_.StoreZeros(*c));
  // One entry per recorded command: constant, store, discard, store, store, store. The stores run
  // on q1, q1, q2, q1, which makes two changes of queue and so two signal/wait pairs: 6 commands
  // become 10. The discard on q2 would add two more changes if it counted.
  DeviceQueue* queues[] = {q1, q1, q2, q1, q2, q1};
  int i = 0;
  for (Command* command : block()->commands()) command->set_device_queue(queues[i++]);
  LX_ASSERT_OK(BlockPass::Apply<CrossQueueTransferInsertionPass>(block()));
  EXPECT_THAT(Queues(*block()), ElementsAre("fake0", "fake0", "fake1", "fake0", "fake0", "fake1",
                                            "fake1", "fake1", "fake0", "fake0"));
  std::vector<std::string> events;
  for (Command* command : block()->commands()) {
    // Each pair shares one event: the queue being left signals it and the queue being entered
    // waits for it.
    if (command->type() == Command::kSignalEvents || command->type() == Command::kWaitEvents) {
      events.push_back(command->DebugStringShort());
    }
  }
  EXPECT_THAT(events, ElementsAre("[fake0] signal_events(, e0)", "[fake1] wait_events(, e0)",
                                  "[fake1] signal_events(, e1)", "[fake0] wait_events(, e1)"));
  // On one queue nothing changes.
  CommandEncoder single;
  LX_ASSERT_OK(single.StoreZeros(*a));
  LX_ASSERT_OK(single.StoreZeros(*b));
  for (Command* command : single.block()->commands()) command->set_device_queue(q2);
  LX_ASSERT_OK(BlockPass::Apply<CrossQueueTransferInsertionPass>(single.block()));
  // The shared constant and two stores; an inserted event command would raise the count.
  EXPECT_EQ(single.block()->commands().size(), 3u);
}

}  // namespace
}  // namespace quorrel::device::inference
