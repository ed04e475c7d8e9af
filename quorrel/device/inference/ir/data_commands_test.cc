/*
 * Tests the commands that move, reinterpret or convert whole values: load, store, constant,
 * discard, identity, bitcast, cast and reshape. A typical case appends a command to the fixture's
 * block, binds a buffer to the output, evaluates on the fake queue and reads the bytes back.
 * Binding has to come before evaluation because appending gives the output a value but no storage.
 * Several cases also look at the fake driver's operation log or at the debug text, so a change in
 * wording or in the number of copies shows up here.
 */
#include <cstdint>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/ir/bitcast_command.h"
#include "quorrel/device/inference/ir/cast_command.h"
#include "quorrel/device/inference/ir/command_test_util.h"
#include "quorrel/device/inference/ir/constant_command.h"
#include "quorrel/device/inference/ir/discard_command.h"
#include "quorrel/device/inference/ir/identity_command.h"
#include "quorrel/device/inference/ir/load_command.h"
#include "quorrel/device/inference/ir/reshape_command.h"
#include "quorrel/device/inference/ir/store_command.h"
#include "quorrel/device/inference/fence.h"
#include "quorrel/device/inference/tensor.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Six floats, 24 bytes: the size that the offsets and lengths in the tests below are worked out
// from.
const TensorAttr kF32x23(DataType::kFloat32, Shape{2, 3});

using DataCommandTest = CommandTest;

TEST_F(DataCommandTest, LoadCopiesItsSourceRangeWhole) {
  auto buffer = DeviceBuffer(std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7});
  // The offset is in bytes: 8 skips two floats, and 8 + 24 = 32 reaches exactly the end of the
  // eight-float buffer.
  LX_ASSERT_OK_AND_ASSIGN(LoadCommand * load, LoadCommand::Append(&block_, kF32x23, buffer, 8));
  EXPECT_EQ(load->source()->byte_offset(), 8u);
  EXPECT_EQ(load->source()->byte_length(), 24u);
  EXPECT_EQ(load->output(0)->attr().shape, (Shape{2, 3}));
  Bind(load->output(0));
  LX_ASSERT_OK(load->Evaluate(queue()));
  EXPECT_THAT(Read<float>(load->output(0)->buffer().get()), ElementsAre(2, 3, 4, 5, 6, 7));
  // One logged operation of the full 24 bytes shows that the range is copied in one go, not row by
  // row.
  ASSERT_EQ(driver_.operations().size(), 1u);
  EXPECT_EQ(driver_.operations()[0].length, 24u);

  // An empty shape reads an empty range; a range past the end is refused.
  LX_ASSERT_OK_AND_ASSIGN(LoadCommand * empty, LoadCommand::Append(
                                                   &block_, TensorAttr(DataType::kFloat32, Shape{0, 3}), buffer, 0));
  EXPECT_EQ(empty->source()->byte_length(), 0u);
  // 16 + 24 = 40 bytes would run past the 32 that the buffer has.
  EXPECT_FALSE(LoadCommand::Append(&block_, kF32x23, buffer, 16).ok());
  // Reading its own bytes is free.
  LX_ASSERT_OK(load->output(0)->MakeBuffer(load->source()));
  // The output was just rebound to the source range itself, so a copy would change nothing.
  EXPECT_FALSE(load->HasSideEffects());
}

