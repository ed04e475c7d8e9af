/*
 * Tests how each encoder call turns into commands in a block, by inspecting the recorded commands
 * instead of running them. The base fixture owns one encoder that every call in a test appends to,
 * so checks on the last command or the command count depend on the order of the calls before them.
 * Values are followed back through their defining command to the buffer range it reads, and stores
 * are checked through their target range. A second fixture adds fake devices and a loaded
 * executable set for dispatch and queue placement.
 */
#include "quorrel/device/inference/command_encoder.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/ir/dispatch_command.h"
#include "quorrel/device/inference/ir/load_command.h"
#include "quorrel/device/inference/ir/store_command.h"
#include "quorrel/device/inference/ir/wait_events_command.h"
#include "quorrel/device/inference/testing/fake_devices.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TensorAttr F32(Shape shape) { return TensorAttr(DataType::kFloat32, shape); }

class CommandEncoderTest : public ::testing::Test {
 protected:
  // Element k holds the value k, so data read back shows which elements were taken. Setup failures
  // stop the process through LX_CHECK because the helper returns a plain pointer, not a status.
  std::unique_ptr<Tensor> IntTensor(Shape shape) {
    auto tensor = Tensor::Allocate(DataType::kInt32, shape);
    LX_CHECK_OK(tensor.status());
    std::vector<int32_t> values((*tensor)->element_count());
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int32_t>(i);
    LX_CHECK_OK((*tensor)->buffer()->WriteData(0, values.data(), values.size() * 4));
    return *std::move(tensor);
  }
  // Needs at least one recorded command, since back() on an empty list is undefined. The result
  // goes stale as the answer to "last" once another command is encoded, so tests call it again
  // after each step.
  const Command* Last() const { return encoder_.block()->commands().back(); }
  size_t CommandCount() const { return encoder_.block()->commands().size(); }

  CommandEncoder encoder_;
};

TEST_F(CommandEncoderTest, IndexedLoadsAndStoresOfA4x3Tensor) {
  auto tensor = IntTensor(Shape{4, 3});
  struct Case {
    std::vector<int> indices;
    Shape shape;
    // Expected byte offset, row-major with 4-byte elements: {2} skips two rows of three, 2*3*4 =
    // 24, and {1, 2} gives (1*3+2)*4 = 20. Indexed dimensions stay in the shape with size 1, so
    // the rank remains 2.
    uint64_t offset;
  } cases[] = {
      {{}, Shape{4, 3}, 0},
      {{2}, Shape{1, 3}, 24},
      {{1, 2}, Shape{1, 1}, 20},
      {{3, 0}, Shape{1, 1}, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    LX_ASSERT_OK_AND_ASSIGN(TensorRef value, encoder_.Load(*tensor, c.indices));
    EXPECT_EQ(value.attr().shape, c.shape);
    // The cast is unchecked, so it relies on the value being defined by a load command.
    const auto* load = static_cast<const LoadCommand*>(value.value()->definition());
    EXPECT_EQ(load->source()->byte_offset(), c.offset);
    EXPECT_EQ(load->source()->byte_length(), c.shape.element_count() * 4u);
  }
  // Dimension 0 has size 4, so 4 is the first index past the end. The call after it fails for
  // another reason: three indices for a rank of two.
  EXPECT_THAT(encoder_.Load(*tensor, {4}).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       StartsWith("Indices[0]=4 out of bounds of tensor")));
  EXPECT_THAT(encoder_.Load(*tensor, {0, 0, 0}).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       StartsWith("Indices [0,0,0] out of bounds of the rank of tensor")));

  LX_ASSERT_OK_AND_ASSIGN(TensorRef row, encoder_.Load(*tensor, {2}));
  // One row is 3*4 = 12 bytes, and row 0 starts at offset 0.
  LX_ASSERT_OK(encoder_.Store(row, *tensor, {0}));
  const auto* store = static_cast<const StoreCommand*>(Last());
  EXPECT_EQ(store->target()->byte_offset(), 0u);
  EXPECT_EQ(store->target()->byte_length(), 12u);
  // The copy shows up as a load feeding a store, so the last command is the store and its input 0
  // leads back to the load. Row 1 starts at 12 and row 3 at 36.
  LX_ASSERT_OK(encoder_.Copy(*tensor, {3}, *tensor, {1}));
  store = static_cast<const StoreCommand*>(Last());
  EXPECT_EQ(store->target()->byte_offset(), 12u);
  EXPECT_EQ(static_cast<const LoadCommand*>(store->input(0)->definition())->source()->byte_offset(),
            36u);
}

