/*
 * Checks how values get their memory when a block is compiled: when loads and stores may share a
 * tensor's bytes, when constants and foreign buffers are copied, and how transient values are
 * packed into arenas. The block tests record commands on an encoder, compile with chosen flags,
 * compare buffer identities, then evaluate and read the tensors, so that a wrong alias shows up
 * both as a pointer and as wrong numbers. The last tests drive ArenaBufferAllocator directly,
 * without a block.
 */
#include <memory>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/command_encoder.h"
#include "quorrel/device/inference/ir/identity_command.h"
#include "quorrel/device/inference/ir/load_command.h"
#include "quorrel/device/inference/ir/store_command.h"
#include "quorrel/device/inference/optimizer/pass_test_util.h"
#include "quorrel/device/inference/optimizer/transient_buffer_allocator.h"
#include "quorrel/device/inference/testing/fake_devices.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::StatusIs;
using testing::Add1Executable;
using testing::CompileBlock;
using testing::DeviceTensor;
using ::testing::ElementsAre;
using testing::EvaluateBlock;
using testing::FakeDevices;
using testing::FakeDriver;
using testing::PipelineSpec;
using testing::ReadFloats;

// Aliasing and arena packing together; tests pass 0 to turn both off.
constexpr int kLevel3 = TransientAllocationPass::kAliasBuffers | TransientAllocationPass::kUseArena;

TensorAttr F32(Shape shape) { return TensorAttr(DataType::kFloat32, shape); }

// Holds one fake device, an executable that adds 1 to each of four floats, and an encoder that
// records the block. Commands only run in EvaluateBlock, after CompileBlock has given their values
// buffers. The encoder is declared last and so is destroyed before the devices its commands refer
// to.
class AllocationPassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_ = devices_.AddDriver("fake", {.dispatch_queue_count = 1});
    LX_ASSERT_OK_AND_ASSIGN(
        add1_, devices_.Load(PipelineSpec("p", {Add1Executable("fake", F32({4}))}), "fake"));
  }
  // Allocated by the fake device's own allocator, so dispatches on that device can use the bytes
  // in place.
  std::unique_ptr<Tensor> Tensor4(std::vector<float> values) {
    return DeviceTensor(fake_->allocator(), Shape{4}, values);
  }
  // Records a dispatch and returns its single output; nothing is computed yet.
  absl::StatusOr<TensorRef> Add1(const TensorRef& x) {
    LX_ASSIGN_OR_RETURN(auto outputs,
                        encoder_.Dispatch(add1_, {x}, DevicePlacement::FromString("fake")));
    return outputs[0];
  }
  Block* block() { return encoder_.block(); }

  FakeDevices devices_;
  FakeDriver* fake_ = nullptr;
  std::shared_ptr<DeviceExecutableSet> add1_;
  CommandEncoder encoder_;
};

// A load of `t` is aliased to t's own bytes and read after a dispatch whose result is
// stored back into `t`. Writing that result straight into t (store aliasing) would
// overwrite the loaded value before its last read.
TEST_F(AllocationPassTest, StoreIsNotAliasedToBytesALiveValueShares) {
  auto t = Tensor4({1, 2, 3, 4});
  auto x = Tensor4({10, 20, 30, 40});
  auto u = Tensor4({0, 0, 0, 0});
  LX_ASSERT_OK_AND_ASSIGN(TensorRef loaded, encoder_.Load(*t));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef xs, encoder_.Load(*x));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef produced, Add1(xs));
  // Recorded after `produced`, so the loaded value is still needed once the first dispatch has
  // written its result.
  LX_ASSERT_OK_AND_ASSIGN(TensorRef later, Add1(loaded));
  LX_ASSERT_OK(encoder_.Store(produced, *t));
  LX_ASSERT_OK(encoder_.Store(later, *u));

  LX_ASSERT_OK(CompileBlock(block(), devices_.resolver(), kLevel3));
  // The loads still read their sources in place, and the later dispatch writes u itself.
  EXPECT_TRUE(Value::AreBuffersIdentical(loaded.value()->buffer().get(), t->buffer().get()));
  EXPECT_TRUE(Value::AreBuffersIdentical(later.value()->buffer().get(), u->buffer().get()));
  // This store has to remain a real copy, made after the last read of `loaded`.
  EXPECT_FALSE(Value::AreBuffersIdentical(produced.value()->buffer().get(), t->buffer().get()));
  LX_ASSERT_OK(EvaluateBlock(block()));
  EXPECT_THAT(ReadFloats(*t), ElementsAre(11, 21, 31, 41));
  // These are the old contents of t plus 1. Had `produced` been written straight into t, the
  // second dispatch would have read 11, 21, 31, 41 and left 12, 22, 32, 42 here.
  EXPECT_THAT(ReadFloats(*u), ElementsAre(2, 3, 4, 5));
}