TEST_F(DataCommandTest, StoreBroadcastsAOneElementConstant) {
  LX_ASSERT_OK_AND_ASSIGN(auto tensor, Tensor::Wrap(kF32x23, DeviceBuffer(std::vector<float>(6))));
  // A shape without dimensions holds one element, which is what lets the store spread it over all
  // six target elements.
  LX_ASSERT_OK_AND_ASSIGN(
      ConstantCommand * constant,
      ConstantCommand::Append(&block_, TensorAttr(DataType::kFloat32, Shape{}),
                              ScalarValue(DataType::kFloat32, {}, 2.5f)));
  LX_ASSERT_OK_AND_ASSIGN(StoreCommand * store,
                          StoreCommand::Append(&block_, constant->output(0), *tensor));
  EXPECT_EQ(store->target()->byte_length(), 24u);
  // The broadcast form has its own name in the debug text. The prefix is blank because neither a
  // queue nor a placement was set, and %c marks a constant where plain values show %v.
  EXPECT_EQ(store->DebugStringShort(),
            "(    ) store_broadcast(%c0.f32, " + store->target()->DebugStringShort() + ")");
  LX_ASSERT_OK(store->Evaluate(queue()));
  EXPECT_THAT(Read<float>(tensor->buffer().get()), ElementsAre(2.5, 2.5, 2.5, 2.5, 2.5, 2.5));
  ASSERT_EQ(driver_.operations().size(), 1u);
  // The repeated element is written by a single fill and not by six copies.
  EXPECT_EQ(driver_.operations()[0].kind, testing::FakeOperation::Kind::kFill);

  // A scalar that is not constant cannot be broadcast yet.
  Value* scalar = Input(TensorAttr(DataType::kFloat32, Shape{}), std::vector<float>{1});
  // Appending succeeds here; the refusal comes only from Evaluate, so a caller that checks just
  // the append would miss it.
  LX_ASSERT_OK_AND_ASSIGN(StoreCommand * dynamic, StoreCommand::Append(&block_, scalar, *tensor));
  EXPECT_THAT(dynamic->Evaluate(queue()),
              StatusIs(absl::StatusCode::kUnimplemented,
                       "StoreCommand does not yet support broadcasting non-constant scalars"));
}

