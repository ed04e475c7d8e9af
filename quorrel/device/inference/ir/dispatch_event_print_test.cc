/*
 * Tests recording, printing and evaluation of the dispatch, event and print commands against fake
 * devices and queues. Most cases follow one path: append a command to the fixture's block, compare
 * its debug text, JSON or resources, then give its outputs buffers with Bind and evaluate it. The
 * dispatch tests load small executables whose variants differ in stride dimension, so the variant
 * index shows which one was chosen. The event tests watch the deadlines that reach the queue, and
 * the print tests capture standard error.
 */
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/fence.h"
#include "quorrel/device/inference/ir/command_test_util.h"
#include "quorrel/device/inference/ir/constant_command.h"
#include "quorrel/device/inference/ir/dispatch_command.h"
#include "quorrel/device/inference/ir/print_command.h"
#include "quorrel/device/inference/ir/signal_events_command.h"
#include "quorrel/device/inference/ir/wait_events_command.h"
#include "quorrel/device/inference/testing/fake_devices.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::StatusIs;
using testing::EdgeSpec;
using ::testing::ElementsAre;
using testing::ExecutableSpec;
using testing::FakeDevices;
using ::testing::HasSubstr;
using testing::PipelineSpec;
using testing::TargetSpec;
using testing::VariantSpec;

TensorAttr F32(Shape shape) { return TensorAttr(DataType::kFloat32, shape); }

// One variant per stride dimension F: input "x" and output "y" of shape [F, 2], strided
// along axis 0 unless `strided` is false.
ExecutableSpec StridedExecutable(std::vector<int> dimensions, bool strided = true) {
  std::vector<VariantSpec> variants;
  for (int f : dimensions) {
    VariantSpec variant;
    variant.dispatch_stride = f;
    // Left empty when not strided, so the set should offer no stride axes and the variant search
    // has nothing to compare.
    std::optional<int32_t> axis;
    if (strided) axis = 0;
    variant.inputs = {EdgeSpec("x", F32({f, 2}), axis)};
    variant.outputs = {EdgeSpec("y", F32({f, 2}), axis)};
    variants.push_back(std::move(variant));
  }
  return ExecutableSpec("strided", TargetSpec{"fake", "", 0}, std::move(variants));
}

// Loads sets and records dispatches at one fixed placement, "fake:1", so the two always agree.
class DispatchCommandTest : public CommandTest {
 protected:
  // Two queues make "fake:1" the last valid placement; "fake:5" below relies on being out of
  // range.
  void SetUp() override { devices_.AddDriver("fake", {.dispatch_queue_count = 2}); }
  std::shared_ptr<DeviceExecutableSet> Load(ExecutableSpec spec) {
    auto set = devices_.Load(PipelineSpec("p", {std::move(spec)}), "fake:1");
    // A gtest ASSERT needs a function returning void, so this helper, which returns the set,
    // checks with a macro of another kind.
    LX_CHECK_OK(set.status());
    return *std::move(set);
  }
  // Takes the set by value, so a test can pass the same set again and again while keeping its own
  // reference.
  absl::StatusOr<DispatchCommand*> Dispatch(std::shared_ptr<DeviceExecutableSet> set,
                                            std::vector<Value*> inputs,
                                            Value* predicate = nullptr) {
    return DispatchCommand::Append(&block_, std::move(set), predicate, inputs,
                                   DevicePlacement::FromString("fake:1"));
  }

  FakeDevices devices_;
};

