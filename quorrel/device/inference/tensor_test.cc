/*
 * Exercises tensors over real host-local buffers: creation, filling, gathering, converting copies,
 * quantized reads and writes, and text summaries. MakeTensor puts raw element values straight into
 * a new tensor's buffer and ReadAll takes them out the same way, so the operation between them is
 * the only step that converts anything. Range checks are probed at the exact end and one step
 * beyond it, often with the full error message. Expected values are small enough to work out by
 * hand from the scale and zero point.
 */
#include "quorrel/device/inference/tensor.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/host_local_allocator.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;

// Writes the values as raw bytes, without quantizing them, so T must be the storage type of
// `type`. For a quantized tensor the values are stored codes, not real numbers. A failed
// allocation or write aborts the test program instead of returning a status.
template <typename T>
std::unique_ptr<Tensor> MakeTensor(DataType type, Shape shape, const std::vector<T>& values,
                                   QuantizationParams qparams = {}) {
  auto tensor = Tensor::Allocate(type, shape, qparams);
  LX_CHECK_OK(tensor.status());
  LX_CHECK_OK((*tensor)->buffer()->WriteData(0, values.data(), values.size() * sizeof(T)));
  return *std::move(tensor);
}

// Returns the stored elements as they are, without dequantizing. T must match the tensor's storage
// type, because the element count is derived from the byte count. The bytes are copied with
// memcpy, as reading a byte vector through a T pointer would break the aliasing rules.
template <typename T>
std::vector<T> ReadAll(const Tensor& tensor) {
  std::vector<uint8_t> bytes;
  LX_CHECK_OK(tensor.ReadBufferUntyped(&bytes));
  std::vector<T> values(bytes.size() / sizeof(T));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

TEST(TensorTest, FactoriesAndNames) {
  LX_ASSERT_OK_AND_ASSIGN(auto heap, Tensor::Allocate(DataType::kUint8, Shape{3}));
  EXPECT_EQ(heap->DebugStringShort(), "(heap) uint8 [3]");
  EXPECT_EQ(heap->buffer()->memory_type(), MemoryType::kHostLocal);
  EXPECT_EQ(heap->buffer()->byte_length(), 3u);
  LX_ASSERT_OK_AND_ASSIGN(auto wrapped, Tensor::Wrap(heap->attr(), heap->buffer()));
  EXPECT_EQ(wrapped->name(), "wrapped");

  // With a dimension unknown the tensor holds no elements, so ReadString succeeds and must replace
  // the old "x" with an empty string.
  LX_ASSERT_OK_AND_ASSIGN(auto unknown, Tensor::Allocate(DataType::kInt16, Shape{2, -1}));
  std::string text = "x";
  LX_ASSERT_OK(unknown->ReadString(&text));
  EXPECT_EQ(text, "");

  // Declared ahead of the buffers made from it, so it is destroyed after them.
  HostLocalAllocator device;
  LX_ASSERT_OK_AND_ASSIGN(auto device_buffer,
                          device.Allocate(MemoryType::kDeviceVisible, BufferUsage::kDispatch, 8));
  LX_ASSERT_OK_AND_ASSIGN(auto on_device,
                          Tensor::Wrap(TensorAttr(DataType::kInt32, Shape{2}), device_buffer));
  // The new buffer must come from the allocator of the source's buffer, not from the one Allocate
  // uses, and must be a separate buffer.
  LX_ASSERT_OK_AND_ASSIGN(auto like, Tensor::AllocateLike(*on_device));
  EXPECT_EQ(like->name(), "wrapped");
  EXPECT_EQ(like->buffer()->allocator(), &device);
  EXPECT_EQ(like->buffer()->usage(), device_buffer->usage());
  EXPECT_NE(like->buffer(), device_buffer);

  auto source = MakeTensor<int32_t>(DataType::kInt32, Shape{3}, {4, 5, 6});
  // The source is named "(heap)" and holds 4, 5, 6; unlike AllocateLike, this factory has to carry
  // the contents over.
  LX_ASSERT_OK_AND_ASSIGN(auto copy, Tensor::AllocateCopy(*source));
  EXPECT_THAT(ReadAll<int32_t>(*copy), ElementsAre(4, 5, 6));

  // An unsupported type number has to surface as an error status, not as a tensor of size zero.
  EXPECT_THAT(Tensor::Allocate(static_cast<DataType>(5), Shape{2}),
              StatusIs(absl::StatusCode::kInvalidArgument));
}

TEST(TensorTest, FillRanges) {
  auto tensor = MakeTensor<int32_t>(DataType::kInt32, Shape{4}, {1, 2, 3, 4});
  const ScalarValue seven(DataType::kInt32, {}, 7.0f);
  // An offset equal to the element count is a valid empty range, so this succeeds and changes
  // nothing; offset 5 is the first to fail.
  LX_EXPECT_OK(tensor->Fill(4, kWholeBuffer, seven));
  EXPECT_THAT(tensor->Fill(5, kWholeBuffer, seven),
              StatusIs(absl::StatusCode::kInvalidArgument, "offset 5 out of bounds (4)"));
  // 2 + 3 = 5 runs past the 4 elements. The message names the offset even though the count is what
  // makes the range too long.
  EXPECT_THAT(tensor->Fill(2, 3, seven),
              StatusIs(absl::StatusCode::kInvalidArgument, "offset 2 out of bounds (4)"));
  // Offset and count are in elements, so exactly the second and third values become 7 and both
  // neighbours stay.
  LX_ASSERT_OK(tensor->Fill(1, 2, seven));
  EXPECT_THAT(ReadAll<int32_t>(*tensor), ElementsAre(1, 7, 7, 4));
}

TEST(TensorTest, Gather) {
  // The rows are 0 1 2 and 3 4 5.
  auto tensor = MakeTensor<float>(DataType::kFloat32, Shape{2, 3}, {0, 1, 2, 3, 4, 5});
  LX_ASSERT_OK_AND_ASSIGN(auto by_column, Tensor::Allocate(DataType::kFloat32, Shape{2, 2}));
  LX_ASSERT_OK(tensor->Gather({2, 0}, 1, by_column.get()));
  // Columns 2 and 0 are taken from each row in the order asked for: 2 0 from the first, then 5 3
  // from the second.
  EXPECT_THAT(ReadAll<float>(*by_column), ElementsAre(2, 0, 5, 3));
  // An index may be repeated; the first column is then written twice per row.
  LX_ASSERT_OK(tensor->Gather({0, 0}, -1, by_column.get()));  // -1 is axis 1
  EXPECT_THAT(ReadAll<float>(*by_column), ElementsAre(0, 0, 3, 3));
  LX_ASSERT_OK_AND_ASSIGN(auto by_row, Tensor::Allocate(DataType::kFloat32, Shape{1, 3}));
  LX_ASSERT_OK(tensor->Gather({1}, 0, by_row.get()));
  EXPECT_THAT(ReadAll<float>(*by_row), ElementsAre(3, 4, 5));

  // An empty index list is an error, not an empty result.
  EXPECT_THAT(tensor->Gather({}, 0, by_row.get()),
              StatusIs(absl::StatusCode::kInvalidArgument, "Input indices are invalid"));
  // With rank 2 the last valid axis is 1, so 2 is the first one refused.
  EXPECT_THAT(tensor->Gather({0}, 2, by_row.get()),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Axis 2 invalid; must be between 0 and [2,3]"));
  // Out-of-range indices would read outside the tensor.
  EXPECT_THAT(tensor->Gather({3}, 1, by_column.get()),
              StatusIs(absl::StatusCode::kInvalidArgument));
  // Counting from the back applies to the axis only; a negative index is refused.
  EXPECT_THAT(tensor->Gather({-1}, 0, by_row.get()), StatusIs(absl::StatusCode::kInvalidArgument));

  auto wide = MakeTensor<float>(DataType::kFloat32, Shape{4, 3}, std::vector<float>(12, 1.0f));
  LX_ASSERT_OK_AND_ASSIGN(auto small, Tensor::Allocate(DataType::kFloat32, Shape{3}));
  // Gathering all 3 columns of 4 rows needs 12 elements, but the output has room for 3.
  EXPECT_THAT(wide->Gather({0, 1, 2}, 1, small.get()),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Provided output tensor is not large enough to contain the gathered data"));
}

TEST(TensorTest, RangeCopiesConvert) {
  auto floats = MakeTensor<float>(DataType::kFloat32, Shape{4}, {1.25f, -100.0f, 1000.0f, 0.0f});
  LX_ASSERT_OK_AND_ASSIGN(auto quantized,
                          Tensor::Allocate(DataType::kUint8, Shape{4}, QuantizationParams(128, 0.5)));
  LX_ASSERT_OK(quantized->WriteTensorRange(*floats, 0, 0, 4));
  // Each value is divided by the scale, rounded, shifted by the zero point and clamped to 0..255.
  // 1.25 / 0.5 = 2.5 rounds up to 3, giving 131; -100 gives -72, clamped to 0; 1000 gives 2128,
  // clamped to 255; 0 lands on the zero point, 128.
  EXPECT_THAT(ReadAll<uint8_t>(*quantized), ElementsAre(131, 0, 255, 128));

  // The two ends are checked separately: here 2+3 passes the source's 4 elements, below 3+2 passes
  // the target's.
  EXPECT_THAT(floats->ReadTensorRange(2, 0, 3, quantized.get()),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "source_offset+length out of bounds (2+3 not in 4)"));
  EXPECT_THAT(floats->ReadTensorRange(0, 3, 2, quantized.get()),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "target_offset+length out of bounds (3+2 not in 4)"));
  // A copy of no elements is allowed even when it starts at the very end.
  LX_EXPECT_OK(floats->ReadTensorRange(4, 0, 0, quantized.get()));

  auto ints = MakeTensor<int32_t>(DataType::kInt32, Shape{2}, {9, 8});
  LX_ASSERT_OK(ints->ReadTensorRange(0, 1, 2, floats.get()));
  // The integers are converted to float and land on elements 1 and 2; the elements on either side
  // keep their earlier values.
  EXPECT_THAT(ReadAll<float>(*floats), ElementsAre(1.25f, 9.0f, 8.0f, 0.0f));
}

TEST(TensorTest, DequantizedReadsAndQuantizedWrites) {
  auto quantized = MakeTensor<uint8_t>(DataType::kUint8, Shape{4}, {131, 0, 255, 128},
                                       QuantizationParams(128, 0.5));
  std::vector<float> real;
  LX_ASSERT_OK(quantized->ReadDequantized(&real, 0));
  // Real value = (stored - zero point) * scale: (131 - 128) * 0.5 = 1.5, and 0 gives -128 * 0.5 =
  // -64.
  EXPECT_THAT(real, ElementsAre(1.5f, -64.0f, 63.5f, 0.0f));
  float three[3];
  EXPECT_THAT(quantized->ReadDequantized(absl::MakeSpan(three), 2),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Src/dst mismatch during dequantization; target buffer has 3 elements "
                       "with offset 2 but tensor (heap) has 4: uint8 [4]"));
  EXPECT_THAT(quantized->ReadDequantized(&real, 1), StatusIs(absl::StatusCode::kInvalidArgument));
  float two[2];
  LX_ASSERT_OK(quantized->ReadDequantized(absl::MakeSpan(two), 2));
  EXPECT_THAT(two, ElementsAre(63.5f, 0.0f));

  LX_ASSERT_OK(quantized->WriteQuantized(std::vector<float>{1.25f, 2.0f, -1.0f, 100.0f}));
  // 100 / 0.5 + 128 = 328 does not fit in uint8 and is clamped to 255; -1 becomes -2 + 128 = 126.
  EXPECT_THAT(ReadAll<uint8_t>(*quantized), ElementsAre(131, 132, 126, 255));

  LX_ASSERT_OK_AND_ASSIGN(auto floats, Tensor::Allocate(DataType::kFloat32, Shape{4}));
  const std::vector<float> values = {1, 2, 3};
  // Without an offset the write must cover the whole tensor, so 3 values for 4 elements fail; the
  // overload with an offset accepts the same 3 values.
  EXPECT_THAT(floats->WriteQuantized(values),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Src/dst mismatch during quantization; source buffer has 3 elements but "
                       "tensor (heap) expects 4: float32 [4]"));
  LX_ASSERT_OK(floats->WriteQuantized(values, 1));
  // Element 0 still holds the zero from allocation, since the write began at offset 1.
  EXPECT_THAT(ReadAll<float>(*floats), ElementsAre(0, 1, 2, 3));
  EXPECT_THAT(floats->WriteQuantized(values, 2),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Src/dst mismatch during quantization; source buffer has 3 elements with "
                       "offset 2 but tensor (heap) has 4: float32 [4]"));

  // Unquantized integers truncate toward zero.
  LX_ASSERT_OK_AND_ASSIGN(auto ints, Tensor::Allocate(DataType::kInt16, Shape{2}));
  LX_ASSERT_OK(ints->WriteQuantized(std::vector<float>{2.7f, -2.7f}));
  EXPECT_THAT(ReadAll<int16_t>(*ints), ElementsAre(2, -2));
}