TEST_F(DataCommandTest, StoreChecksShapeAndType) {
  // [3,2] and [2,3] both hold six elements, so this case fails only if the shapes themselves are
  // compared and not the counts.
  LX_ASSERT_OK_AND_ASSIGN(auto tensor, Tensor::Allocate(DataType::kFloat32, Shape{3, 2}));
  Value* value = Input(kF32x23, std::vector<float>(6, 1));
  EXPECT_THAT(StoreCommand::Append(&block_, value, *tensor).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Source tensor [2,3] does not match store target [3,2]"));
  LX_ASSERT_OK_AND_ASSIGN(auto same, Tensor::Wrap(kF32x23, DeviceBuffer(std::vector<float>(6))));
  // Same shape and same four-byte element size as the target, which leaves the data type as the
  // only reason to refuse.
  Value* ints = Input(TensorAttr(DataType::kInt32, Shape{2, 3}), std::vector<int32_t>(6, 1));
  EXPECT_THAT(StoreCommand::Append(&block_, ints, *same).status(),
              StatusIs(absl::StatusCode::kInvalidArgument));
  LX_ASSERT_OK_AND_ASSIGN(StoreCommand * store, StoreCommand::Append(&block_, value, *same));
  LX_ASSERT_OK(store->Evaluate(queue()));
  EXPECT_THAT(Read<float>(same->buffer().get()), ElementsAre(1, 1, 1, 1, 1, 1));
  EXPECT_THAT(store->DebugStringShort(), StartsWith("(    ) store(%v"));
}

TEST_F(DataCommandTest, EqualConstantsShareOneCommand) {
  const TensorAttr i32(DataType::kInt32, Shape{});
  LX_ASSERT_OK_AND_ASSIGN(ConstantCommand * first,
                          ConstantCommand::Append(&block_, i32, Int32Scalar(7)));
  LX_ASSERT_OK_AND_ASSIGN(ConstantCommand * again,
                          ConstantCommand::Append(&block_, i32, Int32Scalar(7)));
  // Compares pointers: the second request has to return the very same command, and the block's
  // command count stays at one.
  EXPECT_EQ(first, again);
  EXPECT_EQ(block_.commands().size(), 1u);
  EXPECT_EQ(first->DebugStringShort(), "(    ) %c0.i32 = constant(7) //NO-OP//");
  const int32_t items[] = {4, 5, 6};
  const TensorAttr i32x3(DataType::kInt32, Shape{3});
  LX_ASSERT_OK_AND_ASSIGN(ConstantCommand * array,
                          ConstantCommand::Append(&block_, i32x3, absl::Span<const int32_t>(items)));
  LX_ASSERT_OK_AND_ASSIGN(ConstantCommand * array_again,
                          ConstantCommand::Append(&block_, i32x3, absl::Span<const int32_t>(items)));
  EXPECT_EQ(array, array_again);
  // The array is named %c1, directly after %c0, so the repeated scalar request above used up no
  // number.
  EXPECT_EQ(array->DebugStringShort(), "(    ) %c1.i32 = constant(4 5 6) //NO-OP//");
  EXPECT_EQ(block_.commands().size(), 2u);
}

TEST_F(DataCommandTest, DiscardHoldsItsBufferAndHasNoEffect) {
  auto buffer = DeviceBuffer(std::vector<float>{1});
  LX_ASSERT_OK_AND_ASSIGN(DiscardCommand * discard, DiscardCommand::Append(&block_, buffer));
  EXPECT_EQ(discard->DebugStringShort(),
            "(    ) discard(" + buffer->DebugStringShort() + ") //NO-OP//");
  ResourceSet resources;
  // Having no effect does not release the command from keeping its buffer alive: the buffer still
  // has to reach the resource set.
  LX_ASSERT_OK(discard->AddUsedResources(&resources));
  EXPECT_EQ(resources.resources().size(), 1u);
}

TEST_F(DataCommandTest, IdentityNeedsTwoValuesOfOneAttribute) {
  Value* input = Input(kF32x23, std::vector<float>{1, 2, 3, 4, 5, 6});
  // Passing one value as both input and output is refused when the command is appended, before any
  // buffer matters.
  EXPECT_THAT(IdentityCommand::Append(&block_, input, input).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Cannot have a command with the same input and output"));
  // Type and shape equal the input's, so the quantization parameters alone cause the mismatch.
  Value* quantized = *values_.Allocate(
      TensorAttr(DataType::kFloat32, Shape{2, 3}, QuantizationParams(1, 0.5)));
  EXPECT_THAT(IdentityCommand::Append(&block_, input, quantized).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       StartsWith("Input and output values for identity must match attributes "
                                  "exactly: %v0.f32 {float32 [2,3]}")));
  // This overload takes no output and creates one with the input's attributes.
  LX_ASSERT_OK_AND_ASSIGN(IdentityCommand * identity, IdentityCommand::Append(&block_, input));
  Bind(identity->output(0));
  LX_ASSERT_OK(identity->Evaluate(queue()));
  EXPECT_THAT(Read<float>(identity->output(0)->buffer().get()), ElementsAre(1, 2, 3, 4, 5, 6));
  EXPECT_TRUE(identity->HasSideEffects());
  // Rebinding the output to the input's buffer turns the same command into a no-op, so the answer
  // depends on the buffers bound at the time of the call.
  LX_ASSERT_OK(identity->output(0)->MakeBuffer(input->buffer()));
  EXPECT_FALSE(identity->HasSideEffects());
}

TEST_F(DataCommandTest, BitcastNeedsEqualByteSizes) {
  // Four floats are 16 bytes. The int32 [2,2] and uint8 [16] cases match that with other shapes,
  // int16 [4] has only 8 bytes, and float32 [4] matches in full and is refused because nothing
  // would be reinterpreted.
  Value* input = Input(TensorAttr(DataType::kFloat32, Shape{4}), std::vector<float>{1, 2, 3, 4});
  struct Case {
    TensorAttr attr;
    const char* error;  // null: accepted
  } cases[] = {
      {TensorAttr(DataType::kInt32, Shape{2, 2}), nullptr},
      {TensorAttr(DataType::kUint8, Shape{16}), nullptr},
      {TensorAttr(DataType::kInt16, Shape{4}),
       "BitcastCommand sizes don't match: input=float32 [4], output=int16 [4]"},
      {TensorAttr(DataType::kFloat32, Shape{4}),
       "BitcastCommand cannot be used as an identity; use IdentityCommand instead: float32 [4]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attr.DebugStringShort());
    auto command = BitcastCommand::Append(&block_, input, c.attr);
    if (c.error == nullptr) {
      ASSERT_TRUE(command.ok()) << command.status();
      EXPECT_TRUE(TensorAttr::Equal((*command)->output(0)->attr(), c.attr));
    } else {
      EXPECT_THAT(command.status(), StatusIs(absl::StatusCode::kInvalidArgument, c.error));
    }
  }
  LX_ASSERT_OK_AND_ASSIGN(BitcastCommand * bitcast,
                          BitcastCommand::Append(&block_, input, TensorAttr(DataType::kInt32, Shape{4})));
  Bind(bitcast->output(0));
  LX_ASSERT_OK(bitcast->Evaluate(queue()));
  int32_t one_bits;
  const float one = 1;
  // Copies the bit pattern of 1.0f into an integer. A bitcast has to yield that pattern, whereas a
  // numeric conversion would yield the integer 1.
  std::memcpy(&one_bits, &one, 4);
  EXPECT_EQ(Read<int32_t>(bitcast->output(0)->buffer().get())[0], one_bits);
}

TEST_F(DataCommandTest, CastConvertsThroughTheHost) {
  Value* input = Input(TensorAttr(DataType::kInt32, Shape{3}), std::vector<int32_t>{-2, 0, 7});
  // The empty braces stand for default quantization parameters, so the negative, zero and positive
  // inputs should come out as the same numbers in float.
  LX_ASSERT_OK_AND_ASSIGN(CastCommand * cast,
                          CastCommand::Append(&block_, input, DataType::kFloat32, {}));
  EXPECT_EQ(cast->buffer_usage(), BufferUsage::kTransfer | BufferUsage::kMapping);
  Bind(cast->output(0));
  LX_ASSERT_OK(cast->Evaluate(queue()));
  EXPECT_THAT(Read<float>(cast->output(0)->buffer().get()), ElementsAre(-2, 0, 7));
  // A cast to the same type is recorded and is free only between identical buffers.
  LX_ASSERT_OK_AND_ASSIGN(CastCommand * same,
                          CastCommand::Append(&block_, input, DataType::kInt32, {}));
  // The output has no buffer yet, so it cannot be identical to the input's and the command still
  // counts as having an effect.
  EXPECT_TRUE(same->HasSideEffects());
  LX_ASSERT_OK(same->output(0)->MakeBuffer(input->buffer()));
  EXPECT_FALSE(same->HasSideEffects());
  // Three int32 and three float32 elements both take 12 bytes, so the input's buffer fits the
  // output, yet the differing types keep the command from becoming a no-op.
  LX_ASSERT_OK(cast->output(0)->MakeBuffer(input->buffer()));
  EXPECT_TRUE(cast->HasSideEffects());  // a real conversion always runs
}

TEST_F(DataCommandTest, ReshapeKeepsCountAndElementSize) {
  Value* input = Input(kF32x23, std::vector<float>{1, 2, 3, 4, 5, 6});
  LX_ASSERT_OK_AND_ASSIGN(ReshapeCommand * reshape,
                          ReshapeCommand::Append(&block_, input, Shape{3, 2}));
  EXPECT_EQ(reshape->output(0)->attr().shape, (Shape{3, 2}));
  Bind(reshape->output(0));
  LX_ASSERT_OK(reshape->Evaluate(queue()));
  // The elements keep their order; only the shape over them changes.
  EXPECT_THAT(Read<float>(reshape->output(0)->buffer().get()), ElementsAre(1, 2, 3, 4, 5, 6));
  // Four elements cannot hold the input's six.
  EXPECT_THAT(ReshapeCommand::Append(&block_, input, Shape{4}).status(),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("changes buffer size")));
  // Another type of the same element size reinterprets the bytes; another size would
  // copy past the output.
  Value* ints = *values_.Allocate(TensorAttr(DataType::kInt32, Shape{6}));
  // Six int32 elements take 24 bytes, the same as the [2,3] float input.
  EXPECT_TRUE(ReshapeCommand::AppendWithOutput(&block_, input, ints).ok());
  // The count of six still matches, but two-byte elements make the output 12 bytes against the
  // input's 24, so a check of the count alone would let this through.
  Value* shorts = *values_.Allocate(TensorAttr(DataType::kInt16, Shape{6}));
  EXPECT_THAT(ReshapeCommand::AppendWithOutput(&block_, input, shorts).status(),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Reshaping from float32 [2,3] to int16 [6] changes the element size"));
}

}  // namespace
}  // namespace quorrel::device::inference
