// The simplifying passes on small recordings: constant gathers, the store/load sequences
// of one buffer range, pass-through commands and dead chains.
#include "quorrel/device/inference/optimizer/simplifying_passes.h"

#include <memory>
#include <string>
#include <vector>

#include "base/testing/log_capture.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/command_encoder.h"
#include "quorrel/device/inference/ir/concat_command.h"
#include "quorrel/device/inference/ir/load_command.h"
#include "quorrel/device/inference/ir/store_command.h"
#include "quorrel/device/inference/optimizer/pass_test_util.h"
#include "quorrel/device/inference/testing/fake_devices.h"

namespace quorrel::device::inference {
namespace {

using testing::CompileBlock;
using testing::DeviceTensor;
using testing::EvaluateBlock;
using testing::FakeDevices;
using testing::FakeDriver;
using testing::ReadFloats;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Lists the types in block order, so one comparison checks both what is left and how it is
// ordered.
std::vector<Command::Type> TypesOf(const Block& block) {
  std::vector<Command::Type> types;
  for (Command* command : block.commands()) types.push_back(command->type());
  return types;
}

// Every test gets its own driver, tensors and encoder. A test records commands, applies the passes
// it is about and checks the command list; many then compile and evaluate the block to show that
// the results are still right.
class SimplifyingPassesTest : public ::testing::Test {
 protected:
  // The driver must exist before the first call to Floats, which takes its allocator.
  void SetUp() override { fake_ = devices_.AddDriver("fake", {.dispatch_queue_count = 1}); }

  std::unique_ptr<Tensor> Floats(Shape shape, std::vector<float> values) {
    return DeviceTensor(fake_->allocator(), shape, values);
  }

  // Outlives the encoder, because members are destroyed in reverse order of declaration.
  FakeDevices devices_;
  FakeDriver* fake_ = nullptr;
  CommandEncoder encoder_;
};

TEST_F(SimplifyingPassesTest, ConstantGatherOfRowsBecomesLoadsAndAConcat) {
  // Each value is ten times its row plus its column, so a wrong slice is easy to recognise in the
  // result.
  auto params = Floats(Shape{4, 3}, {0, 1, 2, 10, 11, 12, 20, 21, 22, 30, 31, 32});
  auto out = Floats(Shape{2, 3}, std::vector<float>(6));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef rows, encoder_.Load(*params));
  // The indices run backwards and skip rows, so loading the rows in their stored order would not
  // pass.
  LX_ASSERT_OK_AND_ASSIGN(TensorRef gathered, encoder_.Gather(rows, {2, 0}, 0));
  LX_ASSERT_OK(encoder_.Store(gathered, *out));
  Block* block = encoder_.block();

  LX_ASSERT_OK(BlockPass::Apply<ConstantPropagationPass>(block));
  // Removes the load of the whole tensor and the index constant, which lost their reader when the
  // gather was replaced.
  LX_ASSERT_OK(BlockPass::Apply<DeadCommandEliminationPass>(block));
  ASSERT_THAT(TypesOf(*block), ElementsAre(Command::kLoad, Command::kLoad, Command::kConcat,
                                           Command::kStore));
  std::vector<uint64_t> offsets;
  for (Command* command : block->commands()) {
    if (command->type() != Command::kLoad) continue;
    auto* load = static_cast<LoadCommand*>(command);
    // The leading 1 is what lets a concat along axis 0 rebuild the shape {2, 3}.
    EXPECT_EQ(load->output(0)->attr().shape, (Shape{1, 3}));
    // Measured from the start of the params, whose buffer may itself begin inside a larger
    // allocation. Row 2 starts after 2 * 3 floats of 4 bytes, which is 24, and row 0 at 0.
    offsets.push_back(load->source()->byte_offset() -
                      params->buffer()->byte_offset());
  }
  EXPECT_THAT(offsets, ElementsAre(24, 0));
  Command* store = block->commands().back();
  // The store must have been moved from the gather's output to that of the concat.
  EXPECT_EQ(store->input(0)->definition()->type(), Command::kConcat);

