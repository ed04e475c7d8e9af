// A recording through the encoder, compiled by the placement and allocation passes and
// evaluated command by command on a fake driver with two queues.
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/match.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/command_encoder.h"
#include "quorrel/device/inference/ir/dispatch_command.h"
#include "quorrel/device/inference/optimizer/pass_test_util.h"
#include "quorrel/device/inference/testing/fake_devices.h"

namespace quorrel::device::inference {
namespace {

using testing::Add1Executable;
using testing::CompileBlock;
using testing::DeviceTensor;
using ::testing::ElementsAre;
using testing::EvaluateBlock;
using testing::FakeDevices;
using testing::FakeDriver;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::PipelineSpec;
using testing::ReadFloats;

// Records a load, a dispatch and a store of 12 floats, compiles the block with the options under
// test and evaluates it on the fake driver. The compiled block's debug text shows how many queue
// crossings remain, and the driver's operation log shows what actually ran. Compilation has to
// come before evaluation, because it is what gives each command its queue.
int CountOf(const std::string& text, const std::string& part) {
  int count = 0;
  // The search resumes one character after each match, so overlapping matches count too.
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// The parameter is the option mask handed to CompileBlock; 0 turns both allocation optimizations
// off.
class CompileAndEvaluateTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    fake_ = devices_.AddDriver("fake", {.dispatch_queue_count = 2});
    // Each step is [3]; the variant of stride 4 takes [12].
    LX_ASSERT_OK_AND_ASSIGN(
        add1_,
        devices_.Load(
            PipelineSpec("p", {Add1Executable("fake", TensorAttr(DataType::kFloat32, Shape{3}))}),
            "fake:1"));
  }

  // Members are destroyed in reverse order, so the executable set is released before the devices
  // it was loaded from.
  FakeDevices devices_;
  FakeDriver* fake_ = nullptr;
  std::shared_ptr<DeviceExecutableSet> add1_;
};

TEST_P(CompileAndEvaluateTest, LoadDispatchStoreOnTwoQueues) {
  const int options = GetParam();
  // Twelve elements are four steps of [3], which is what leads to the stride 4 variant.
  std::vector<float> input(12);
  for (int i = 0; i < 12; ++i) input[i] = static_cast<float>(i) * 0.5f;
  auto in = DeviceTensor(fake_->allocator(), Shape{12}, input);
  auto out = DeviceTensor(fake_->allocator(), Shape{12}, std::vector<float>(12));

  CommandEncoder encoder;
  LX_ASSERT_OK_AND_ASSIGN(TensorRef x, encoder.Load(*in));
  LX_ASSERT_OK_AND_ASSIGN(std::vector<TensorRef> y,
                          encoder.Dispatch(add1_, {x}, DevicePlacement::FromString("fake:1")));
  ASSERT_EQ(y.size(), 1u);
  LX_ASSERT_OK(encoder.Store(y[0], *out));
  // The unchecked cast relies on y[0] having been produced by the Dispatch call above.
  const auto* dispatch = static_cast<const DispatchCommand*>(y[0].value()->definition());
  EXPECT_EQ(dispatch->variant_index(), 2);
  EXPECT_EQ(y[0].attr().shape, (Shape{12}));

  LX_ASSERT_OK(CompileBlock(encoder.block(), devices_.resolver(), options));
  for (Command* command : encoder.block()->commands()) {
    EXPECT_NE(command->device_queue(), nullptr) << command->DebugStringShort();
  }
  const std::string text = encoder.DebugStringShort();
  SCOPED_TRACE(text);
  // Both option levels keep exactly one signal and one wait on e0, since work still crosses
  // between the queues once.
  EXPECT_EQ(CountOf(text, "signal_events(, e0)"), 1);
  EXPECT_EQ(CountOf(text, "wait_events(, e0)"), 1);
  if (options == 0) {
    // Load and store copy on the transfer queue fake0 around the dispatch on fake1.
    EXPECT_EQ(CountOf(text, "signal_events(, e1)"), 1);
    EXPECT_EQ(CountOf(text, "wait_events(, e1)"), 1);
  } else {
    // The load reads the input in place and the dispatch writes the output itself.
    EXPECT_THAT(text, Not(HasSubstr(", e1)")));
  }

  // Drops operations logged so far, so the count below covers evaluation alone.
  fake_->ClearOperations();
  LX_ASSERT_OK(EvaluateBlock(encoder.block()));
  std::vector<float> expected = input;
  for (float& v : expected) v += 1;
  // Exact comparison works because multiples of 0.5 this small have exact float values: the last
  // element goes from 5.5 to 6.5.
  EXPECT_EQ(ReadFloats(*out), expected);
  int dispatches = 0;
  for (const auto& operation : fake_->operations()) {
    if (operation.kind != testing::FakeOperation::Kind::kDispatch) continue;
    ++dispatches;
    EXPECT_EQ(operation.queue, "fake1");
    EXPECT_EQ(operation.variant_index, 2);
  }
  // One dispatch handles all 12 elements, instead of four dispatches of 3.
  EXPECT_EQ(dispatches, 1);
}

INSTANTIATE_TEST_SUITE_P(Levels, CompileAndEvaluateTest,
                         ::testing::Values(0, TransientAllocationPass::kAliasBuffers |
                                                  TransientAllocationPass::kUseArena));

}  // namespace
}  // namespace quorrel::device::inference
