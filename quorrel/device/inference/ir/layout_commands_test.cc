/*
 * Tests the commands that rearrange tensors: concat, split, stack, unstack, gather and scatter
 * update. Most tests append commands to the fixture's block and check the output shapes or the
 * exact refusal. Where data matters, they bind output buffers by hand, evaluate on the fixture's
 * queue, and compare the resulting bytes or the copies the fake driver recorded. The last test
 * chains several commands from load to store and checks the debug text, the JSON, the result and
 * the copy log together.
 */
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "absl/strings/str_replace.h"
#include "base/string_stream.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/ir/cast_command.h"
#include "quorrel/device/inference/ir/command_test_util.h"
#include "quorrel/device/inference/ir/concat_command.h"
#include "quorrel/device/inference/ir/constant_command.h"
#include "quorrel/device/inference/ir/gather_command.h"
#include "quorrel/device/inference/ir/load_command.h"
#include "quorrel/device/inference/ir/scatter_update_command.h"
#include "quorrel/device/inference/ir/split_command.h"
#include "quorrel/device/inference/ir/stack_command.h"
#include "quorrel/device/inference/ir/store_command.h"
#include "quorrel/device/inference/ir/unstack_command.h"
#include "quorrel/device/inference/tensor.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

TensorAttr F32(Shape shape) { return TensorAttr(DataType::kFloat32, shape); }

// Each value gives away its source position: Iota(3, 100) is 100, 101, 102.
std::vector<float> Iota(size_t n, float start = 0) {
  std::vector<float> values(n);
  for (size_t i = 0; i < n; ++i) values[i] = start + static_cast<float>(i);
  return values;
}

using LayoutCommandTest = CommandTest;