// The same shape of block where nothing else reads t's bytes after the dispatch: the
// result goes straight into t.
TEST_F(AllocationPassTest, StoreAliasingWritesTheResultInPlace) {
  auto t = Tensor4({1, 2, 3, 4});
  LX_ASSERT_OK_AND_ASSIGN(TensorRef loaded, encoder_.Load(*t));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef produced, Add1(loaded));
  // Reads `produced`, not `loaded`, so t's old bytes are no longer needed when this dispatch
  // writes its result.
  LX_ASSERT_OK_AND_ASSIGN(TensorRef twice, Add1(produced));
  LX_ASSERT_OK(encoder_.Store(twice, *t));
  LX_ASSERT_OK(CompileBlock(block(), devices_.resolver(), kLevel3));
  EXPECT_TRUE(Value::AreBuffersIdentical(twice.value()->buffer().get(), t->buffer().get()));
  LX_ASSERT_OK(EvaluateBlock(block()));
  // Two additions: 1 becomes 2 in `produced` and 3 in t.
  EXPECT_THAT(ReadFloats(*t), ElementsAre(3, 4, 5, 6));
  // The store writes nothing: its value already lives in the target.
  const Command* store = block()->commands().back();
  ASSERT_EQ(store->type(), Command::kStore);
  // HasSideEffects compares the value's buffer with the target, and aliasing has made them the
  // same range.
  EXPECT_FALSE(store->HasSideEffects());
}

// A store into a load's source before the loaded value's last read (directly or through
// a pass-through command): the value must not live in the source.
TEST_F(AllocationPassTest, NothingLivesInASourceWrittenWhileItIsLive) {
  for (bool through_identity : {false, true}) {
    SCOPED_TRACE(through_identity);
    // Each round needs a block of its own, so the fixture's encoder is not used here.
    CommandEncoder encoder;
    auto t = Tensor4({1, 2, 3, 4});
    auto x = Tensor4({10, 20, 30, 40});
    auto u = Tensor4({0, 0, 0, 0});
    LX_ASSERT_OK_AND_ASSIGN(TensorRef loaded, encoder.Load(*t));
    // The value the dispatch will read: the load itself, or an identity of it in the second round,
    // where aliasing could reach t through two commands.
    TensorRef read = loaded;
    if (through_identity) {
      LX_ASSERT_OK_AND_ASSIGN(read, encoder.Identity(loaded));
    }
    LX_ASSERT_OK_AND_ASSIGN(TensorRef xs, encoder.Load(*x));
    // Overwrites t between the load and the dispatch that reads the loaded value.
    LX_ASSERT_OK(encoder.Store(xs, *t));
    LX_ASSERT_OK_AND_ASSIGN(auto later,
                            encoder.Dispatch(add1_, {read}, DevicePlacement::FromString("fake")));
    LX_ASSERT_OK(encoder.Store(later[0], *u));
    LX_ASSERT_OK(CompileBlock(encoder.block(), devices_.resolver(), kLevel3));
    // Sharing t's bytes would let the store above change the value before it is read.
    EXPECT_FALSE(Value::AreBuffersIdentical(read.value()->buffer().get(), t->buffer().get()));
    LX_ASSERT_OK(EvaluateBlock(encoder.block()));
    EXPECT_THAT(ReadFloats(*t), ElementsAre(10, 20, 30, 40));
    // The dispatch saw the contents from before the store; reading t afterwards would give 11, 21,
    // 31, 41.
    EXPECT_THAT(ReadFloats(*u), ElementsAre(2, 3, 4, 5));
  }
}

