// Dispatch coalescing over decoder-step chains, and split, concat and unary fusion.
#include "quorrel/device/inference/optimizer/fusion_passes.h"

#include <memory>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/command_encoder.h"
#include "quorrel/device/inference/ir/dispatch_command.h"
#include "quorrel/device/inference/ir/split_command.h"
#include "quorrel/device/inference/optimizer/decoder_test_util.h"
#include "quorrel/device/inference/optimizer/pass_test_util.h"
#include "quorrel/device/inference/optimizer/simplifying_passes.h"
#include "quorrel/device/inference/testing/fake_devices.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::StatusIs;
using testing::CompileBlock;
using testing::DecoderChain;
using testing::DecoderStepExecutable;
using testing::DeviceTensor;
using testing::EvaluateBlock;
using testing::FakeDevices;
using testing::FakeDriver;
using testing::PipelineSpec;
using testing::ReadFloats;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// The steps each remaining dispatch runs (its x's dimension over 2), in block order.
std::vector<int> DispatchStrides(const Block& block) {
  std::vector<int> strides;
  for (Command* command : block.commands()) {
    if (command->type() == Command::kDispatch) {
      // A single step takes an x of 2 elements, so a dispatch merged from four steps has an x of 8
      // and counts as 4.
      strides.push_back(command->input(0)->attr().shape[0] / 2);
    }
  }
  return strides;
}

// The passes leave identities and unused commands behind. Identities are simplified first, so that
// commands kept in use only through them can then be removed as dead, and the tests count what
// really remains.
absl::Status Cleanup(Block* block) {
  LX_RETURN_IF_ERROR(BlockPass::Apply<IdentitySimplificationPass>(block));
  return BlockPass::Apply<DeadCommandEliminationPass>(block);
}

// Runs recorded decoder steps on a fake driver that can execute them, so a test can check both the
// shape of the block and the numbers it computes.
class DispatchCoalescingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Two dispatch queues are needed for the case that places one step on fake:0 and the next on
    // fake:1.
    fake_ = devices_.AddDriver("fake", {.dispatch_queue_count = 2});
    testing::RunDecoderSteps(fake_);
  }

  // `strides` are the stride variants the decoder is built with. A load failure aborts through
  // LX_CHECK_OK, because gtest's ASSERT macros cannot be used in a function that returns a value.
  std::shared_ptr<DeviceExecutableSet> LoadDecoder(const std::vector<int>& strides) {
    auto set = devices_.Load(PipelineSpec("p", {DecoderStepExecutable(strides)}), "fake:0");
    LX_CHECK_OK(set.status());
    return *std::move(set);
  }

  FakeDevices devices_;
  FakeDriver* fake_ = nullptr;
};

// Checks how a chain is cut into runs, and then that the coalesced block still computes what the
// separate steps would have.
TEST_F(DispatchCoalescingTest, StepChainsMergeIntoTheLargestSupportedStrides) {
  struct Case {
    std::vector<int> strides;
    int steps;
    std::vector<int> dispatches;
  };
  // Five steps on strides 1, 2, 4 give a run of 4 and a single leftover. On strides 1 and 3 they
  // give 3; for the two left, stride 2 is missing, so one is passed over with stride 1 and the
  // last stays alone.
  const std::vector<Case> cases = {
      {{1, 2, 4}, 4, {4}},
      {{1, 2, 4}, 5, {4, 1}},
      {{1, 3}, 5, {3, 1, 1}},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(::testing::PrintToString(test_case.strides) + " x" +
                 std::to_string(test_case.steps));
    auto set = LoadDecoder(test_case.strides);
    DecoderChain chain(fake_->allocator(), test_case.steps);
    CommandEncoder encoder;
    LX_ASSERT_OK(chain.Record(&encoder, set, "fake:0"));
    Block* block = encoder.block();
    LX_ASSERT_OK(BlockPass::Apply<DispatchCoalescingPass>(block));
    // Cleanup must come before the count and the compilation, so that both see just the commands
    // that are still needed.
    LX_ASSERT_OK(Cleanup(block));
    EXPECT_THAT(DispatchStrides(*block), ElementsAreArray(test_case.dispatches))
        << block->DebugStringShort();
    LX_ASSERT_OK(CompileBlock(block, devices_.resolver(), 0));
    LX_ASSERT_OK(EvaluateBlock(block));
    // Comparing results as well as strides catches steps concatenated or split back in the wrong
    // order, which the dispatch count alone would not show.
    EXPECT_EQ(chain.Actual(), chain.Expected());
  }
}