TEST(TensorSummaryTest, Texts) {
  std::vector<int32_t> counting(12);
  for (int i = 0; i < 12; ++i) counting[i] = i + 1;
  // Presents the first n int32 values as raw bytes, 4 per value, which is the form SummarizeSpan
  // takes.
  const auto bytes = [&](int n) {
    return absl::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(counting.data()), n * 4);
  };
  const struct {
    Shape shape;
    int count;
    size_t budget;
    const char* text;
  } kCases[] = {
      {Shape{2, 3}, 6, 32, "[1 2 3][4 5 6]"},
      {Shape{2, 3}, 6, 4, "[1 2 3][4...]"},
      {Shape{3, 4}, 12, 5, "[1 2 3 4][5...][...]"},
      {Shape{2, 2, 2}, 8, 32, "[[1 2][3 4]][[5 6][7 8]]"},
      {Shape{5}, 5, 3, "1 2 3..."},
      {Shape{}, 1, 32, "1"},
  };
  for (const auto& c : kCases) {
    // All cases share one expectation line, so the shape is added to failure messages to tell them
    // apart.
    SCOPED_TRACE(c.shape.DebugString());
    EXPECT_EQ(SummarizeSpan(DataType::kInt32, c.shape, bytes(c.count), c.budget), c.text);
  }
  const float half = 0.5f;
  EXPECT_EQ(SummarizeSpan(DataType::kFloat32, Shape{},
                          absl::Span<const uint8_t>(reinterpret_cast<const uint8_t*>(&half), 4), 32),
            "0.5");
  EXPECT_EQ(SummarizeSpan(static_cast<DataType>(2), Shape{1}, bytes(1), 32),
            "[not yet implemented]");

  auto quantized = MakeTensor<uint8_t>(DataType::kUint8, Shape{2}, {130, 126},
                                       QuantizationParams(128, 0.5));
  EXPECT_EQ(quantized->SummarizeValue(32), "130 126");
  // (130 - 128) * 0.5 = 1 and (126 - 128) * 0.5 = -1, while the plain summary shows the stored
  // codes.
  EXPECT_EQ(quantized->SummarizeDequantizedValue(32), "1 -1");
  auto plain = MakeTensor<int16_t>(DataType::kInt16, Shape{2}, {-3, 4});
  // Without quantization there is nothing to convert, so both summaries must give the same text.
  EXPECT_EQ(plain->SummarizeDequantizedValue(32), plain->SummarizeValue(32));

  // Mapping this buffer fails, and both summary functions must then return fixed text, since a
  // string result has no room for a status.
  LX_ASSERT_OK_AND_ASSIGN(auto unmappable,
                          Buffer::Allocate(MemoryType::kHostLocal, BufferUsage::kTransfer, 4));
  EXPECT_EQ(SummarizeBuffer(DataType::kUint8, Shape{4}, unmappable.get(), 32), "(mapping failed)");
  EXPECT_EQ(SummarizeDequantizedBuffer(TensorAttr(DataType::kUint8, Shape{4}, {1, 0.5}),
                                       unmappable.get(), 32),
            "(unable to dequantize)");
}

}  // namespace
}  // namespace quorrel::device::inference