TEST_F(CommandEncoderTest, ScalarStoresCoverTheBuffer) {
  auto tensor = IntTensor(Shape{4, 3});
  ScalarValue seven(DataType::kInt32, {}, 7);
  LX_ASSERT_OK_AND_ASSIGN(TensorRef scalar,
                          encoder_.Constant(TensorAttr(DataType::kInt32, Shape{}), seven));
  // Without a length, a scalar store at offset 0 targets the whole buffer: 12 elements of 4 bytes
  // make 48. At offset 4 the same call fails, so the range is not shortened to the 44 bytes that
  // remain.
  LX_ASSERT_OK(encoder_.Store(scalar, tensor->buffer(), 0));
  EXPECT_EQ(static_cast<const StoreCommand*>(Last())->target()->byte_length(), 48u);
  EXPECT_THAT(
      encoder_.Store(scalar, tensor->buffer(), 4),
      StatusIs(absl::StatusCode::kOutOfRange, HasSubstr("outside of the valid buffer range")));
  // Zeros of a quantized type are its zero point.
  auto quantized = Tensor::Allocate(DataType::kUint8, Shape{2}, QuantizationParams(3, 0.5));
  LX_ASSERT_OK(quantized.status());
  LX_ASSERT_OK(encoder_.StoreZeros(**quantized));
  // With zero point 3 and scale 0.5, a stored byte q means (q-3)*0.5, so real zero is the byte 3
  // and not 0. A single scalar input covers both elements, hence the broadcast check.
  Value* zero = Last()->input(0);
  LX_ASSERT_OK_AND_ASSIGN(ScalarValue value, zero->AsScalarValue());
  EXPECT_EQ(value.value[0], 3);
  EXPECT_TRUE(static_cast<const StoreCommand*>(Last())->is_broadcast());
  LX_ASSERT_OK(encoder_.StoreConstant(seven, tensor->buffer(), 8, 16));
  EXPECT_EQ(static_cast<const StoreCommand*>(Last())->target()->byte_offset(), 8u);
}

TEST_F(CommandEncoderTest, ViewsAndConversions) {
  auto tensor = IntTensor(Shape{2, 3});
  LX_ASSERT_OK_AND_ASSIGN(TensorRef value, encoder_.Load(*tensor));
  // A bitcast to the type the value already has is recorded as an identity command, not dropped;
  // only a real change of type gives kBitcast.
  LX_ASSERT_OK(encoder_.Bitcast(value, DataType::kInt32).status());
  EXPECT_EQ(Last()->type(), Command::kIdentity);
  LX_ASSERT_OK_AND_ASSIGN(TensorRef floats, encoder_.Bitcast(value, DataType::kFloat32));
  EXPECT_EQ(Last()->type(), Command::kBitcast);
  EXPECT_EQ(floats.attr().data_type, DataType::kFloat32);
  // Taken before the failing call to show that a rejected bitcast leaves the block untouched.
  // int16 has 2 bytes per element against 4 for int32.
  const size_t before = CommandCount();
  EXPECT_THAT(encoder_.Bitcast(value, DataType::kInt16).status(),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("would change element size")));
  EXPECT_EQ(CommandCount(), before);
  // Unlike a bitcast, a cast to the same type is still recorded as a cast.
  LX_ASSERT_OK_AND_ASSIGN(TensorRef cast, encoder_.Cast(value, DataType::kInt32));
  EXPECT_EQ(Last()->type(), Command::kCast);

  // A negative axis counts from the end and the new dimension goes in front of the one it names:
  // -1 on [2,3] means axis 1, giving [2,1,3]. Axis 2 equals the rank and is refused, so this call
  // cannot append a trailing dimension.
  LX_ASSERT_OK_AND_ASSIGN(TensorRef expanded, encoder_.ExpandDims(value, -1));
  EXPECT_EQ(expanded.attr().shape, (Shape{2, 1, 3}));
  EXPECT_THAT(
      encoder_.ExpandDims(value, 2).status(),
      StatusIs(absl::StatusCode::kInvalidArgument, EndsWith("ExpandDims axis=2 is out of bounds")));
  // Six dimensions are accepted by the reshape, but expanding that value to a seventh is an error
  // even at axis 0.
  LX_ASSERT_OK_AND_ASSIGN(TensorRef six, encoder_.Reshape(value, Shape{1, 1, 1, 1, 2, 3}));
  EXPECT_THAT(encoder_.ExpandDims(six, 0).status(), StatusIs(absl::StatusCode::kInvalidArgument));
  (void)cast;
}