// Stride 1 is looked up only while at least two dispatches are left, so a set without it can still
// coalesce. The pass fails once two or more remain and no supported stride fits them.
TEST_F(DispatchCoalescingTest, WithoutAStrideOneVariantTheLargestFittingStrideStillMerges) {
  struct Case {
    std::vector<int> strides;  // the steps are recorded on the first one
    int dispatches;
    std::vector<int> merged;  // empty: the pass fails
  };
  // In both failing rows the smallest supported stride is larger than the number of dispatches: 4
  // against 3, and 3 against 2.
  const std::vector<Case> cases = {
      // Two stride-2 dispatches make one of stride 4; the third has no partner left.
      {{2, 4}, 3, {4, 2}},
      {{4}, 3, {}},
      {{3, 4}, 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.strides) + " x" + std::to_string(c.dispatches));
    auto set = LoadDecoder(c.strides);
    // Each recorded dispatch already runs as many steps as the first stride. For strides 2 and 4
    // that makes x 4 wide, so an unmerged dispatch counts as 2 and a merged pair, 8 wide, as 4.
    const int width = 2 * c.strides.front();
    auto w = DeviceTensor(fake_->allocator(), Shape{2}, {1, 1});
    auto state = DeviceTensor(fake_->allocator(), Shape{2}, {0, 0});
    auto out = DeviceTensor(fake_->allocator(), Shape{2}, {0, 0});
    CommandEncoder encoder;
    LX_ASSERT_OK_AND_ASSIGN(TensorRef weights, encoder.Load(*w));
    LX_ASSERT_OK_AND_ASSIGN(TensorRef current, encoder.Load(*state));
    std::vector<std::unique_ptr<Tensor>> xs, ys;
    for (int t = 0; t < c.dispatches; ++t) {
      xs.push_back(DeviceTensor(fake_->allocator(), Shape{width}, std::vector<float>(width, 1)));
      ys.push_back(DeviceTensor(fake_->allocator(), Shape{width}, std::vector<float>(width)));
      LX_ASSERT_OK_AND_ASSIGN(TensorRef x, encoder.Load(*xs.back()));
      LX_ASSERT_OK_AND_ASSIGN(
          std::vector<TensorRef> outputs,
          encoder.Dispatch(set, {x, weights, current}, DevicePlacement::FromString("fake:0")));
      // Storing every y keeps the strided outputs in use, so the splits of a merged dispatch have
      // real readers.
      LX_ASSERT_OK(encoder.Store(outputs[0], *ys.back()));
      // Feeding the state output into the next dispatch is what makes the dispatches a chain; the
      // weights stay the same value throughout.
      current = outputs[1];
    }
    LX_ASSERT_OK(encoder.Store(current, *out));
    Block* block = encoder.block();
    const absl::Status status = BlockPass::Apply<DispatchCoalescingPass>(block);
    if (c.merged.empty()) {
      // The message has to carry the set's name, which tells the reader which executable lacks the
      // stride.
      EXPECT_THAT(status, StatusIs(absl::StatusCode::kFailedPrecondition,
                                   "Executable " + set->name() +
                                       " does not support minimum dispatch stride of 1"));
      continue;
    }
    LX_ASSERT_OK(status);
    LX_ASSERT_OK(Cleanup(block));
    EXPECT_THAT(DispatchStrides(*block), ElementsAreArray(c.merged));
    LX_ASSERT_OK(CompileBlock(block, devices_.resolver(), 0));
    LX_ASSERT_OK(EvaluateBlock(block));
    // Every recorded step adds its x's halves to the state, merged or not.
    const float steps = static_cast<float>(c.dispatches * c.strides.front());
    EXPECT_THAT(ReadFloats(*out), ElementsAre(steps, steps));
  }
}