TEST_F(AllocationPassTest, BelowLevelThreeEveryValueGetsItsOwnDeferredBuffer) {
  auto t = Tensor4({1, 2, 3, 4});
  LX_ASSERT_OK_AND_ASSIGN(TensorRef loaded, encoder_.Load(*t));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef same, encoder_.Identity(loaded));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef produced, Add1(same));
  LX_ASSERT_OK(encoder_.Store(produced, *t));
  LX_ASSERT_OK(CompileBlock(block(), devices_.resolver(), 0));
  // load, identity and dispatch outputs: three deferred buffers, nothing aliased.
  ASSERT_EQ(block()->deferred_buffers().size(), 3u);
  for (const TensorRef& value : {loaded, same, produced}) {
    // A buffer that is its own allocated buffer is not a range of a larger one, so no arena is
    // involved.
    EXPECT_EQ(value.value()->buffer()->allocated_buffer(), value.value()->buffer().get());
    EXPECT_EQ(value.value()->buffer()->memory_type(),
              MemoryType::kTransient | MemoryType::kDeviceLocal | MemoryType::kHostVisible);
  }
  LX_ASSERT_OK(EvaluateBlock(block()));
  EXPECT_THAT(ReadFloats(*t), ElementsAre(2, 3, 4, 5));
}

TEST_F(AllocationPassTest, PassesRefuseUnplacedCommands) {
  auto t = Tensor4({1, 2, 3, 4});
  // Records a constant and runs no placement, which leaves the block with a command that has no
  // device. Both passes are then called directly, since CompileBlock is not needed to reach their
  // check.
  LX_ASSERT_OK(encoder_.Constant(F32({4}), ScalarValue(DataType::kFloat32, {}, 1)).status());
  EXPECT_THAT(BlockPass::Apply<ConstantAllocationPass>(block()),
              StatusIs(absl::StatusCode::kFailedPrecondition,
                       ::testing::StartsWith("ConstantAllocationPass requires that all commands "
                                             "have been placed prior to running; command is "
                                             "missing placement: (    ) %c")));
  // This pass takes its flags in the constructor, so it is built here and run by hand.
  TransientAllocationPass transients(kLevel3);
  EXPECT_THAT(transients.Run(block()),
              StatusIs(absl::StatusCode::kFailedPrecondition,
                       ::testing::HasSubstr("TransientAllocationPass requires that all commands "
                                            "have been placed")));
}

TEST_F(AllocationPassTest, ConstantsMoveOnlyWhenTheDeviceCannotUseThem) {
  auto t = Tensor4({0, 0, 0, 0});
  // A host-local constant is not device visible: the fake device gets a copy.
  const float items[] = {5, 6, 7, 8};
  LX_ASSERT_OK_AND_ASSIGN(TensorRef constant,
                          encoder_.Constant(F32({4}), absl::Span<const float>(items)));
  // Holding a reference keeps the host buffer alive through compilation, so the new buffer cannot
  // reuse its address and EXPECT_NE below means what it says.
  std::shared_ptr<Buffer> host = constant.value()->buffer();
  LX_ASSERT_OK_AND_ASSIGN(TensorRef produced, Add1(constant));
  LX_ASSERT_OK(encoder_.Store(produced, *t));
  LX_ASSERT_OK(CompileBlock(block(), devices_.resolver(), kLevel3));
  std::shared_ptr<Buffer> moved = constant.value()->buffer();
  EXPECT_NE(moved, host);
  // The copy must keep the constant bit, because Value::is_constant() looks at the buffer's usage.
  EXPECT_TRUE(AnyBitSet(moved->usage(), BufferUsage::kConstant));
  EXPECT_EQ(moved->allocator(), fake_->allocator());
  // Run again on the moved constant: it is usable now and stays.
  LX_ASSERT_OK(BlockPass::Apply<ConstantAllocationPass>(block()));
  // Compares pointers: a second copy with the same contents would fail.
  EXPECT_EQ(constant.value()->buffer(), moved);
  LX_ASSERT_OK(EvaluateBlock(block()));
  EXPECT_THAT(ReadFloats(*t), ElementsAre(6, 7, 8, 9));
}