  LX_ASSERT_OK(CompileBlock(block, devices_.resolver(), 0));
  LX_ASSERT_OK(EvaluateBlock(block));
  EXPECT_THAT(ReadFloats(*out), ElementsAre(20, 21, 22, 0, 1, 2));
}

TEST_F(SimplifyingPassesTest, ConstantGatherOfManyRowsKeepsItsGather) {
  // Nine rows, the smallest count that goes over the limit.
  constexpr int kRows = ConstantPropagationPass::kMaxResolvedGatherSlices + 1;
  std::vector<float> values(kRows * 2);
  for (int i = 0; i < kRows * 2; ++i) values[i] = static_cast<float>(i);
  std::vector<int> reversed(kRows);
  for (int i = 0; i < kRows; ++i) reversed[i] = kRows - 1 - i;
  std::vector<float> expected;
  // Worked out without the gather: the first row is row 8 with the values 16 and 17, the last is
  // row 0 with 0 and 1.
  for (int row : reversed) {
    expected.push_back(values[row * 2]);
    expected.push_back(values[row * 2 + 1]);
  }
  auto params = Floats(Shape{kRows, 2}, values);
  auto out = Floats(Shape{kRows, 2}, std::vector<float>(kRows * 2));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef rows, encoder_.Load(*params));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef gathered, encoder_.Gather(rows, reversed, 0));
  LX_ASSERT_OK(encoder_.Store(gathered, *out));
  Block* block = encoder_.block();
  LX_ASSERT_OK(BlockPass::Apply<ConstantPropagationPass>(block));
  // Exactly the recorded commands, with the index constant still in front of its gather.
  EXPECT_THAT(TypesOf(*block),
              ElementsAre(Command::kLoad, Command::kConstant, Command::kGather, Command::kStore));
  LX_ASSERT_OK(CompileBlock(block, devices_.resolver(), 3));
  LX_ASSERT_OK(EvaluateBlock(block));
  EXPECT_THAT(ReadFloats(*out), ElementsAreArray(expected));
}

TEST_F(SimplifyingPassesTest, OnlyAxisZeroGathersOfResolvableParamsAreRewritten) {
  auto params = Floats(Shape{2, 3}, {0, 1, 2, 10, 11, 12});
  auto out = Floats(Shape{2, 2}, std::vector<float>(4));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef rows, encoder_.Load(*params));
  // Along axis 1 a load of whole rows would give the wrong elements.
  LX_ASSERT_OK_AND_ASSIGN(TensorRef columns, encoder_.Gather(rows, {2, 0}, 1));
  LX_ASSERT_OK(encoder_.Store(columns, *out));
  // Params computed by another command have no buffer to load from.
  LX_ASSERT_OK_AND_ASSIGN(TensorRef copy, encoder_.Identity(rows));
  // The params are an identity's output, neither backed by a buffer nor defined by a Load,
  // although the values behind them come from one.
  LX_ASSERT_OK_AND_ASSIGN(TensorRef from_copy, encoder_.Gather(copy, {1}, 0));
  LX_ASSERT_OK(encoder_.Store(from_copy, params->buffer(), 0));
  Block* block = encoder_.block();
  // The reasons for keeping a gather are logged at level 1. The level goes back to 0 right after
  // the pass, so that later tests in this process are not affected.
  lexora::SetVLogLevel("simplifying_passes", 1);
  lexora::testing::ScopedLogCapture log;
  LX_ASSERT_OK(BlockPass::Apply<ConstantPropagationPass>(block));
  lexora::SetVLogLevel("simplifying_passes", 0);
  EXPECT_THAT(TypesOf(*block),
              ElementsAre(Command::kLoad, Command::kConstant, Command::kGather, Command::kStore,
                          Command::kIdentity, Command::kConstant, Command::kGather,
                          Command::kStore));
  bool non_constant = false;
  // The axis-1 gather logs a reason of its own, so the messages are searched instead of expecting
  // a single one.
  for (const std::string& message : log.messages()) {
    non_constant |= message.find("as the params are non-constant") != std::string::npos;
  }
  EXPECT_TRUE(non_constant);

  LX_ASSERT_OK(CompileBlock(block, devices_.resolver(), 0));
  LX_ASSERT_OK(EvaluateBlock(block));
  // Columns 2 and 0 of each row: 2, 0 from the first and 12, 10 from the second.
  EXPECT_THAT(ReadFloats(*out), ElementsAre(2, 0, 12, 10));
}