// Covers an exact fit, a size inside a range, and a size that fits nothing.
TEST_F(DispatchCommandTest, VariantChosenByStride) {
  auto set = Load(StridedExecutable({1, 8, 16}));
  struct Case {
    int size;
    // With strides 1, 8 and 16: 8 / 8 and 12 / 8 are both 1, giving variant 1; 20 / 16 is 1,
    // giving variant 2; 40 / 16 is 2, so no variant fits and variant 0 serves.
    int variant;
  } cases[] = {{8, 1}, {12, 1}, {20, 2}, {40, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Value* x = *values_.Allocate(F32({c.size, 2}));
    LX_ASSERT_OK_AND_ASSIGN(DispatchCommand * dispatch, Dispatch(set, {x}));
    EXPECT_EQ(dispatch->variant_index(), c.variant);
    // Turns the variant index back into its stride dimension. The output has the variant's own
    // shape, so 12 rows of input still give an output of [8, 2].
    const int f = c.variant == 0 ? 1 : c.variant == 1 ? 8 : 16;
    EXPECT_EQ(dispatch->output(0)->attr().shape, (Shape{f, 2}));
    EXPECT_EQ(dispatch->device_queue()->name(), "fake1");
    EXPECT_EQ(dispatch->placement().ToString(), "fake:1");
    EXPECT_FALSE(dispatch->is_predicated());
  }
  // Without stride axes the first variant always serves.
  auto plain = Load(StridedExecutable({1, 8, 16}, /*strided=*/false));
  // Eight rows would select variant 1 if the axis were strided, so the expected 0 shows that the
  // sizes were not compared.
  Value* x = *values_.Allocate(F32({8, 2}));
  LX_ASSERT_OK_AND_ASSIGN(DispatchCommand * dispatch, Dispatch(plain, {x}));
  EXPECT_EQ(dispatch->variant_index(), 0);
}

TEST_F(DispatchCommandTest, RecordingErrors) {
  auto set = Load(StridedExecutable({1}));
  Value* x = *values_.Allocate(F32({1, 2}));
  EXPECT_THAT(Dispatch(set, {}).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Executable requires 1 inputs but only 0 were provided"));
  EXPECT_THAT(Dispatch(set, {x, x}).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Executable requires 1 inputs but only 2 were provided"));
  // The shape is right and only the element type differs, so the failure comes from the
  // compatibility check and not from the count.
  Value* ints = *values_.Allocate(TensorAttr(DataType::kInt32, Shape{1, 2}));
  EXPECT_THAT(Dispatch(set, {ints}).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       HasSubstr("Input x attributes do not match the expectations of the "
                                 "executable")));
  // Holds a true byte but is an ordinary input, showing that the refusal depends on the value
  // being constant and not on its contents.
  Value* dynamic = Input(TensorAttr(DataType::kBool, Shape{}), std::vector<uint8_t>{1});
  EXPECT_THAT(Dispatch(set, {x}, dynamic).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Executable set strided does not support predication but a non-constant "
                       "predicate value was specified during dispatch"));
  // Calls Append directly because the helper fixes the placement at "fake:1".
  EXPECT_THAT(
      DispatchCommand::Append(&block_, set, nullptr, {x}, DevicePlacement::FromString("fake:5"))
          .status(),
      StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("Placement queue out of bounds")));
}

TEST_F(DispatchCommandTest, ConstantTruePredicateIsDropped) {
  auto set = Load(StridedExecutable({1}));
  Value* x = *values_.Allocate(F32({1, 2}));
  // The scalar is stored as raw bytes, and a bool takes its value from the first one.
  ScalarValue true_value;
  true_value.type = DataType::kBool;
  true_value.value[0] = 1;
  LX_ASSERT_OK_AND_ASSIGN(
      ConstantCommand * predicate,
      ConstantCommand::Append(&block_, TensorAttr(DataType::kBool, Shape{}), true_value));
  LX_ASSERT_OK_AND_ASSIGN(DispatchCommand * dispatch, Dispatch(set, {x}, predicate->output(0)));
  EXPECT_EQ(dispatch->num_inputs(), 1);
  EXPECT_EQ(block_.commands().size(), 1u);  // the unread constant went with it
  // The input took id 0 and the erased constant's output id 1, so the dispatch output prints as
  // %v2: erasing a command does not free its id.
  EXPECT_EQ(dispatch->DebugStringShort(), "[fake1] %v2.f32 = dispatch(strided.0, %v0.f32)");
  std::ostringstream json;
  dispatch->SerializeDebugJson(json);
  EXPECT_THAT(json.str(), HasSubstr("\"isPredicated\": false, \"executableSet\": {"));
  ResourceSet resources;
  LX_ASSERT_OK(dispatch->AddUsedResources(&resources));
  // The set is expected last because AddUsedResources lets the base class add its own resources
  // first.
  EXPECT_EQ(resources.resources().back(), std::shared_ptr<Resource>(set));
}