TEST_F(CommandEncoderTest, Splits) {
  // 7 does not divide by 3, so the split is refused instead of producing uneven parts. Zero splits
  // must also come back as a status, since a divisibility test with 0 would be undefined.
  LX_ASSERT_OK_AND_ASSIGN(TensorRef odd, encoder_.Zeros(F32({7, 2})));
  EXPECT_THAT(encoder_.Split(odd, 3, 0).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Split num_splits must divide evenly into the split axis; input "
                       "shape=[7,2] axis=0, shape[axis]=7"));
  EXPECT_THAT(encoder_.Split(odd, 0, 0).status(), StatusIs(absl::StatusCode::kInvalidArgument));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef even, encoder_.Zeros(F32({6, 2})));
  // 6 / 3 = 2 rows per part, and joining the three parts on the same axis gives back 6 rows.
  LX_ASSERT_OK_AND_ASSIGN(std::vector<TensorRef> parts, encoder_.Split(even, 3, 0));
  ASSERT_EQ(parts.size(), 3u);
  for (const TensorRef& part : parts) EXPECT_EQ(part.attr().shape, (Shape{2, 2}));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef joined, encoder_.Concat(parts, 0));
  EXPECT_EQ(joined.attr().shape, (Shape{6, 2}));
  EXPECT_EQ(CommandEncoder::TensorRefValues(parts)[1], parts[1].value());
  // The gathered axis takes the length of the index list, here 2, and the other axis keeps its
  // size. The indices need not be in ascending order.
  LX_ASSERT_OK_AND_ASSIGN(TensorRef gathered, encoder_.Gather(even, {5, 0}, 0));
  EXPECT_EQ(gathered.attr().shape, (Shape{2, 2}));
}

TEST_F(CommandEncoderTest, ConstantsFromTensors) {
  const int32_t items[] = {1, 2, 3};
  LX_ASSERT_OK_AND_ASSIGN(auto constant_buffer,
                          Buffer::AllocateCopy(BufferUsage::kConstant | BufferUsage::kAll,
                                               MemoryAccess::kRead, items, sizeof(items)));
  LX_ASSERT_OK_AND_ASSIGN(auto constant_tensor,
                          Tensor::Wrap(TensorAttr(DataType::kInt32, Shape{3}), constant_buffer));
  // A tensor whose buffer already has constant usage and read-only access is loaded directly;
  // comparing the buffer pointers proves that no copy was made.
  LX_ASSERT_OK_AND_ASSIGN(TensorRef in_place, encoder_.Constant(*constant_tensor));
  EXPECT_EQ(static_cast<const LoadCommand*>(in_place.value()->definition())->source(),
            constant_buffer);

  auto plain = IntTensor(Shape{3});
  // This buffer was not set up as a constant, so the encoder loads from a separate read-only copy.
  // Reading it back gives 0, 1, 2, the values IntTensor wrote.
  LX_ASSERT_OK_AND_ASSIGN(TensorRef copied, encoder_.Constant(*plain));
  const auto& source = static_cast<const LoadCommand*>(copied.value()->definition())->source();
  EXPECT_NE(source, plain->buffer());
  EXPECT_EQ(source->usage(), BufferUsage::kConstant | BufferUsage::kAll);
  EXPECT_EQ(source->allowed_access(), MemoryAccess::kRead);
  int32_t read[3] = {};
  LX_ASSERT_OK(source->ReadData(0, read, sizeof(read)));
  EXPECT_THAT(read, ElementsAre(0, 1, 2));
}