// Each row breaks exactly one condition for chaining and keeps the others, so a merge in any row
// points to the check that stopped working.
TEST_F(DispatchCoalescingTest, StepsThatDoNotChainStayApart) {
  auto set = LoadDecoder({1, 2, 4});
  DecoderChain chain(fake_->allocator(), 2);
  auto other_w = DeviceTensor(fake_->allocator(), Shape{2}, {5, 5});
  auto fresh = DeviceTensor(fake_->allocator(), Shape{2}, {0, 0});
  // One flag per condition: the weights are the plain input, the fresh state cuts the state edge,
  // and the other queue fails the queue comparison in TryCoalesce.
  struct Case {
    std::string name;
    bool other_weights;
    bool fresh_state;
    bool other_queue;
  };
  for (const Case& test_case : std::vector<Case>{{"general input differs", true, false, false},
                                                 {"state does not flow", false, true, false},
                                                 {"another queue", false, false, true}}) {
    SCOPED_TRACE(test_case.name);
    CommandEncoder encoder;
    LX_ASSERT_OK_AND_ASSIGN(TensorRef w1, encoder.Load(*chain.w));
    LX_ASSERT_OK_AND_ASSIGN(TensorRef w2, encoder.Load(test_case.other_weights ? *other_w
                                                                               : *chain.w));
    LX_ASSERT_OK_AND_ASSIGN(TensorRef s0, encoder.Load(*chain.state));
    LX_ASSERT_OK_AND_ASSIGN(TensorRef x0, encoder.Load(*chain.xs[0]));
    LX_ASSERT_OK_AND_ASSIGN(TensorRef x1, encoder.Load(*chain.xs[1]));
    LX_ASSERT_OK_AND_ASSIGN(
        auto first, encoder.Dispatch(set, {x0, w1, s0}, DevicePlacement::FromString("fake:0")));
    TensorRef s1 = first[1];
    // The second step then starts from a separately loaded tensor instead of the first step's
    // state output, which no longer flows into it.
    if (test_case.fresh_state) {
      LX_ASSERT_OK_AND_ASSIGN(s1, encoder.Load(*fresh));
      LX_ASSERT_OK(encoder.Store(first[1], *chain.final_state));
    }
    LX_ASSERT_OK_AND_ASSIGN(
        auto second,
        encoder.Dispatch(set, {x1, test_case.other_weights ? w2 : w1, s1},
                         DevicePlacement::FromString(test_case.other_queue ? "fake:1"
                                                                           : "fake:0")));
    LX_ASSERT_OK(encoder.Store(first[0], *chain.ys[0]));
    LX_ASSERT_OK(encoder.Store(second[0], *chain.ys[1]));
    LX_ASSERT_OK(encoder.Store(second[1], *chain.final_state));
    LX_ASSERT_OK(BlockPass::Apply<DispatchCoalescingPass>(encoder.block()));
    // Two dispatches of one step each mean nothing was merged; a merge would leave a single
    // dispatch counted as 2.
    EXPECT_THAT(DispatchStrides(*encoder.block()), ElementsAre(1, 1));
  }
}