// Values on a device whose allocator refuses foreign buffers are copied into its memory
// once per queue, and later users on that queue share the copy.
TEST_F(AllocationPassTest, ForeignBuffersAreCopiedOncePerQueue) {
  FakeDriver* other = devices_.AddDriver("other", {.dispatch_queue_count = 1});
  // From here on the fake device cannot read `foreign`, which the other driver's allocator owns,
  // so a copy becomes necessary.
  fake_->fake_allocator()->RefuseForeignBuffers();
  auto foreign = DeviceTensor(other->allocator(), Shape{4}, {1, 2, 3, 4});
  auto t1 = Tensor4({0, 0, 0, 0});
  auto t2 = Tensor4({0, 0, 0, 0});
  LX_ASSERT_OK_AND_ASSIGN(TensorRef loaded, encoder_.Load(*foreign));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef first, Add1(loaded));
  // A second reader of the same loaded value on the same queue, which should cause no second copy.
  LX_ASSERT_OK_AND_ASSIGN(TensorRef second, Add1(loaded));
  LX_ASSERT_OK(encoder_.Store(first, *t1));
  LX_ASSERT_OK(encoder_.Store(second, *t2));
  LX_ASSERT_OK(CompileBlock(block(), devices_.resolver(), kLevel3));
  int copies = 0;
  for (Command* command : block()->commands()) {
    // The test records no identity itself, so each one found was inserted during compilation.
    if (command->type() != Command::kIdentity) continue;
    ++copies;
    EXPECT_EQ(command->input(0), loaded.value());
    // The copy runs on the queue of the device that needs the data, not on the one that owns it.
    EXPECT_EQ(command->device_queue()->name(), "fake0");
  }
  EXPECT_EQ(copies, 1);
  // The load itself runs on the driver that owns the foreign buffer.
  EXPECT_EQ(loaded.value()->definition()->device_queue()->name(), "other0");
  // Both dispatches were rewired to the one copy, and the next line shows that it is not the
  // original loaded value.
  EXPECT_EQ(first.value()->definition()->input(0), second.value()->definition()->input(0));
  EXPECT_NE(first.value()->definition()->input(0), loaded.value());
  LX_ASSERT_OK(EvaluateBlock(block()));
  EXPECT_THAT(ReadFloats(*t1), ElementsAre(2, 3, 4, 5));
  EXPECT_THAT(ReadFloats(*t2), ElementsAre(2, 3, 4, 5));
}

// Follows a series of reservations through the arena's granules of 256 bytes. Lengths are rounded
// up to whole granules for placement, while each buffer keeps the length that was asked for.
TEST(ArenaBufferAllocatorTest, FirstFitInGranules) {
  testing::FakeDriver driver("fake", 1);
  Allocator* allocator = driver.allocator();
  ArenaBufferAllocator arena;
  const MemoryType type = MemoryType::kTransient | MemoryType::kDeviceLocal;
  auto reserve = [&](uint64_t length) {
    auto buffer =
        arena.Reserve(allocator, type, BufferUsage::kDispatch, MemoryAccess::kAll, length);
    // A fatal gtest assertion can only be used in a function returning void, so this lambda uses a
    // check that ends the process.
    LX_CHECK_OK(buffer.status());
    return *std::move(buffer);
  };
  // 300 bytes need two granules, 0 and 1, so the next reservation starts at granule 2, which is
  // byte 512.
  auto a = reserve(300);
  auto b = reserve(10);
  EXPECT_EQ(a->byte_offset(), 0u);
  EXPECT_EQ(a->byte_length(), 300u);
  EXPECT_EQ(b->byte_offset(), 512u);
  // Frees granules 0 and 1 for reuse, while `a` itself stays valid as an object.
  arena.Discard(a.get());
  // One granule is enough for 200 bytes, and granule 0 is the first free one. Granule 1 stays
  // free, and the high-water mark stays at 3 * 256 = 768.
  auto c = reserve(200);
  EXPECT_EQ(c->byte_offset(), 0u);
  EXPECT_EQ(arena.allocations()[0]->high_water_mark(), 768u);
  // Granule 1 is free but too small for 300 bytes.
  auto d = reserve(300);
  EXPECT_EQ(d->byte_offset(), 768u);
  ASSERT_EQ(arena.allocations().size(), 1u);
  const auto& allocation = *arena.allocations()[0];
  // `d` takes granules 3 and 4, so the mark moves to 5 * 256 = 1280.
  EXPECT_EQ(allocation.high_water_mark(), 1280u);
  // One granule each for `c` and `b` and two for `d`; the freed granule 1 is not counted.
  EXPECT_EQ(allocation.reserved_bytes(), 256u + 256u + 512u);
  // One digit per granule from granule 0 on: `c`, free, `b`, `d`, `d`, free.
  EXPECT_EQ(allocation.granules().ToString().substr(0, 6), "101110");
  // An empty reservation still takes a granule; one past 128 KiB grows the map first.
  auto empty = reserve(0);
  EXPECT_EQ(empty->byte_offset(), 256u);
  // 200 KiB is 800 granules. With granule 1 now taken by the empty reservation, the run starts at
  // granule 5, byte 1280, and the map must reach 805 granules.
  auto large = reserve(200 * 1024);
  EXPECT_EQ(large->byte_offset(), 1280u);
  EXPECT_GE(allocation.granules().size(), 800u + 5u);
  // Host-visible requests use an arena of their own.
  auto host = arena.Reserve(allocator, MemoryType::kTransient | MemoryType::kHostLocal,
                            BufferUsage::kTransfer, MemoryAccess::kAll, 16);
  LX_ASSERT_OK(host.status());
  EXPECT_EQ(arena.allocations().size(), 2u);
  EXPECT_EQ((*host)->byte_offset(), 0u);

  // Finalize gives one deferred buffer per allocation, as long as its high-water mark: 5 + 800
  // granules for the first and a single granule for the 16 host bytes.
  LX_ASSERT_OK_AND_ASSIGN(auto deferred, arena.Finalize());
  ASSERT_EQ(deferred.size(), 2u);
  EXPECT_EQ(deferred[0]->byte_length(), 1280u + 200u * 1024u);
  EXPECT_EQ(deferred[1]->byte_length(), 256u);
  // Even a discarded reservation resolves to the deferred buffer of its arena, as values that used
  // it earlier still need their memory.
  EXPECT_EQ(a->allocated_buffer(), deferred[0].get());
}