class EncoderDispatchTest : public CommandEncoderTest {
 protected:
  // The driver is registered before the set is loaded for it by name. A fatal assertion here makes
  // gtest skip the test body, so tests can use set_ unchecked.
  void SetUp() override {
    fake_ = devices_.AddDriver("fake", {.dispatch_queue_count = 2});
    LX_ASSERT_OK_AND_ASSIGN(
        set_, devices_.Load(testing::PipelineSpec("p", {testing::Add1Executable("fake", F32({2}))}),
                            "fake"));
  }
  // Declared before set_, so it is destroyed after set_ has given up its reference.
  testing::FakeDevices devices_;
  testing::FakeDriver* fake_ = nullptr;
  std::shared_ptr<DeviceExecutableSet> set_;
};

// Dispatching without a predicate must leave no trace of one: neither an extra command in the
// block nor an extra input on the dispatch.
TEST_F(EncoderDispatchTest, UnpredicatedDispatchDropsItsConstant) {
  LX_ASSERT_OK_AND_ASSIGN(TensorRef x, encoder_.Zeros(F32({2})));
  LX_ASSERT_OK_AND_ASSIGN(std::vector<TensorRef> y,
                          encoder_.Dispatch(set_, {x}, DevicePlacement::FromString("fake")));
  ASSERT_EQ(y.size(), 1u);
  // The zeros constant and the dispatch; the constant true predicate is gone.
  ASSERT_EQ(CommandCount(), 2u);
  const auto* dispatch = static_cast<const DispatchCommand*>(Last());
  EXPECT_EQ(dispatch->num_inputs(), 1);
  EXPECT_FALSE(dispatch->is_predicated());
  EXPECT_THAT(dispatch->DebugStringShort(), HasSubstr("dispatch(add1.0, %c"));
  EXPECT_EQ(y[0].value(), dispatch->output(0));
}

TEST_F(EncoderDispatchTest, DispatchByEdgeName) {
  LX_ASSERT_OK_AND_ASSIGN(TensorRef x, encoder_.Zeros(F32({2})));
  const DevicePlacement placement = DevicePlacement::FromString("fake:1");
  // Inputs are matched by edge name, so "z" does not stand in for the required "x". The unknown
  // name "extra" in the next call is ignored as long as "x" is there.
  EXPECT_THAT(encoder_.Dispatch(set_, CommandEncoder::TensorRefMap{{"z", x}}, placement).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Executable set add1 required input x not provided"));
  LX_ASSERT_OK_AND_ASSIGN(
      CommandEncoder::TensorRefMap outputs,
      encoder_.Dispatch(set_, CommandEncoder::TensorRefMap{{"x", x}, {"extra", x}}, placement));
  ASSERT_EQ(outputs.size(), 1u);
  // The placement "fake:1" selects the queue named "fake1".
  EXPECT_EQ(outputs.at("y").value()->definition()->device_queue()->name(), "fake1");
}

TEST_F(EncoderDispatchTest, EventsArePlacedOnTheGivenQueue) {
  // The second queue is used so that falling back to the first one would be noticed.
  DeviceQueue* queue = fake_->dispatch_queues()[1];
  auto event = make_ref<Event>("sync");
  LX_ASSERT_OK(encoder_.SignalEvents({event}, queue));
  EXPECT_EQ(Last()->device_queue(), queue);
  LX_ASSERT_OK(encoder_.WaitEvents({event}, absl::Seconds(1), queue));
  EXPECT_EQ(Last()->device_queue(), queue);
  EXPECT_EQ(static_cast<const WaitEventsCommand*>(Last())->timeout(), absl::Seconds(1));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef x, encoder_.Zeros(F32({2})));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef printed, encoder_.Print(kPrintMessage, "x", x));
  // Print returns a new value with the same attributes, not its input.
  EXPECT_NE(printed.value(), x.value());
  EXPECT_TRUE(TensorAttr::Equal(printed.attr(), x.attr()));
  // The signal was the first command encoded, so it opens the dump, prefixed with its queue.
  EXPECT_THAT(encoder_.DebugStringShort(), StartsWith("block0:\n  [fake1] signal_events(, sync)"));
}

}  // namespace
}  // namespace quorrel::device::inference