// One buffer range R (4 floats) and a few values; each case records a sequence of
// accesses, runs the pass and checks what stays and where the final load reads from.
TEST_F(SimplifyingPassesTest, StoreLoadSequences) {
  // The expected types are those left after the passes. An empty result means that the sequence
  // has no load, and the block is then not evaluated.
  struct Case {
    std::string name;
    std::string sequence;  // X, Y: store that value; S: store a scalar; L: load; D: discard
    std::vector<Command::Type> expected;
    std::vector<float> result;  // of the last load, after evaluation
  };
  const std::vector<Case> cases = {
      {"RAW forwards the stored value", "XL",
       {Command::kLoad, Command::kStore, Command::kIdentity, Command::kStore},
       {1, 2, 3, 4}},
      // X's load is left without users and goes too.
      {"WAW drops the first store", "XYL",
       {Command::kLoad, Command::kStore, Command::kIdentity, Command::kStore},
       {5, 6, 7, 8}},
      // The broadcast overwrites X's store (which goes), but the load is not forwarded
      // from the scalar nor from anything older.
      {"a scalar broadcast is not forwarded", "XSL",
       {Command::kConstant, Command::kStore, Command::kLoad, Command::kStore},
       {9, 9, 9, 9}},
      {"a load after a store reads the store, not the first load", "LXL",
       {Command::kLoad, Command::kStore, Command::kIdentity, Command::kStore},
       {1, 2, 3, 4}},
      {"RAR reuses the first load", "LL",
       {Command::kLoad, Command::kIdentity, Command::kStore},
       {0, 0, 0, 0}},
      {"DAW drops the store", "XD",
       {Command::kLoad, Command::kDiscard},
       {}},
  };
  for (const Case& test_case : cases) {
    SCOPED_TRACE(test_case.name);
    // Starts as zeros, which is what the case without a store has to read back.
    auto range = Floats(Shape{4}, {0, 0, 0, 0});
    auto x = Floats(Shape{4}, {1, 2, 3, 4});
    auto y = Floats(Shape{4}, {5, 6, 7, 8});
    // Filled with -1, a value that no case expects, so a final store that never ran would be
    // noticed.
    auto out = Floats(Shape{4}, {-1, -1, -1, -1});
    // A new encoder for each case keeps accesses of one sequence out of the next one's chain.
    CommandEncoder encoder;
    TensorRef last;
    for (char step : test_case.sequence) {
      switch (step) {
        case 'X':
        case 'Y': {
          // Each letter records two commands, a load of the value and a store into the range. When
          // the store is dropped, its load loses its reader too.
          LX_ASSERT_OK_AND_ASSIGN(TensorRef value, encoder.Load(step == 'X' ? *x : *y));
          LX_ASSERT_OK(encoder.Store(value, *range));
          break;
        }
        case 'S': {
          // A rank-0 value stored into four floats: the broadcast that the pass must not forward
          // to a load of the whole range.
          ScalarValue nine(DataType::kFloat32, {}, 9.0f);
          LX_ASSERT_OK_AND_ASSIGN(TensorRef value,
                                  encoder.Constant(TensorAttr(DataType::kFloat32, Shape{}), nine));
          LX_ASSERT_OK(encoder.Store(value, *range));
          break;
        }
        case 'L': {
          // A later load replaces `last`, so just the final one is stored to `out`. In "LXL" the
          // first load ends up without readers and is removed, while the last one is forwarded
          // from the store of X.
          LX_ASSERT_OK_AND_ASSIGN(last, encoder.Load(*range));
          break;
        }
        case 'D':
          LX_ASSERT_OK(encoder.Discard(*range));
          break;
      }
    }
    if (last) {
      LX_ASSERT_OK(encoder.Store(last, *out));
    }
    Block* block = encoder.block();
    // A forwarded load shows up as kIdentity in the expected types, since no pass that removes
    // identities runs here.
    LX_ASSERT_OK(BlockPass::Apply<RedundantAccessEliminationPass>(block));
    // Without a final load everything is dead; look at the accesses themselves then.
    if (last) {
      LX_ASSERT_OK(BlockPass::Apply<DeadCommandEliminationPass>(block));
    }
    EXPECT_THAT(TypesOf(*block), ::testing::ElementsAreArray(test_case.expected))
        << block->DebugStringShort();
    if (test_case.result.empty()) continue;
    LX_ASSERT_OK(CompileBlock(block, devices_.resolver(), 0));
    LX_ASSERT_OK(EvaluateBlock(block));
    // Checks the value as well as the commands: for "XYL" forwarding from the wrong store would
    // give 1, 2, 3, 4 instead of 5, 6, 7, 8.
    EXPECT_EQ(ReadFloats(*out), test_case.result);
  }
}