// Discarding a buffer that came straight from the driver's allocator, and not from Reserve, ends
// the process instead of returning an error.
TEST(ArenaBufferAllocatorDeathTest, ForeignBufferIsABrokenInvariant) {
  testing::FakeDriver driver("fake", 1);
  ArenaBufferAllocator arena;
  auto foreign = driver.allocator()->Allocate(MemoryType::kDeviceLocal, BufferUsage::kAll, 4);
  LX_ASSERT_OK(foreign.status());
  EXPECT_DEATH(arena.Discard(foreign->get()), "Allocation for reserved buffer");
}

// Two reservations of 8 bytes occupy one granule each, `a` at offset 0 and `b` at 256 of the same
// deferred buffer.
TEST(TransientSubspanBufferTest, ReachesTheBoundMemoryAtItsOffset) {
  testing::FakeDriver driver("fake", 1);
  ArenaBufferAllocator arena;
  LX_ASSERT_OK_AND_ASSIGN(
      auto a, arena.Reserve(driver.allocator(), MemoryType::kTransient | MemoryType::kDeviceLocal,
                            BufferUsage::kTransfer, MemoryAccess::kAll, 8));
  LX_ASSERT_OK_AND_ASSIGN(
      auto b, arena.Reserve(driver.allocator(), MemoryType::kTransient | MemoryType::kDeviceLocal,
                            BufferUsage::kTransfer, MemoryAccess::kAll, 8));
  // The deferred buffer exists only after Finalize, and real memory can be bound to it only then.
  LX_ASSERT_OK_AND_ASSIGN(auto deferred, arena.Finalize());
  ASSERT_EQ(deferred.size(), 1u);
  LX_ASSERT_OK_AND_ASSIGN(
      auto memory, driver.allocator()->Allocate(MemoryType::kDeviceLocal | MemoryType::kHostVisible,
                                                BufferUsage::kAll, 1024));
  // Bound at a non-zero offset, every range still lands inside its own bytes.
  LX_ASSERT_OK(deferred[0]->BindAllocation(memory, 256, kWholeBuffer));
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  LX_ASSERT_OK(b->WriteData(0, bytes, 8));
  uint8_t read[8] = {};
  // The first 256 is the binding's offset and the second is the place of `b` in the arena, so its
  // bytes land at 512.
  LX_ASSERT_OK(memory->ReadData(256 + 256, read, 8));
  EXPECT_THAT(read, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));
  LX_ASSERT_OK(a->Fill(0, 8, ScalarValue(DataType::kUint8, {}, 9)));
  // `a` sits at arena offset 0, so only the binding's offset applies.
  LX_ASSERT_OK(memory->ReadData(256, read, 8));
  EXPECT_THAT(read, ElementsAre(9, 9, 9, 9, 9, 9, 9, 9));
  // Both ranges share one allocation but cover bytes 0 to 8 and 256 to 264 of it, so overlap has
  // to be judged by offsets and not by the allocation alone.
  EXPECT_EQ(Buffer::TestOverlap(a.get(), 0, kWholeBuffer, b.get(), 0, kWholeBuffer),
            Buffer::Overlap::kDisjoint);
}

}  // namespace
}  // namespace quorrel::device::inference
