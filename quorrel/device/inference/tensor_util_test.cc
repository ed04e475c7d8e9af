/*
 * Checks the conversions at three levels: ConvertType on typed spans, ConvertBufferData on raw
 * bytes and ConvertBuffer on Buffer objects. Attr builds one-dimensional attributes, while Bytes
 * and Values copy between typed vectors and the byte vectors that the untyped calls take. The
 * first test fixes the plain element rules, the second the choice between quantizing,
 * dequantizing, requantizing and copying, and the last two the viewing of bytes and the mapping of
 * buffers.
 */
#include "quorrel/device/inference/tensor_util.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;

// Leaving out qparams gives the default parameters, which the tests below rely on to mean not
// quantized.
TensorAttr Attr(DataType type, int count, QuantizationParams qparams = {}) {
  return TensorAttr(type, Shape{count}, qparams);
}

// Copying with memcpy keeps the host's representation of the elements and puts no alignment demand
// on the byte vector, as a pointer cast would.
template <typename T>
std::vector<uint8_t> Bytes(const std::vector<T>& values) {
  std::vector<uint8_t> bytes(values.size() * sizeof(T));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

template <typename T>
std::vector<T> Values(const std::vector<uint8_t>& bytes) {
  std::vector<T> values(bytes.size() / sizeof(T));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

TEST(ConvertTypeTest, UnquantizedElementTable) {
  const std::vector<float> floats = {300.7f, -1.5f, 70000.0f, 1e10f, std::nanf(""), -0.0f};
  std::vector<uint8_t> u8(floats.size());
  LX_ASSERT_OK((ConvertType<float, uint8_t>(Attr(DataType::kFloat32, 6), floats,
                                            Attr(DataType::kUint8, 6), absl::MakeSpan(u8))));
  // 300 -> low byte 44; -1 -> 255; 70000 -> 112; 1e10 saturates to 0x7fffffff -> 255.
  EXPECT_THAT(u8, ElementsAre(44, 255, 112, 255, 0, 0));
  std::vector<int16_t> i16(floats.size());
  // 70000 - 65536 leaves 4464, and 1e10 saturates to 0x7fffffff, whose low 16 bits 0xffff read as
  // -1.
  LX_ASSERT_OK((ConvertType<float, int16_t>(Attr(DataType::kFloat32, 6), floats,
                                            Attr(DataType::kInt16, 6), absl::MakeSpan(i16))));
  EXPECT_THAT(i16, ElementsAre(300, -1, 4464, -1, 0, 0));
  std::vector<int32_t> i32(floats.size());
  // Only 1e10 lies outside int32 and is clamped to the maximum; NaN becomes 0.
  LX_ASSERT_OK((ConvertType<float, int32_t>(Attr(DataType::kFloat32, 6), floats,
                                            Attr(DataType::kInt32, 6), absl::MakeSpan(i32))));
  EXPECT_THAT(i32, ElementsAre(300, -1, 70000, 2147483647, 0, 0));
  // std::vector<bool> packs its elements and cannot back a span of bool, so plain bytes are used.
  // They also let the test see that exactly 0 or 1 is stored.
  uint8_t flags[6];
  LX_ASSERT_OK((ConvertType<float, bool>(Attr(DataType::kFloat32, 6), floats,
                                         Attr(DataType::kBool, 6),
                                         absl::MakeSpan(reinterpret_cast<bool*>(flags), 6))));
  EXPECT_THAT(flags, ElementsAre(1, 1, 1, 1, 1, 0));

  std::vector<int32_t> ints = {-1, 65537, 16777217};
  std::vector<uint8_t> ints_u8(3);
  // Only the low byte survives: 65537 is 0x10001 and 16777217 is 0x1000001, so both give 1.
  LX_ASSERT_OK((ConvertType<int32_t, uint8_t>(Attr(DataType::kInt32, 3), ints,
                                              Attr(DataType::kUint8, 3), absl::MakeSpan(ints_u8))));
  EXPECT_THAT(ints_u8, ElementsAre(255, 1, 1));
  std::vector<float> ints_f(3);
  // 16777217 is 2^24 + 1, which float32 cannot hold; it lies halfway between 16777216 and
  // 16777218.
  LX_ASSERT_OK((ConvertType<int32_t, float>(Attr(DataType::kInt32, 3), ints,
                                            Attr(DataType::kFloat32, 3), absl::MakeSpan(ints_f))));
  EXPECT_THAT(ints_f, ElementsAre(-1.0f, 65537.0f, 16777216.0f));  // ties to even

  std::vector<int16_t> shorts = {-2, 300};
  std::vector<int32_t> shorts_i32(2);
  LX_ASSERT_OK((ConvertType<int16_t, int32_t>(Attr(DataType::kInt16, 2), shorts,
                                              Attr(DataType::kInt32, 2),
                                              absl::MakeSpan(shorts_i32))));
  EXPECT_THAT(shorts_i32, ElementsAre(-2, 300));  // sign-extended
  std::vector<int16_t> bytes_i16(1);
  LX_ASSERT_OK((ConvertType<uint8_t, int16_t>(Attr(DataType::kUint8, 1), std::vector<uint8_t>{200},
                                              Attr(DataType::kInt16, 1),
                                              absl::MakeSpan(bytes_i16))));
  EXPECT_THAT(bytes_i16, ElementsAre(200));  // zero-extended

  const uint8_t bool_bytes[3] = {0, 1, 2};
  std::vector<float> bools_f(3);
  // The byte 2 is not a regular bool value. It must come out as 1.0, because ConvertElements
  // normalizes bool sources to 0 or 1 before converting.
  LX_ASSERT_OK((ConvertType<bool, float>(
      Attr(DataType::kBool, 3), absl::MakeConstSpan(reinterpret_cast<const bool*>(bool_bytes), 3),
      Attr(DataType::kFloat32, 3), absl::MakeSpan(bools_f))));
  EXPECT_THAT(bools_f, ElementsAre(0.0f, 1.0f, 1.0f));
}

TEST(ConvertTypeTest, ChoosesTheKernelFromTheAttributes) {
  const std::vector<uint8_t> src = {131};
  std::vector<float> real(1);
  // Only the source has a scale, so this dequantizes: (131 - 128) * 0.5 = 1.5.
  LX_ASSERT_OK((ConvertType<uint8_t, float>(Attr(DataType::kUint8, 1, {128, 0.5}), src,
                                            Attr(DataType::kFloat32, 1), absl::MakeSpan(real))));
  EXPECT_THAT(real, ElementsAre(1.5f));
  std::vector<uint8_t> requantized(1);
  // Both sides have a scale, so equal element types alone must not lead to a plain copy: 131
  // stands for 1.5, which rounds to 2 at scale 1.0.
  LX_ASSERT_OK((ConvertType<uint8_t, uint8_t>(Attr(DataType::kUint8, 1, {128, 0.5}), src,
                                              Attr(DataType::kUint8, 1, {0, 1.0}),
                                              absl::MakeSpan(requantized))));
  EXPECT_THAT(requantized, ElementsAre(2));
  std::vector<uint8_t> quantized(1);
  // Only the target has a scale: 1.25 / 0.5 = 2.5, the half goes up to 3, and the zero point 128
  // gives 131.
  LX_ASSERT_OK((ConvertType<float, uint8_t>(Attr(DataType::kFloat32, 1), std::vector<float>{1.25f},
                                            Attr(DataType::kUint8, 1, {128, 0.5}),
                                            absl::MakeSpan(quantized))));
  EXPECT_THAT(quantized, ElementsAre(131));
  // Zero points without a scale are ignored.
  std::vector<uint8_t> copied(1);
  LX_ASSERT_OK((ConvertType<uint8_t, uint8_t>(Attr(DataType::kUint8, 1, {5, 0.0}), src,
                                              Attr(DataType::kUint8, 1), absl::MakeSpan(copied))));
  EXPECT_THAT(copied, ElementsAre(131));

  std::vector<uint8_t> short_dst(2);
  // The counts are compared before a kernel is chosen, so a target that is too large is refused as
  // well as one that is too small.
  EXPECT_THAT((ConvertType<uint8_t, uint8_t>(Attr(DataType::kUint8, 1), src,
                                              Attr(DataType::kUint8, 2), absl::MakeSpan(short_dst))),
              StatusIs(absl::StatusCode::kInvalidArgument, "Src/dst element count mismatch: 1 != 2"));
}

TEST(ConvertBufferDataTest, ViewsBytesByTheAttributesTypes) {
  const auto src = Bytes<int32_t>({7, -7});
  std::vector<uint8_t> dst(8);
  LX_ASSERT_OK(ConvertBufferData(Attr(DataType::kInt32, 2), src, Attr(DataType::kFloat32, 2),
                                 absl::MakeSpan(dst)));
  EXPECT_THAT(Values<float>(dst), ElementsAre(7.0f, -7.0f));
  // The types are checked before the bytes are viewed, so the error names them even though src
  // holds 8 bytes and the attribute claims 4 elements.
  EXPECT_THAT(ConvertBufferData(Attr(static_cast<DataType>(2), 4), src,
                                Attr(DataType::kFloat32, 4), absl::MakeSpan(dst)),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Unsupported conversion: invalid [4] => float32 [4]"));
  // A byte remainder is ignored.
  std::vector<uint8_t> odd(5);
  // The subspan starts one byte in and holds two int16 elements. -7 keeps its low bits 0xfff9,
  // stored as F9 FF on a little-endian host, and odd[0] must stay 0.
  LX_ASSERT_OK(ConvertBufferData(Attr(DataType::kInt32, 2), src, Attr(DataType::kInt16, 2),
                                 absl::MakeSpan(odd).subspan(1)));
  EXPECT_THAT(odd, ElementsAre(0, 7, 0, 0xF9, 0xFF));  // unaligned target
}

TEST(ConvertBufferTest, BuffersOfDifferentRepresentations) {
  const auto floats = Bytes<float>({1.25f, -100.0f, 1000.0f, 0.5f});
  LX_ASSERT_OK_AND_ASSIGN(auto src, Buffer::AllocateCopy(BufferUsage::kAll, floats.data(), 16));
  LX_ASSERT_OK_AND_ASSIGN(auto dst, Buffer::Allocate(MemoryType::kHostLocal, BufferUsage::kAll, 4));
  // With scale 0.5 and zero point 128, 1.25 gives 131 and 0.5 gives 129, while -100 would be -72
  // and 1000 would be 2128, so they are clamped to 0 and 255.
  LX_ASSERT_OK(ConvertBuffer(Attr(DataType::kFloat32, 4), src.get(),
                             Attr(DataType::kUint8, 4, {128, 0.5}), dst.get()));
  uint8_t out[4];
  LX_ASSERT_OK(dst->ReadData(0, out, 4));
  EXPECT_THAT(out, ElementsAre(131, 0, 255, 129));

  // Equal zero points differ, so both are mapped; the bytes come through unchanged.
  LX_ASSERT_OK_AND_ASSIGN(auto copy, Buffer::Allocate(MemoryType::kHostLocal, BufferUsage::kAll, 4));
  LX_ASSERT_OK(ConvertBuffer(Attr(DataType::kUint8, 4), dst.get(),
                             Attr(DataType::kUint8, 4, {5, 0.0}), copy.get()));
  LX_ASSERT_OK(copy->ReadData(0, out, 4));
  EXPECT_THAT(out, ElementsAre(131, 0, 255, 129));

  // Equal representations copy buffer to buffer, without mapping.
  LX_ASSERT_OK_AND_ASSIGN(auto unmappable,
                          Buffer::Allocate(MemoryType::kHostLocal, BufferUsage::kTransfer, 4));
  LX_ASSERT_OK(ConvertBuffer(Attr(DataType::kUint8, 4), dst.get(), Attr(DataType::kUint8, 4),
                             unmappable.get()));
  // Different types force a mapping, which a buffer with transfer usage alone refuses. The counts
  // differ too, 4 against 2, but the mapping error comes first because counts are compared only
  // afterwards.
  EXPECT_THAT(ConvertBuffer(Attr(DataType::kUint8, 4), dst.get(), Attr(DataType::kInt16, 2),
                            unmappable.get()),
              StatusIs(absl::StatusCode::kPermissionDenied));

  LX_ASSERT_OK_AND_ASSIGN(auto three, Buffer::Allocate(MemoryType::kHostLocal, BufferUsage::kAll, 3));
  // The counts come from the buffer sizes, 16 / 4 = 4 and 3 / 1 = 3, and not from the shapes.
  EXPECT_THAT(ConvertBuffer(Attr(DataType::kFloat32, 4), src.get(), Attr(DataType::kUint8, 3),
                            three.get()),
              StatusIs(absl::StatusCode::kInvalidArgument, "Src/dst element count mismatch: 4 != 3"));
}

}  // namespace
}  // namespace quorrel::device::inference
