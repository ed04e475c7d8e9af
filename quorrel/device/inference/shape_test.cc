/*
 * Checks the dimension list through its public interface, from scalars to the fixed capacity.
 * Small shapes with known answers go in, and the tests compare printed text, counts, views and
 * exact status messages. Each test builds its own shapes, so they can run in any order.
 */
#include "quorrel/device/inference/shape.h"

#include <vector>

#include "base/testing/status_matchers.h"
#include "flatbuffers/flatbuffers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::IsOkAndHolds;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;

// A default shape has no dimensions yet holds one element, the empty product. Axis 1 shows that
// only 0 and -1 get the scalar exception.
TEST(ShapeTest, ScalarShape) {
  Shape scalar;
  EXPECT_EQ(scalar.size(), 0);
  EXPECT_EQ(scalar.element_count(), 1);
  EXPECT_EQ(scalar.DebugString(), "[]");
  EXPECT_THAT(scalar.ResolveAxis(0), IsOkAndHolds(0));
  EXPECT_THAT(scalar.ResolveAxis(-1), IsOkAndHolds(0));
  EXPECT_THAT(scalar.ResolveAxis(1), StatusIs(absl::StatusCode::kInvalidArgument,
                                              "Axis 1 (orig 1) out of bounds of rank 0"));
}

// At rank 3, -1 becomes 2, while -4 becomes -1 and is still out of range. The message carries both
// the shifted and the original axis, so its wording matters here.
TEST(ShapeTest, ResolveAxisCountsNegativeAxesFromTheBack) {
  Shape shape{2, 3, 4};
  EXPECT_THAT(shape.ResolveAxis(-1), IsOkAndHolds(2));
  EXPECT_THAT(shape.ResolveAxis(0), IsOkAndHolds(0));
  EXPECT_THAT(shape.ResolveAxis(-4), StatusIs(absl::StatusCode::kInvalidArgument,
                                              "Axis -1 (orig -4) out of bounds of rank 3"));
  EXPECT_THAT(shape.ResolveAxis(3), StatusIs(absl::StatusCode::kInvalidArgument,
                                             "Axis 3 (orig 3) out of bounds of rank 3"));
}

TEST(ShapeTest, ElementCount) {
  const struct {
    Shape shape;
    int32_t count;
  } kCases[] = {
      {Shape{2, 3, 4}, 24},
      {Shape{2, -1, 3}, 0},  // unknown size
      {Shape{2, -2}, -4},    // other negatives multiply like any number
      {Shape{0, 5}, 0},
      // Products past the int32 range saturate instead of wrapping to a small size.
      {Shape{65536, 65536, 2}, 2147483647},
      {Shape{65536, 65536, -2}, -2147483647 - 1},
  };
  // The trace adds the shape to a failure, since the expected count alone would not tell which row
  // broke.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.shape.DebugString());
    EXPECT_EQ(c.shape.element_count(), c.count);
  }
}

// The steps build on one another: [2,8] gains 5 at the end, then -1 before the 8, and finally
// loses its first entry.
TEST(ShapeTest, EditsAndViews) {
  Shape shape{2, 8};
  shape.push_back(5);
  shape.insert(shape.begin() + 1, -1);
  EXPECT_EQ(shape.DebugString(), "[2,-1,8,5]");
  EXPECT_THAT(shape.subspan(1), ElementsAre(-1, 8, 5));
  EXPECT_THAT(shape.subspan(1, 2), ElementsAre(-1, 8));
  // A start equal to the rank is allowed and gives an empty view.
  EXPECT_TRUE(shape.subspan(4).empty());
  shape.erase(shape.begin());
  EXPECT_EQ(shape.DebugString(), "[-1,8,5]");
  EXPECT_EQ(shape, (Shape{-1, 8, 5}));
}

TEST(ShapeTest, FromFlatbufferVector) {
  flatbuffers::FlatBufferBuilder builder;
  auto dims = builder.CreateVector(std::vector<int32_t>{4, -1});
  builder.Finish(dims);
  const auto* vector = flatbuffers::GetRoot<flatbuffers::Vector<int32_t>>(
      builder.GetBufferPointer());
  // A root that is a bare vector is enough here, as the constructor needs no enclosing table.
  EXPECT_EQ(Shape(vector).DebugString(), "[4,-1]");
  EXPECT_EQ(Shape(static_cast<const flatbuffers::Vector<int32_t>*>(nullptr)).size(), 0);
}

// Seven is the first size past the capacity. The pattern expects the failed condition as well as
// the streamed text, so rewording either one breaks the test.
TEST(ShapeDeathTest, MoreThanSixDimensionsStops) {
  const int dims[7] = {1, 1, 1, 1, 1, 1, 1};
  EXPECT_DEATH(Shape(dims, 7), "size <= kMaxRank.*Max rank of 6, shape has 7");
}

}  // namespace
}  // namespace quorrel::device::inference