TEST_F(SimplifyingPassesTest, PartiallyOverlappingLoadsAreBothKept) {
  auto range = Floats(Shape{4}, {1, 2, 3, 4});
  std::shared_ptr<Buffer> buffer = range->buffer();
  LX_ASSERT_OK_AND_ASSIGN(TensorRef a,
                          encoder_.Load(TensorAttr(DataType::kFloat32, Shape{2}), buffer, 0));
  // Bytes 4 to 11, while the first load covers bytes 0 to 7. They share one float, and neither can
  // stand for the other.
  LX_ASSERT_OK_AND_ASSIGN(TensorRef b,
                          encoder_.Load(TensorAttr(DataType::kFloat32, Shape{2}), buffer, 4));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef joined, encoder_.Concat({a, b}, 0));
  LX_ASSERT_OK(encoder_.Store(joined, *Floats(Shape{4}, std::vector<float>(4))));
  // Level 2 would show the message about an unresolved partial overlap.
  lexora::SetVLogLevel("simplifying_passes", 2);
  lexora::testing::ScopedLogCapture log;
  LX_ASSERT_OK(BlockPass::Apply<RedundantAccessEliminationPass>(encoder_.block()));
  lexora::SetVLogLevel("simplifying_passes", 0);
  EXPECT_THAT(TypesOf(*encoder_.block()),
              ElementsAre(Command::kLoad, Command::kLoad, Command::kConcat, Command::kStore));
  // A read goes quietly past a partly overlapping read, so nothing is logged, neither a forwarding
  // nor a refusal.
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(SimplifyingPassesTest, ADiscardDoesNotDropAStoreAPartialReadNeeds) {
  auto range = Floats(Shape{4}, {0, 0, 0, 0});
  auto x = Floats(Shape{4}, {1, 2, 3, 4});
  auto out = Floats(Shape{2}, {0, 0});
  LX_ASSERT_OK_AND_ASSIGN(TensorRef value, encoder_.Load(*x));
  LX_ASSERT_OK(encoder_.Store(value, *range));
  // Reads the first two of the four stored floats. The sizes differ, so the stored value cannot be
  // forwarded and the load goes on reading memory.
  LX_ASSERT_OK_AND_ASSIGN(TensorRef half, encoder_.Load(TensorAttr(DataType::kFloat32, Shape{2}),
                                                        range->buffer(), 0));
  LX_ASSERT_OK(encoder_.Store(half, *out));
  // Its nearest earlier access is the half-range load. Looking past that load would reach the
  // store, which covers the same range as the discard, and dropping it would leave the load with
  // the zeros from before.
  LX_ASSERT_OK(encoder_.Discard(*range));
  LX_ASSERT_OK(BlockPass::Apply<RedundantAccessEliminationPass>(encoder_.block()));
  EXPECT_THAT(TypesOf(*encoder_.block()),
              ElementsAre(Command::kLoad, Command::kStore, Command::kLoad, Command::kStore,
                          Command::kDiscard));
}

