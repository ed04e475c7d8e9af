/*
 * Tests numbering, constant sharing and reclaiming in ValueAllocator. Each test declares the arena
 * before the allocator, so the allocator is destroyed first and its final Reclaim still has an
 * arena to delete from.
 */
#include "quorrel/device/inference/ir/value_allocator.h"

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::StatusIs;

ScalarValue Int32(int32_t v) {
  ScalarValue s;
  s.type = DataType::kInt32;
  std::memcpy(s.value, &v, sizeof(v));
  return s;
}

TEST(ValueAllocatorTest, NumbersValuesAndRefusesUnshapedOnes) {
  lexora::Arena arena;
  ValueAllocator values(&arena);
  Value* a = *values.Allocate(TensorAttr(DataType::kFloat32, Shape({2})));
  // A dimension of -1 is unknown, which makes the shape incomplete.
  EXPECT_THAT(values.Allocate(TensorAttr(DataType::kFloat32, Shape({-1, 2}))).status(),
              StatusIs(absl::StatusCode::kInvalidArgument, "Value is unshaped: float32 [-1,2]"));
  Value* b = *values.Allocate(TensorAttr(DataType::kInt32, Shape({})));
  EXPECT_EQ(a->ordinal(), 0);
  EXPECT_EQ(b->ordinal(), 1);  // the refused request took no ordinal
}

TEST(ValueAllocatorTest, ScalarConstantsAreSharedByKeyAndAttribute) {
  lexora::Arena arena;
  ValueAllocator values(&arena);
  const TensorAttr i32(DataType::kInt32, Shape({}));
  // Same type and shape as i32, so only the quantization tells the two apart.
  const TensorAttr quantized(DataType::kInt32, Shape({}), QuantizationParams(0, 0.5));
  const TensorAttr f32(DataType::kFloat32, Shape({}));
  Value* seven = *values.AllocateConstant(i32, Int32(7));
  EXPECT_EQ(*values.AllocateConstant(i32, Int32(7)), seven);
  EXPECT_NE(*values.AllocateConstant(quantized, Int32(7)), seven);
  EXPECT_NE(*values.AllocateConstant(i32, Int32(8)), seven);
  // Float 0.0 and int32 0 have the same bytes but never share.
  Value* zero_i = *values.AllocateConstant(i32, Int32(0));
  Value* zero_f = *values.AllocateConstant(f32, ScalarValue(DataType::kFloat32, {}, 0.0f));
  EXPECT_NE(zero_i, zero_f);
  EXPECT_NE(ValueAllocator::MakeScalarValueKey(i32, Int32(0)),
            ValueAllocator::MakeScalarValueKey(f32, ScalarValue(DataType::kFloat32, {}, 0.0f)));
  // The value 7 fills the upper 32 bits, and the data type, 6 for int32, sits at bit 24.
  EXPECT_EQ(ValueAllocator::MakeScalarValueKey(i32, Int32(7)), (uint64_t{7} << 32) | (6u << 24));
  // The scale of 0.5 is not zero, so bit 0 is set as well.
  EXPECT_EQ(ValueAllocator::MakeScalarValueKey(quantized, Int32(7)),
            (uint64_t{7} << 32) | (6u << 24) | 1u);
  int32_t read = 0;
  ASSERT_TRUE(seven->ReadScalar(DataType::kInt32, &read).ok());
  EXPECT_EQ(read, 7);
}

TEST(ValueAllocatorTest, ArrayConstantsAreSharedOnlyWithEqualBytes) {
  lexora::Arena arena;
  ValueAllocator values(&arena);
  const TensorAttr attr(DataType::kInt32, Shape({3}));
  const int32_t a[] = {1, 2, 3};
  // A separate array with equal contents shows that sharing goes by bytes and not by address.
  const int32_t same[] = {1, 2, 3};
  // Same length and attribute as the first array, so only the byte comparison can keep them apart.
  const int32_t other[] = {1, 2, 4};
  Value* first = *values.AllocateConstant(attr, absl::Span<const int32_t>(a));
  EXPECT_EQ(*values.AllocateConstant(attr, absl::Span<const int32_t>(same)), first);
  EXPECT_NE(*values.AllocateConstant(attr, absl::Span<const int32_t>(other)), first);
  EXPECT_EQ(ValueAllocator::MakeArrayValueKey(attr, absl::Span<const int32_t>(a)),
            ValueAllocator::MakeArrayValueKey(attr, absl::Span<const int32_t>(same)));
}

TEST(ValueAllocatorTest, ReclaimKeepsBoundValuesAndForgetsConstants) {
  lexora::Arena arena;
  ValueAllocator values(&arena);
  const TensorAttr i32(DataType::kInt32, Shape({}));
  Value* seven = *values.AllocateConstant(i32, Int32(7));
  Value* kept = *values.Allocate(i32);
  // Reclaim only tests the definition for null and never follows it, so the false pointer does no
  // harm.
  kept->set_definition(reinterpret_cast<Command*>(seven));  // any non-null marker
  // `seven` (ordinal 0) has neither definition nor uses and is destroyed; `kept` (ordinal 1)
  // survives through its definition.
  values.Reclaim();
  Value* again = *values.AllocateConstant(i32, Int32(7));
  EXPECT_EQ(again->ordinal(), 2);  // a new value: the old constant was reclaimed
  EXPECT_EQ(kept->ordinal(), 1);
  // Drops the marker so that the allocator's destructor reclaims this value too.
  kept->set_definition(nullptr);
}

}  // namespace
}  // namespace quorrel::device::inference