TEST_F(DispatchCommandTest, EvaluationRunsTheChosenVariant) {
  auto set = Load(testing::Add1Executable("fake", F32({2})));
  // Stride 2 of [2] steps is [4].
  Value* x = Input(F32({4}), std::vector<float>{1, 2, 3, 4});
  LX_ASSERT_OK_AND_ASSIGN(DispatchCommand * dispatch, Dispatch(set, {x}));
  // The four elements divided by a stride dimension of 4 give 1, which selects the second variant.
  EXPECT_EQ(dispatch->variant_index(), 1);
  // Evaluate looks up a buffer for each output, so the output needs one before the call.
  Bind(dispatch->output(0));
  DeviceQueue* queue = dispatch->device_queue();
  LX_ASSERT_OK(dispatch->Evaluate(queue));
  EXPECT_THAT(Read<float>(dispatch->output(0)->buffer().get()), ElementsAre(2, 3, 4, 5));
}

// A queue that remembers the deadlines it was asked to wait until.
class DeadlineQueue : public testing::FakeQueue {
 public:
  using FakeQueue::FakeQueue;
  // Records the deadline and then forwards to the fake queue, so the wait keeps its usual result.
  absl::Status WaitEvent(Event* event, absl::Time deadline) override {
    deadlines.push_back(deadline);
    return FakeQueue::WaitEvent(event, deadline);
  }
  std::vector<absl::Time> deadlines;
};

using EventCommandTest = CommandTest;

// Both commands share the same two events. The signal is evaluated first because the wait has an
// infinite timeout, and no deadline would end it.
TEST_F(EventCommandTest, SignalThenWait) {
  auto e0 = make_ref<Event>("e0");
  auto e1 = make_ref<Event>("e1");
  LX_ASSERT_OK_AND_ASSIGN(SignalEventsCommand * signal,
                          SignalEventsCommand::Append(&block_, {e0, e1}));
  LX_ASSERT_OK_AND_ASSIGN(WaitEventsCommand * wait,
                          WaitEventsCommand::Append(&block_, {e0, e1}, absl::InfiniteDuration()));
  // With no inputs before them, the event names still carry their leading separator, hence the
  // comma right after the parenthesis.
  EXPECT_EQ(signal->DebugStringShort(), "(    ) signal_events(, e0, e1)");
  EXPECT_THAT(wait->DebugString(), HasSubstr("  event: e0\n  event: e1\n"));
  std::ostringstream json;
  signal->SerializeDebugJson(json);
  // The id is read from the event instead of being written into the expected text, so the test
  // does not depend on how ids are handed out.
  EXPECT_THAT(json.str(), HasSubstr("\"events\": [{\"id\": \"" + std::to_string(e0->id()) +
                                    "\", \"debugName\": \"e0\" }, {"));
  ResourceSet resources;
  LX_ASSERT_OK(wait->AddUsedResources(&resources));
  EXPECT_EQ(resources.waitables().size(), 2u);

  DeadlineQueue queue(&driver_, "deadline", DeviceQueueCaps::kTransfer);
  LX_ASSERT_OK(signal->Evaluate(&queue));
  // Waits once per event, which is why two deadlines are expected for one command.
  LX_ASSERT_OK(wait->Evaluate(&queue));
  // An infinite timeout waits without a deadline instead of adding to now.
  EXPECT_THAT(queue.deadlines, ElementsAre(absl::InfiniteFuture(), absl::InfiniteFuture()));
}

TEST_F(EventCommandTest, WaitTimesOutPerEvent) {
  auto never = make_ref<Event>("never");
  never->set_live();  // queued for a signal that never comes
  LX_ASSERT_OK_AND_ASSIGN(WaitEventsCommand * wait,
                          WaitEventsCommand::Append(&block_, {never}, absl::Milliseconds(5)));
  EXPECT_THAT(wait->Evaluate(queue()), StatusIs(absl::StatusCode::kDeadlineExceeded));
  // An empty event list is valid: it still prints an empty array, and evaluation succeeds at once
  // with nothing to wait for.
  LX_ASSERT_OK_AND_ASSIGN(WaitEventsCommand * none,
                          WaitEventsCommand::Append(&block_, {}, absl::Milliseconds(5)));
  std::ostringstream json;
  none->SerializeDebugJson(json);
  EXPECT_THAT(json.str(), HasSubstr("\"events\": [], "));
  LX_EXPECT_OK(none->Evaluate(queue()));
}