// Queue, weights and state all match here and stride 2 is supported, so the data dependency alone
// keeps the two steps apart.
TEST_F(DispatchCoalescingTest, AStepReadingAnEarlierStridedOutputDependsOnIt) {
  auto set = LoadDecoder({1, 2});
  DecoderChain chain(fake_->allocator(), 2);
  CommandEncoder encoder;
  LX_ASSERT_OK_AND_ASSIGN(TensorRef w, encoder.Load(*chain.w));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef s0, encoder.Load(*chain.state));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef x0, encoder.Load(*chain.xs[0]));
  LX_ASSERT_OK_AND_ASSIGN(auto first,
                          encoder.Dispatch(set, {x0, w, s0}, DevicePlacement::FromString("fake:0")));
  LX_ASSERT_OK_AND_ASSIGN(
      auto second,
      encoder.Dispatch(set, {first[0], w, first[1]}, DevicePlacement::FromString("fake:0")));
  LX_ASSERT_OK(encoder.Store(second[0], *chain.ys[1]));
  LX_ASSERT_OK(encoder.Store(second[1], *chain.final_state));
  LX_ASSERT_OK(BlockPass::Apply<DispatchCoalescingPass>(encoder.block()));
  EXPECT_THAT(DispatchStrides(*encoder.block()), ElementsAre(1, 1));
}

// Fusion needs no decoder, so one queue is enough, and each test records into its own encoder.
class CommandFusionTest : public ::testing::Test {
 protected:
  void SetUp() override { fake_ = devices_.AddDriver("fake", {.dispatch_queue_count = 1}); }
  std::unique_ptr<Tensor> Floats(Shape shape, std::vector<float> values) {
    return DeviceTensor(fake_->allocator(), shape, values);
  }

  FakeDevices devices_;
  FakeDriver* fake_ = nullptr;
  CommandEncoder encoder_;
};

// Splitting 8 elements into 2 and 6 and then the 6 into 3 and 3 must end as a single split into 2,
// 3, 3.
TEST_F(CommandFusionTest, ASplitOfASplitBecomesOneSplit) {
  auto in = Floats(Shape{8}, {0, 1, 2, 3, 4, 5, 6, 7});
  std::vector<std::unique_ptr<Tensor>> outs;
  // One output tensor for each final piece, with the sizes expected from the fused split.
  for (int size : {2, 3, 3}) outs.push_back(Floats(Shape{size}, std::vector<float>(size)));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef x, encoder_.Load(*in));
  LX_ASSERT_OK_AND_ASSIGN(auto halves, encoder_.Split(x, {2, 6}, 0));
  LX_ASSERT_OK_AND_ASSIGN(auto quarters, encoder_.Split(halves[1], {3, 3}, 0));
  LX_ASSERT_OK(encoder_.Store(halves[0], *outs[0]));
  LX_ASSERT_OK(encoder_.Store(quarters[0], *outs[1]));
  LX_ASSERT_OK(encoder_.Store(quarters[1], *outs[2]));
  Block* block = encoder_.block();
  LX_ASSERT_OK(BlockPass::Apply<CommandFusionPass>(block));
  LX_ASSERT_OK(Cleanup(block));
  std::vector<std::vector<int>> splits;
  for (Command* command : block->commands()) {
    if (command->type() == Command::kSplit) {
      splits.push_back(static_cast<SplitCommand*>(command)->split_sizes());
    }
  }
  // Both original splits have to be gone after Cleanup, since their readers now use the fused one.
  EXPECT_THAT(splits, ElementsAre(ElementsAre(2, 3, 3))) << block->DebugStringShort();
  LX_ASSERT_OK(CompileBlock(block, devices_.resolver(), 0));
  LX_ASSERT_OK(EvaluateBlock(block));
  // The pieces are consecutive ranges of the input, so a wrongly shifted output index would show
  // up as values from a neighbouring piece.
  EXPECT_THAT(ReadFloats(*outs[0]), ElementsAre(0, 1));
  EXPECT_THAT(ReadFloats(*outs[1]), ElementsAre(2, 3, 4));
  EXPECT_THAT(ReadFloats(*outs[2]), ElementsAre(5, 6, 7));
}