// Only the joined dimension adds up: 2 + 4 = 6 on axis 0 and 3 + 5 = 8 on axis 1. Each pair runs
// with the axis counted from the front and from the end, and both must give the same shape. No
// buffers are bound, since nothing is evaluated.
TEST_F(LayoutCommandTest, ConcatShapes) {
  struct Case {
    Shape a, b;
    int axis;
    Shape expected;
  } cases[] = {
      {{2, 3}, {4, 3}, 0, {6, 3}},
      {{2, 3}, {4, 3}, -2, {6, 3}},
      {{2, 3}, {2, 5}, 1, {2, 8}},
      {{2, 3}, {2, 5}, -1, {2, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected.DebugString());
    Value* inputs[] = {*values_.Allocate(F32(c.a)), *values_.Allocate(F32(c.b))};
    LX_ASSERT_OK_AND_ASSIGN(ConcatCommand * concat, ConcatCommand::Append(&block_, inputs, c.axis));
    EXPECT_EQ(concat->output(0)->attr().shape, c.expected);
  }
}

TEST_F(LayoutCommandTest, ConcatRefusals) {
  Value* a = *values_.Allocate(F32({2, 3}));
  Value* wide = *values_.Allocate(F32({2, 4}));
  Value* deep = *values_.Allocate(F32({2, 3, 1}));
  Value* ints = *values_.Allocate(TensorAttr(DataType::kInt32, Shape{2, 3}));
  Value* scalar = *values_.Allocate(F32({}));
  // Sizes may differ along the joined axis only. Here axis 0 is joined, and dimension 1 is 4
  // against 3.
  Value* differ[] = {a, wide};
  EXPECT_THAT(ConcatCommand::Append(&block_, differ, 0).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Concat axis=0 input[1] [2,4] differs along dimension 1 from input[0] [2,3]"));
  Value* rank[] = {a, deep};
  EXPECT_THAT(ConcatCommand::Append(&block_, rank, 0).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Concat input[0] has shape [2,3] but input[1] does not match in rank: [2,3,1]"));
  // The shapes agree, so the element type is the only reason left to refuse.
  Value* types[] = {a, ints};
  EXPECT_THAT(ConcatCommand::Append(&block_, types, 0).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       EndsWith("Quantization param mismatch in call to ConcatCommand")));
  // A scalar has no dimension to join along, whatever the axis.
  Value* scalars[] = {scalar, scalar};
  EXPECT_THAT(ConcatCommand::Append(&block_, scalars, 0).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Cannot concatenate scalars (use Stack instead)"));
  EXPECT_THAT(ConcatCommand::Append(&block_, {}, 0).status(),
              StatusIs(absl::StatusCode::kInvalidArgument));
  // No refusal above may leave a command behind in the block.
  EXPECT_TRUE(block_.commands().empty());
}

TEST_F(LayoutCommandTest, ConcatInterleavesRowsAlongAnInnerAxis) {
  // The second input starts at 100, so the output shows which input each element came from.
  Value* inputs[] = {Input(F32({2, 3}), Iota(6)), Input(F32({2, 5}), Iota(10, 100))};
  LX_ASSERT_OK_AND_ASSIGN(ConcatCommand * concat, ConcatCommand::Append(&block_, inputs, 1));
  EXPECT_EQ(concat->DebugStringShort(), "(    ) %v2.f32 = concat(%v0.f32, %v1.f32, 1)");
  // Recording needs no storage but evaluation does, so the output gets a buffer first.
  Bind(concat->output(0));
  LX_ASSERT_OK(concat->Evaluate(queue()));
  EXPECT_THAT(Read<float>(concat->output(0)->buffer().get()),
              ElementsAre(0, 1, 2, 100, 101, 102, 103, 104, 3, 4, 5, 105, 106, 107, 108, 109));
  // Joining on the inner axis takes one copy per input for each of the two rows. Three floats are
  // 12 bytes and five are 20, so the lengths alternate.
  std::vector<uint64_t> lengths;
  for (const auto& operation : driver_.operations()) lengths.push_back(operation.length);
  EXPECT_THAT(lengths, ElementsAre(12, 20, 12, 20));
  // A single input is copied whole.
  Value* one[] = {inputs[0]};
  // This command is recorded but not evaluated; only its shape is checked.
  LX_ASSERT_OK_AND_ASSIGN(ConcatCommand * single, ConcatCommand::Append(&block_, one, 0));
  EXPECT_EQ(single->output(0)->attr().shape, (Shape{2, 3}));
}

TEST_F(LayoutCommandTest, SplitSizesMustCoverTheDimension) {
  Value* input = Input(F32({6, 4}), Iota(24));
  // The sizes 2 and 4 add up to the 6 rows, as a split requires.
  LX_ASSERT_OK_AND_ASSIGN(SplitCommand * split, SplitCommand::Append(&block_, input, {2, 4}, 0));
  EXPECT_EQ(split->DebugStringShort(), "(    ) (%v1.f32, %v2.f32) = split(%v0.f32, [2,4], 0)");
  std::string json;
  lexora::StringOutputStream stream(&json);
  split->SerializeDebugJsonFields(stream);
  // Flushed before the string is read, so that no text is still held in the stream.
  stream.flush();
  // The trailing comma and space are part of the format, because more fields follow these in the
  // full JSON.
  EXPECT_THAT(json, EndsWith("}], \"splitSize\": [2,4], \"axis\": 0, "));
  EXPECT_EQ(split->output(0)->attr().shape, (Shape{2, 4}));
  EXPECT_EQ(split->output(1)->attr().shape, (Shape{4, 4}));
  Bind(split->output(0));
  Bind(split->output(1));
  LX_ASSERT_OK(split->Evaluate(queue()));
  // Two rows of four are the first 8 values. The other four rows are 16 values that start at 8.
  EXPECT_EQ(Read<float>(split->output(0)->buffer().get()), Iota(8));
  EXPECT_EQ(Read<float>(split->output(1)->buffer().get()), Iota(16, 8));

  struct Refusal {
    std::vector<int> sizes;
    int axis;
    absl::StatusCode code;
    const char* message;
  } refusals[] = {
      // Sums that only divide the dimension would leave rows in no output.
      {{1, 1}, 0, absl::StatusCode::kInvalidArgument,
       "Split of [1,1] covers 2 of the 6 rows of axis 0 of [6,4]"},
      {{4}, 0, absl::StatusCode::kInvalidArgument,
       "Split of [4] does not evenly divide axis 0 of [6,4]"},
      {{0, 0}, 0, absl::StatusCode::kInvalidArgument, "Split size sums to zero"},
      {{}, 0, absl::StatusCode::kInvalidArgument, "Split size sums to zero"},
      {{8, -2}, 0, absl::StatusCode::kInvalidArgument, "Split of [8,-2] has a negative size"},
      {{2, 2}, 1, absl::StatusCode::kUnimplemented, "Split currently only supports axis 0"},
  };
  // The sizes {1, 1} sum to 2, which divides 6 but does not cover it, and {4} leaves a remainder
  // of 2. The sizes {8, -2} do sum to 6, so only the sign check can refuse them. Along axis 1, {2,
  // 2} would cover all 4 columns, so the axis itself is the reason there.
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.message);
    EXPECT_THAT(SplitCommand::Append(&block_, input, r.sizes, r.axis).status(),
                StatusIs(r.code, r.message));
  }
}

// Stack and unstack can be recorded with checked shapes, but evaluating them gives Unimplemented.
TEST_F(LayoutCommandTest, StackAndUnstackRecordOnly) {
  Value* a = *values_.Allocate(F32({3}));
  Value* b = *values_.Allocate(F32({3}));
  Value* c = *values_.Allocate(F32({4}));
  Value* pair[] = {a, b};
  LX_ASSERT_OK_AND_ASSIGN(StackCommand * stack, StackCommand::Append(&block_, pair, 0));
  EXPECT_EQ(stack->output(0)->attr().shape, (Shape{2, 3}));
  // Reporting side effects matters: Command::Evaluate would otherwise skip the stack and return OK
  // instead of the error below.
  EXPECT_TRUE(stack->HasSideEffects());
  EXPECT_THAT(stack->Evaluate(queue()),
              StatusIs(absl::StatusCode::kUnimplemented, "Not yet implemented"));
  // Stacking adds a new dimension, so the inputs must match in full; no axis is exempt as it is in
  // concat.
  Value* mixed[] = {a, c};
  EXPECT_THAT(StackCommand::Append(&block_, mixed, 0).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Stack inputs do not have the same shape ([4] != [3])"));
  // The same pair stacks along axis 0 above, so the axis alone causes this refusal.
  EXPECT_THAT(StackCommand::Append(&block_, pair, 1).status(),
              StatusIs(absl::StatusCode::kUnimplemented));

  // Unstacking [3,2] along axis 0 drops that dimension and gives three outputs of shape [2].
  LX_ASSERT_OK_AND_ASSIGN(UnstackCommand * unstack,
                          UnstackCommand::Append(&block_, *values_.Allocate(F32({3, 2})), 0));
  // An assertion that stops the test, because the loop below indexes outputs 0 to 2.
  ASSERT_EQ(unstack->num_outputs(), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(unstack->output(i)->attr().shape, (Shape{2}));
  EXPECT_THAT(unstack->Evaluate(queue()), StatusIs(absl::StatusCode::kUnimplemented));
  // Rank 1 is the lowest that can be unstacked; the scalar on the next line has no axis to take
  // apart.
  EXPECT_THAT(UnstackCommand::Append(&block_, a, 0).status().code(), absl::StatusCode::kOk);
  EXPECT_FALSE(UnstackCommand::Append(&block_, *values_.Allocate(F32({})), 0).ok());
}

TEST_F(LayoutCommandTest, GatherShapesAndRefusals) {
  Value* params = *values_.Allocate(F32({5, 8}));
  const TensorAttr i32x3(DataType::kInt32, Shape{3});
  // Three indices replace the 5 rows and the 8 columns stay, which gives [3,8].
  LX_ASSERT_OK_AND_ASSIGN(GatherCommand * rows,
                          GatherCommand::Append(&block_, params, *values_.Allocate(i32x3), 0));
  EXPECT_EQ(rows->output(0)->attr().shape, (Shape{3, 8}));
  // Axis -1 of a rank 2 value is stored as 1. The two index dimensions replace the 8, so the
  // result gains a dimension: [5,2,2].
  LX_ASSERT_OK_AND_ASSIGN(
      GatherCommand * columns,
      GatherCommand::Append(&block_, params,
                            *values_.Allocate(TensorAttr(DataType::kInt32, Shape{2, 2})), -1));
  EXPECT_EQ(columns->output(0)->attr().shape, (Shape{5, 2, 2}));
  EXPECT_EQ(columns->axis(), 1);
  // A shape of [0] holds no index at all, and Append refuses it before looking at the axis.
  EXPECT_THAT(GatherCommand::Append(&block_, params,
                                    *values_.Allocate(TensorAttr(DataType::kInt32, Shape{0})), 0)
                  .status(),
              StatusIs(absl::StatusCode::kInvalidArgument, "Input indices are invalid"));
  // Rank 2 allows axes 0 and 1, so 2 is the first one past the end.
  EXPECT_THAT(GatherCommand::Append(&block_, params, *values_.Allocate(i32x3), 2).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Axis 2 invalid; must be between 0 and 2"));
  // The indices were allocated without contents and are not constant, so Evaluate takes the
  // dynamic path.
  EXPECT_THAT(rows->Evaluate(queue()), StatusIs(absl::StatusCode::kUnimplemented,
                                                "Dynamic gather not yet implemented"));
}

TEST_F(LayoutCommandTest, GatherIndicesMustLieWithinTheAxis) {
  Value* params = Input(F32({4, 2}), Iota(8));
  const TensorAttr i32x2(DataType::kInt32, Shape{2});
  // Axis 0 has 4 rows, so these are the nearest invalid indices on either side of 0 to 3.
  for (int32_t bad : {4, -1}) {
    SCOPED_TRACE(bad);
    // The valid 0 comes first, so the check has to go past the first index to find the bad one.
    const int32_t items[] = {0, bad};
    Value* indices = *values_.AllocateConstant(i32x2, absl::Span<const int32_t>(items));
    EXPECT_THAT(GatherCommand::Append(&block_, params, indices, 0).status(),
                StatusIs(absl::StatusCode::kInvalidArgument,
                         HasSubstr("Gather index " + std::to_string(bad) + " out of bounds")));
    // Indices that become constant after recording are checked when evaluated.
    Value* later = *values_.Allocate(i32x2);
    // Append accepts these indices because they are not constant yet and there is nothing to read.
    LX_ASSERT_OK_AND_ASSIGN(GatherCommand * gather,
                            GatherCommand::Append(&block_, params, later, 0));
    // Evaluate now takes the constant path, where ReadIndices looks at the values for the first
    // time.
    LX_ASSERT_OK(later->MakeConstant(absl::Span<const int32_t>(items)));
    Bind(gather->output(0));
    EXPECT_THAT(gather->Evaluate(queue()), StatusIs(absl::StatusCode::kInvalidArgument));
  }
  // The valid index 0 must not be copied either: the whole list is checked before the queue is
  // called.
  EXPECT_TRUE(driver_.operations().empty());  // nothing read another slice
}

// Row k of the updates replaces the input row named by index k, and the other rows are carried
// over.
TEST_F(LayoutCommandTest, ScatterUpdateReplacesIndexedRows) {
  Value* input = Input(F32({4, 3}), Iota(12));
  Value* updates = Input(F32({2, 3}), Iota(6, 100));
  // Out of order on purpose for the check below: update row 0 (100 to 102) lands in row 2, and
  // update row 1 (103 to 105) in row 0.
  const int32_t items[] = {2, 0};
  Value* indices = *values_.AllocateConstant(TensorAttr(DataType::kInt32, Shape{2}),
                                             absl::Span<const int32_t>(items));
  LX_ASSERT_OK_AND_ASSIGN(ScatterUpdateCommand * scatter,
                          ScatterUpdateCommand::Append(&block_, input, indices, updates));
  Bind(scatter->output(0));
  LX_ASSERT_OK(scatter->Evaluate(queue()));
  // Rows 1 and 3 are not indexed and keep 3 to 5 and 9 to 11.
  EXPECT_THAT(Read<float>(scatter->output(0)->buffer().get()),
              ElementsAre(103, 104, 105, 3, 4, 5, 100, 101, 102, 9, 10, 11));

  // The shape [2,1] also holds two indices, so the refusal is about rank and not about count.
  EXPECT_THAT(ScatterUpdateCommand::Append(
                  &block_, input, *values_.Allocate(TensorAttr(DataType::kInt32, Shape{2, 1})),
                  updates)
                  .status(),
              StatusIs(absl::StatusCode::kUnimplemented,
                       "ScatterUpdate currently only supports 1-D indices"));
  // Two indices into rows of 3 call for updates of [2,3]. These shapes have an extra dimension,
  // rows that are too wide, and one row too many.
  for (Shape shape : {Shape{2, 3, 1}, Shape{2, 4}, Shape{3, 3}}) {
    SCOPED_TRACE(shape.DebugString());
    EXPECT_THAT(ScatterUpdateCommand::Append(&block_, input, indices, *values_.Allocate(F32(shape)))
                    .status(),
                StatusIs(absl::StatusCode::kInvalidArgument,
                         HasSubstr("Input inner shape and update element shape mismatch")));
  }
  // Row 4 is one past the last row of the [4,3] input. As the indices are constant, Append can
  // refuse it.
  const int32_t outside[] = {4, 0};
  Value* bad = *values_.AllocateConstant(TensorAttr(DataType::kInt32, Shape{2}),
                                         absl::Span<const int32_t>(outside));
  EXPECT_THAT(ScatterUpdateCommand::Append(&block_, input, bad, updates).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       HasSubstr("ScatterUpdate index 4 out of bounds")));
}

// Load, cast, concat, gather and store, evaluated on the fake driver's queue in block
// order as evaluation does (commands without side effects are skipped).
TEST_F(LayoutCommandTest, HandBuiltBlockMatchesAReferenceLoop) {
  const std::vector<int32_t> ints = {1, 2, 3, 4, 5, 6};
  // The halves cannot come from the integer source, so rows taken from the wrong place show up in
  // the result.
  const std::vector<float> floats = {0.5f, 1.5f, 2.5f};
  auto int_source = DeviceBuffer(ints);
  auto float_source = DeviceBuffer(floats);
  // The target starts as six zeros. The expected result contains none, so a store that never ran
  // would fail the comparison.
  LX_ASSERT_OK_AND_ASSIGN(auto output,
                          Tensor::Wrap(F32({2, 3}), DeviceBuffer(std::vector<float>(6))));

  LX_ASSERT_OK_AND_ASSIGN(
      LoadCommand * load_ints,
      LoadCommand::Append(&block_, TensorAttr(DataType::kInt32, Shape{2, 3}), int_source, 0));
  LX_ASSERT_OK_AND_ASSIGN(LoadCommand * load_floats,
                          LoadCommand::Append(&block_, F32({1, 3}), float_source, 0));
  LX_ASSERT_OK_AND_ASSIGN(CastCommand * cast, CastCommand::Append(&block_, load_ints->output(0),
                                                                  DataType::kFloat32, {}));
  // The cast output goes first, so its two rows become rows 0 and 1 and the loaded floats become
  // row 2.
  Value* parts[] = {cast->output(0), load_floats->output(0)};
  LX_ASSERT_OK_AND_ASSIGN(ConcatCommand * concat, ConcatCommand::Append(&block_, parts, 0));
  // Picks the last row and then the first, which shows that the order of the indices is kept.
  const int32_t picks[] = {2, 0};
  LX_ASSERT_OK_AND_ASSIGN(ConstantCommand * indices,
                          ConstantCommand::Append(&block_, TensorAttr(DataType::kInt32, Shape{2}),
                                                  absl::Span<const int32_t>(picks)));
  LX_ASSERT_OK_AND_ASSIGN(GatherCommand * gather, GatherCommand::Append(&block_, concat->output(0),
                                                                        indices->output(0), 0));
  LX_ASSERT_OK_AND_ASSIGN(StoreCommand * store,
                          StoreCommand::Append(&block_, gather->output(0), *output));
  LX_ASSERT_OK(block_.Validate());

  // Buffers have varying numbers and addresses: name them.
  std::vector<std::pair<std::string, std::string>> names;
  auto name = [&](Buffer* buffer, const std::string& token) {
    std::string json;
    lexora::StringOutputStream stream(&json);
    buffer->SerializeDebugJson(stream);
    stream.flush();
    // The JSON form is listed first and the short form last. Replacements run in this order, so a
    // short name that occurs inside a longer one cannot spoil the longer match.
    names.push_back({json, "{" + token + "}"});
    names.push_back({buffer->DebugString(), token});
    names.push_back({buffer->DebugStringShort(), token});
  };
  name(load_ints->source().get(), "ints");
  name(load_floats->source().get(), "floats");
  name(indices->output(0)->buffer().get(), "picks");
  name(store->target().get(), "out");
  auto anonymise = [&](std::string text) {
    for (const auto& [from, to] : names) text = absl::StrReplaceAll(text, {{from, to}});
    // Ids are replaced by pattern, as their numbers are not fixed either.
    return std::regex_replace(text, std::regex("\"id\": \"[0-9]+\""), "\"id\": \"#\"");
  };

  // The constant has no line of its own in the short form; only a dot after the concat stands in
  // its place. It still takes ordinal 4, so the gather output is %v5.
  EXPECT_EQ(anonymise(block_.DebugStringShort()),
            "block0:\n"
            "  (    ) %v0.i32 = load(ints)\n"
            "  (    ) %v1.f32 = load(floats)\n"
            "  (    ) %v2.f32 = cast(%v0.i32)\n"
            "  (    ) %v3.f32 = concat(%v2.f32, %v1.f32, 0)."
            "\n"
            "  (    ) %v5.f32 = gather(%v3.f32, %c4.i32, 0)\n"
            "  (    ) store(%v5.f32, out)");
  // The long form does list the constant, marked as a no-op, and prints its contents wherever it
  // is defined or used.
  EXPECT_EQ(anonymise(block_.DebugString()),
            "block0:\n"
            "(    ) %v0.i32 = load(ints)\n"
            "  source: ints\n"
            "  out[0]: %v0.i32 {int32 [2,3]}\n"
            "(    ) %v1.f32 = load(floats)\n"
            "  source: floats\n"
            "  out[0]: %v1.f32 {float32 [1,3]}\n"
            "(    ) %v2.f32 = cast(%v0.i32)\n"
            "   in[0]: %v0.i32 {int32 [2,3]}\n"
            "  out[0]: %v2.f32 {float32 [2,3]}\n"
            "(    ) %v3.f32 = concat(%v2.f32, %v1.f32, 0)\n"
            "   in[0]: %v2.f32 {float32 [2,3]}\n"
            "   in[1]: %v1.f32 {float32 [1,3]}\n"
            "  out[0]: %v3.f32 {float32 [3,3]}\n"
            "(    ) %c4.i32 = constant(2 0) //NO-OP//\n"
            "  out[0]: %c4.i32 {int32 [2]} picks = 2 0\n"
            "(    ) %v5.f32 = gather(%v3.f32, %c4.i32, 0)\n"
            "   in[0]: %v3.f32 {float32 [3,3]}\n"
            "   in[1]: %c4.i32 {int32 [2]} picks = 2 0\n"
            "  out[0]: %v5.f32 {float32 [2,3]}\n"
            "(    ) store(%v5.f32, out)\n"
            "   in[0]: %v5.f32 {float32 [2,3]}\n"
            "  target: out\n");
  // A fresh string and stream, apart from those inside the name helper, which serialise single
  // buffers.
  std::string json;
  lexora::StringOutputStream stream(&json);
  block_.SerializeDebugJson(stream);
  stream.flush();
  const std::string i23 = "{\"dataType\": \"int32\", \"shape\": [2,3]}";
  const std::string f13 = "{\"dataType\": \"float32\", \"shape\": [1,3]}";
  const std::string f23 = "{\"dataType\": \"float32\", \"shape\": [2,3]}";
  const std::string f33 = "{\"dataType\": \"float32\", \"shape\": [3,3]}";
  const std::string i2 = "{\"dataType\": \"int32\", \"shape\": [2]}";
  // Inputs refer to values by ordinal: [2, 1] on the concat means the cast output and then the
  // loaded floats. The constant is the one command without a sideEffects field.
  EXPECT_EQ(anonymise(json),
            "{\"commands\": [\n"
            "{\"outputs\": [{\"ordinal\": 0, \"attr\": " + i23 + "}], \"buffer\": {ints}, "
            "\"id\": \"#\", \"type\": \"load\", \"sideEffects\": true},\n"
            "{\"outputs\": [{\"ordinal\": 1, \"attr\": " + f13 + "}], \"buffer\": {floats}, "
            "\"id\": \"#\", \"type\": \"load\", \"sideEffects\": true},\n"
            "{\"inputs\": [0], \"outputs\": [{\"ordinal\": 2, \"attr\": " + f23 + "}], "
            "\"id\": \"#\", \"type\": \"cast\", \"sideEffects\": true},\n"
            "{\"inputs\": [2, 1], \"outputs\": [{\"ordinal\": 3, \"attr\": " + f33 + "}], "
            "\"axis\": 0, \"id\": \"#\", \"type\": \"concat\", \"sideEffects\": true},\n"
            "{\"outputs\": [{\"ordinal\": 4, \"attr\": " + i2 + ", \"buffer\": {picks}}], "
            "\"id\": \"#\", \"type\": \"constant\"},\n"
            "{\"inputs\": [3, 4], \"outputs\": [{\"ordinal\": 5, \"attr\": " + f23 + "}], "
            "\"axis\": 0, \"id\": \"#\", \"type\": \"gather\", \"sideEffects\": true},\n"
            "{\"inputs\": [5], \"buffer\": {out}, \"id\": \"#\", \"type\": \"store\", "
            "\"sideEffects\": true}]}");

  // Storage, as transient allocation would bind it.
  for (Value* value : {load_ints->output(0), load_floats->output(0), cast->output(0),
                       concat->output(0), gather->output(0)}) {
    // The constant's output is not in this list because it already has the buffer named picks
    // above. Binding comes after the text checks, so the expected strings show these values
    // without buffers.
    Bind(value);
  }
  for (Command* command : block_.commands()) {
    // The same test as in Command::Evaluate, repeated here because the queue overload is called
    // directly and does not check it.
    if (command->HasSideEffects()) {
      LX_ASSERT_OK(command->Evaluate(queue()));
    }
  }

  // Reference: rows of [ints as floats; floats], then rows 2 and 0.
  std::vector<float> joined;
  // Converts on the host what the cast does on the queue, giving rows 1 2 3, 4 5 6 and 0.5 1.5
  // 2.5.
  for (int32_t v : ints) joined.push_back(static_cast<float>(v));
  for (float v : floats) joined.push_back(v);
  std::vector<float> expected;
  // Row 2 starts at element 6 and row 0 at element 0, so the result is 0.5, 1.5, 2.5, 1, 2, 3.
  for (int32_t row : picks) {
    for (int col = 0; col < 3; ++col) expected.push_back(joined[row * 3 + col]);
  }
  EXPECT_EQ(Read<float>(output->buffer().get()), expected);

  // Only copies, each of whole rows or whole values.
  auto short_name = [](const Value* value) { return value->buffer()->DebugStringShort(); };
  // These buffers were bound after the name table was filled, so their short names are read here
  // and built into the expected lines.
  const std::string v0 = short_name(load_ints->output(0)), v1 = short_name(load_floats->output(0)),
                    v2 = short_name(cast->output(0)), v3 = short_name(concat->output(0)),
                    v5 = short_name(gather->output(0));
  // Six values of 4 bytes make 24 and a row of three makes 12. The concat writes the floats at
  // byte 24, after the two cast rows. The gather then reads row 2 from byte 24 and row 0 from byte
  // 0, and writes them one after the other. The cast adds no line.
  std::vector<std::string> expected_log = {
      "copy fake0 ints@0 -> " + v0 + "@0 +24",
      "copy fake0 floats@0 -> " + v1 + "@0 +12",
      "copy fake0 " + v2 + "@0 -> " + v3 + "@0 +24",
      "copy fake0 " + v1 + "@0 -> " + v3 + "@24 +12",
      "copy fake0 " + v3 + "@24 -> " + v5 + "@0 +12",
      "copy fake0 " + v3 + "@0 -> " + v5 + "@12 +12",
      "copy fake0 " + v5 + "@0 -> out@0 +24",
  };
  std::vector<std::string> log;
  // Replaces the source and target buffer names, so the lines can be compared exactly, order
  // included.
  for (const std::string& line : Log()) log.push_back(anonymise(line));
  EXPECT_EQ(log, expected_log);
}

}  // namespace
}  // namespace quorrel::device::inference