// The infinite and negative durations map to the ends of the time range, so minus one second gives
// the infinite past and not a second ago. The finite case is held between clock readings taken
// before and after the call.
TEST(DeadlineAfterTest, SaturatesInsteadOfOverflowing) {
  EXPECT_EQ(DeadlineAfter(absl::InfiniteDuration()), absl::InfiniteFuture());
  EXPECT_EQ(DeadlineAfter(-absl::Seconds(1)), absl::InfinitePast());
  const absl::Time before = absl::Now();
  const absl::Time deadline = DeadlineAfter(absl::Seconds(1));
  EXPECT_GE(deadline, before + absl::Seconds(1));
  EXPECT_LE(deadline, absl::Now() + absl::Seconds(1));
}

class PrintCommandTest : public CommandTest {
 protected:
  // Evaluates a print of `value` and returns what it wrote to standard error.
  std::string PrintToStderr(PrintDisplayMode mode, std::string message, Value* value) {
    auto print = PrintCommand::Append(&block_, mode, std::move(message), value);
    LX_CHECK_OK(print.status());
    // The print command has an output of its own, which needs a buffer before evaluation.
    Bind((*print)->output(0));
    ::testing::internal::CaptureStderr();
    absl::Status status = (*print)->Evaluate(queue());
    std::string text = ::testing::internal::GetCapturedStderr();
    // Checked only after the capture has ended, so that a failure message reaches the real
    // standard error.
    LX_CHECK_OK(status);
    // Compares raw bytes whatever the element type, showing that the print passes its input
    // through unchanged.
    EXPECT_EQ(Read<uint8_t>((*print)->output(0)->buffer().get()),
              Read<uint8_t>(value->buffer().get()));
    return text;
  }
};

TEST_F(PrintCommandTest, WritesItsTraceToStandardError) {
  Value* floats = Input(F32({3}), std::vector<float>{1, 2.5, -3});
  // Zero point 1 and scale 0.5 turn the stored 3 and 5 into (3 - 1) * 0.5 = 1 and (5 - 1) * 0.5 =
  // 2. Mode 7 prints these real values first and the stored ones on a second line; the unquantized
  // floats print the same in modes 3 and 7.
  Value* bytes = Input(TensorAttr(DataType::kUint8, Shape{2}, QuantizationParams(1, 0.5)),
                       std::vector<uint8_t>{3, 5});
  struct Case {
    // Mode 1 prints the message alone, and nothing at all when it is empty; mode 2 drops the
    // message and prints only the type line. The element values appear in modes 3 and 7.
    int mode;
    const char* message;
    Value* value;
    std::string expected;
  } cases[] = {
      {1, "", floats, ""},
      {1, "step 3", floats, "step 3\n"},
      {3, "logits", floats, "logits float32 [3] (unquant)\n1 2.5 -3\n"},
      {7, "logits", floats, "logits float32 [3] (unquant)\n1 2.5 -3\n"},
      {2, "ignored", floats, "float32 [3] (unquant)\n"},
      {7, "q", bytes, "q uint8 [2] zero=1, scale=0.5\n1 2\n3 5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(PrintToStderr(static_cast<PrintDisplayMode>(c.mode), c.message, c.value), c.expected);
  }
}

// The message holds both quotes and a backslash, the characters that would otherwise break the
// JSON string.
TEST_F(PrintCommandTest, JsonEscapesTheMessage) {
  Value* value = Input(F32({1}), std::vector<float>{1});
  LX_ASSERT_OK_AND_ASSIGN(PrintCommand * print,
                          PrintCommand::Append(&block_, static_cast<PrintDisplayMode>(3),
                                               "say \"hi\" \\ there", value));
  EXPECT_EQ(print->buffer_usage(), BufferUsage::kTransfer | BufferUsage::kMapping);
  std::ostringstream json;
  print->SerializeDebugJson(json);
  EXPECT_THAT(json.str(), HasSubstr("\"printDisplayMode\": 3, \"message\": \"say \\\"hi\\\" "
                                    "\\\\ there\", "));
  // Sharing the input's bytes, the print copies nothing.
  LX_ASSERT_OK(print->output(0)->MakeBuffer(value->buffer()));
  // Clears what the setup logged, so that an operation found afterwards can only come from the
  // evaluation.
  driver_.ClearOperations();
  std::ostringstream trace;
  // EvaluateTo writes the trace to the given stream, so this test needs no capture of standard
  // error.
  LX_ASSERT_OK(print->EvaluateTo(queue(), trace));
  EXPECT_TRUE(driver_.operations().empty());
}

}  // namespace
}  // namespace quorrel::device::inference