// The inner concat sits between two other inputs, so the test also covers the inputs before and
// after the splice point.
TEST_F(CommandFusionTest, AConcatInsideAConcatIsSplicedIn) {
  auto a = Floats(Shape{1}, {1});
  auto b = Floats(Shape{2}, {2, 3});
  auto x = Floats(Shape{1}, {0});
  auto y = Floats(Shape{1}, {4});
  auto out = Floats(Shape{5}, std::vector<float>(5));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef va, encoder_.Load(*a));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef vb, encoder_.Load(*b));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef vx, encoder_.Load(*x));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef vy, encoder_.Load(*y));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef ab, encoder_.Concat({va, vb}, 0));
  // Flattened, the inputs are x, a, b, y with sizes 1, 1, 2, 1, which fill the 5 elements of
  // `out`.
  LX_ASSERT_OK_AND_ASSIGN(TensorRef all, encoder_.Concat({vx, ab, vy}, 0));
  LX_ASSERT_OK(encoder_.Store(all, *out));
  Block* block = encoder_.block();
  LX_ASSERT_OK(BlockPass::Apply<CommandFusionPass>(block));
  LX_ASSERT_OK(Cleanup(block));
  std::vector<Command*> concats;
  for (Command* command : block->commands()) {
    if (command->type() == Command::kConcat) concats.push_back(command);
  }
  // Must stop the test on a mismatch, because the lines below index the first concat.
  ASSERT_EQ(concats.size(), 1u) << block->DebugStringShort();
  EXPECT_EQ(concats[0]->num_inputs(), 4);
  // Compares the values themselves: the fused concat has to read the original loads directly and
  // in order, not copies or the inner concat's result.
  EXPECT_EQ(concats[0]->input(0), vx.value());
  EXPECT_EQ(concats[0]->input(1), va.value());
  EXPECT_EQ(concats[0]->input(2), vb.value());
  EXPECT_EQ(concats[0]->input(3), vy.value());
  LX_ASSERT_OK(CompileBlock(block, devices_.resolver(), 0));
  LX_ASSERT_OK(EvaluateBlock(block));
  EXPECT_THAT(ReadFloats(*out), ElementsAre(0, 1, 2, 3, 4));
}

// Two reshapes with the same input and shape should leave one reshape whose result serves both
// stores.
TEST_F(CommandFusionTest, EqualReshapesOfOneValueShareTheFirstResult) {
  auto in = Floats(Shape{4}, {1, 2, 3, 4});
  auto out1 = Floats(Shape{2, 2}, std::vector<float>(4));
  auto out2 = Floats(Shape{2, 2}, std::vector<float>(4));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef x, encoder_.Load(*in));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef r1, encoder_.Reshape(x, Shape{2, 2}));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef r2, encoder_.Reshape(x, Shape{2, 2}));
  LX_ASSERT_OK(encoder_.Store(r1, *out1));
  LX_ASSERT_OK(encoder_.Store(r2, *out2));
  Block* block = encoder_.block();
  LX_ASSERT_OK(BlockPass::Apply<CommandFusionPass>(block));
  // Checked before Cleanup, while the identity still exists. The handle r2 stays usable because
  // its value was kept and only its producer changed.
  EXPECT_EQ(r2.value()->definition()->type(), Command::kIdentity);
  EXPECT_EQ(r2.value()->definition()->input(0), r1.value());
  LX_ASSERT_OK(Cleanup(block));
  int reshapes = 0;
  for (Command* command : block->commands()) reshapes += command->type() == Command::kReshape;
  // After Cleanup the store of r2 depends on the first reshape, so just that one is left.
  EXPECT_EQ(reshapes, 1);
  LX_ASSERT_OK(CompileBlock(block, devices_.resolver(), 0));
  LX_ASSERT_OK(EvaluateBlock(block));
  // Reads the second output, whose own reshape was replaced, to show that the shared result still
  // reaches it.
  EXPECT_THAT(ReadFloats(*out2), ElementsAre(1, 2, 3, 4));
}

}  // namespace
}  // namespace quorrel::device::inference