TEST_F(SimplifyingPassesTest, PassThroughsDisappearAndDeadChainsGo) {
  auto in = Floats(Shape{2, 2}, {1, 2, 3, 4});
  auto out = Floats(Shape{2, 2}, std::vector<float>(4));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef x, encoder_.Load(*in));
  // A concat of one input and a reshape to the shape it already has both pass `x` on unchanged.
  LX_ASSERT_OK_AND_ASSIGN(TensorRef single, encoder_.Concat({x}, 0));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef same, encoder_.Reshape(single, Shape{2, 2}));
  // This reshape does change the shape, so identity simplification keeps it; it goes later because
  // nobody reads it.
  LX_ASSERT_OK_AND_ASSIGN(TensorRef flat, encoder_.Reshape(same, Shape{4}));
  LX_ASSERT_OK(encoder_.Store(same, *out));
  // A dead chain: load, identity, cast, read by nobody.
  LX_ASSERT_OK_AND_ASSIGN(TensorRef dead, encoder_.Load(*in));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef dead_copy, encoder_.Identity(dead));
  // The cast changes the type and is no pass-through. Dead-command elimination has to remove it
  // before the load behind it becomes unused.
  LX_ASSERT_OK(encoder_.Cast(dead_copy, DataType::kInt32).status());
  (void)flat;
  Block* block = encoder_.block();
  LX_ASSERT_OK(BlockPass::Apply<IdentitySimplificationPass>(block));
  LX_ASSERT_OK(BlockPass::Apply<DeadCommandEliminationPass>(block));
  EXPECT_THAT(TypesOf(*block), ElementsAre(Command::kLoad, Command::kStore))
      << block->DebugStringShort();
  // The store must read the loaded value itself, not a copy that happens to hold the same data.
  EXPECT_EQ(block->commands().back()->input(0), x.value());
  LX_ASSERT_OK(CompileBlock(block, devices_.resolver(), 0));
  LX_ASSERT_OK(EvaluateBlock(block));
  EXPECT_THAT(ReadFloats(*out), ElementsAre(1, 2, 3, 4));
}

TEST_F(SimplifyingPassesTest, SplitThenRejoiningConcatPassesItsInputThrough) {
  auto in = Floats(Shape{4}, {1, 2, 3, 4});
  auto out = Floats(Shape{4}, std::vector<float>(4));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef x, encoder_.Load(*in));
  // Uneven parts of one and three floats. Joined in the same order along the same axis they give
  // back `x`.
  LX_ASSERT_OK_AND_ASSIGN(std::vector<TensorRef> parts, encoder_.Split(x, {1, 3}, 0));
  LX_ASSERT_OK_AND_ASSIGN(TensorRef joined, encoder_.Concat(parts, 0));
  LX_ASSERT_OK(encoder_.Store(joined, *out));
  Block* block = encoder_.block();
  LX_ASSERT_OK(BlockPass::Apply<IdentitySimplificationPass>(block));
  LX_ASSERT_OK(BlockPass::Apply<DeadCommandEliminationPass>(block));
  // The store now reads `x` directly, which leaves the concat unread; the backward walk removes it
  // first and then the split.
  EXPECT_THAT(TypesOf(*block), ElementsAre(Command::kLoad, Command::kStore));
}

TEST_F(SimplifyingPassesTest, BufferCopyElisionChangesNothing) {
  auto in = Floats(Shape{4}, {1, 2, 3, 4});
  LX_ASSERT_OK_AND_ASSIGN(TensorRef x, encoder_.Load(*in));
  LX_ASSERT_OK(encoder_.Store(x, *Floats(Shape{4}, std::vector<float>(4))));
  // Comparing the whole printed recording catches any edit, not just a change in the command
  // types.
  const std::string before = encoder_.DebugString();
  LX_ASSERT_OK(BlockPass::Apply<BufferCopyElisionPass>(encoder_.block()));
  EXPECT_EQ(encoder_.DebugString(), before);
}

}  // namespace
}  // namespace quorrel::device::inference
