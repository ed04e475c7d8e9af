/*
 * Exercises the inference buffers against host memory: range arithmetic, fills, copies, subspans,
 * overlap, debug text and typed mappings. Many tests start from a buffer whose bytes equal their
 * own offsets, act on it, then read it back through ReadData, so an expected value also says where
 * the byte came from. No fixture is shared, but the number in a buffer's debug name depends on
 * buffers made earlier, so it is read at run time and not written into the expectations. Several
 * checks compare status messages word for word, so rewording an error means changing it here too.
 */
#include "quorrel/device/inference/buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/host_buffer.h"
#include "quorrel/device/inference/host_local_allocator.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Leaves out kDispatch and kConstant on purpose: the validation test needs a usage that is
// refused, and the debug tests expect exactly these two flags in the text and in the JSON number.
constexpr BufferUsage kTransferMapping = BufferUsage::kTransfer | BufferUsage::kMapping;

// A 16-byte host-local buffer holding 0, 1, ..., 15.
std::shared_ptr<Buffer> MakeCounting(BufferUsage usage = BufferUsage::kAll) {
  // The array dies with this function. That is fine because AllocateCopy gives the buffer its own
  // bytes.
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i);
  auto buffer = Allocator::host_local()->AllocateCopy(MemoryType::kHostLocal, usage,
                                                      MemoryAccess::kAll, bytes, 16);
  // A check is used here and not a test assertion, since googletest's fatal assertions only work
  // in functions that return void. A failure therefore stops the whole test program.
  LX_CHECK_OK(buffer.status());
  return *buffer;
}

// Reads from offset 0 of the buffer it is given, so for a subspan the result holds the bytes of
// the subspan and not those of the storage behind it.
std::vector<uint8_t> Contents(Buffer* buffer) {
  std::vector<uint8_t> bytes(buffer->byte_length());
  LX_CHECK_OK(buffer->ReadData(0, bytes.data(), bytes.size()));
  return bytes;
}

// The length must be a real byte count. kWholeBuffer cannot be passed, because the vector is sized
// from it and ReadData refuses it for plain pointers.
std::vector<uint8_t> Slice(Buffer* buffer, uint64_t offset, uint64_t length) {
  std::vector<uint8_t> bytes(length);
  LX_CHECK_OK(buffer->ReadData(offset, bytes.data(), length));
  return bytes;
}

// Offset 16 is one past the last byte and is still a legal start for an empty read. Offset 17 is
// rejected even though nothing would be read.
TEST(BufferRangeTest, ReadDataRanges) {
  auto buffer = MakeCounting();
  uint8_t out[16] = {};
  EXPECT_THAT(buffer->ReadData(16, out, 0), IsOk());
  EXPECT_THAT(buffer->ReadData(17, out, 0),
              StatusIs(absl::StatusCode::kOutOfRange,
                       "Attempted to access an address off the end of the valid buffer range "
                       "(offset=17, length=0, buffer byte_length=16)"));
  // The end in this message is the last byte touched, not one past it: 8 + 9 - 1 = 16, while the
  // last valid index is 15.
  EXPECT_THAT(buffer->ReadData(8, out, 9),
              StatusIs(absl::StatusCode::kOutOfRange,
                       "Attempted to access an address outside of the valid buffer range "
                       "(offset=8, adjusted_length=9, end=16, buffer byte_length=16)"));
  // A raw pointer carries no size, so there is nothing to cut the length down to, and the request
  // is refused before any range is worked out.
  EXPECT_THAT(buffer->ReadData(0, out, kWholeBuffer),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "kWholeBuffer may only be used with buffer ranges, not external pointer "
                       "ranges"));
  LX_ASSERT_OK(buffer->ReadData(12, out, 4));
  EXPECT_THAT(absl::MakeSpan(out, 4), ElementsAre(12, 13, 14, 15));
}

TEST(BufferRangeTest, CalculateRangeNeverWraps) {
  // Both outputs start at 7 so that the zeros expected after the failure show that CalculateRange
  // clears them, and not that they were left alone.
  uint64_t offset = 7, length = 7;
  // A length 4 below kWholeBuffer counts as an ordinary, huge length. Adding offset 8 to it must
  // not wrap round to a small end that would pass the bounds check.
  EXPECT_THAT(Buffer::CalculateRange(100, 16, 8, kWholeBuffer - 4, &offset, &length),
              StatusIs(absl::StatusCode::kOutOfRange));
  EXPECT_EQ(offset, 0u);
  EXPECT_EQ(length, 0u);
  // The first argument is a base added to the result, the second the size to stay within: 100 + 4
  // = 104, and the whole of what remains is 16 - 4 = 12.
  LX_ASSERT_OK(Buffer::CalculateRange(100, 16, 4, kWholeBuffer, &offset, &length));
  EXPECT_EQ(offset, 104u);
  EXPECT_EQ(length, 12u);
  // Starting exactly at the end with kWholeBuffer gives an empty range, not an error.
  LX_ASSERT_OK(Buffer::CalculateLocalRange(16, 16, kWholeBuffer, &offset, &length));
  EXPECT_EQ(offset, 16u);
  EXPECT_EQ(length, 0u);
}

TEST(BufferFillTest, FillsAlignedRanges) {
  auto buffer = MakeCounting();
  // kWholeBuffer runs from the offset to the end, so 16 - 4 = 12 bytes change and the first four
  // keep their counting values.
  LX_ASSERT_OK(buffer->Fill(4, kWholeBuffer, ScalarValue(DataType::kUint8, {}, 0xAA)));
  EXPECT_THAT(Contents(buffer.get()),
              ElementsAre(0, 1, 2, 3, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA,
                          0xAA, 0xAA));
  // As a 16-bit value -2 is 0xFFFE. Stored low byte first it gives FE FF, and the 4-byte range
  // takes it twice.
  LX_ASSERT_OK(buffer->Fill(0, 4, ScalarValue(DataType::kInt16, {}, -2)));
  EXPECT_THAT(Slice(buffer.get(), 0, 4),
              ElementsAre(0xFE, 0xFF, 0xFE, 0xFF));
  // These bytes hold 0xAA from the first fill, so reading zeros proves that the zero value was
  // really written.
  LX_ASSERT_OK(buffer->Fill(8, 8, ScalarValue(DataType::kFloat32, {}, 0.0f)));
  EXPECT_THAT(Slice(buffer.get(), 8, 8), ElementsAre(0, 0, 0, 0, 0, 0, 0, 0));

  // The length is a multiple of the 4-byte value size but the offset is not. Both have to be.
  EXPECT_THAT(buffer->Fill(2, 4, ScalarValue(DataType::kInt32, {}, 1.0f)),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Attempting to fill a range with 4 byte values that is not aligned "
                       "(offset=2, length=4)"));
  // The alignment test comes before the zero rule.
  EXPECT_THAT(buffer->Fill(2, 6, ScalarValue(DataType::kInt32, {}, 0.0f)),
              StatusIs(absl::StatusCode::kInvalidArgument, HasSubstr("offset=2, length=6")));
}

TEST(BufferValidationTest, MemoryTypeAccessAndUsage) {
  auto buffer = MakeCounting(kTransferMapping);
  uint64_t offset = 0, length = kWholeBuffer;
  void* data = nullptr;
  // kDiscard only says that old contents may be lost. Without kRead or kWrite beside it there is
  // no access to map for.
  EXPECT_THAT(buffer->MapMemory(Buffer::MappingMode::kScoped, MemoryAccess::kDiscard, &offset,
                                &length, &data),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Memory access must specify one or more of kRead or kWrite"));
  // Invalidating and flushing are refused for different reasons on the same kHostLocal buffer: the
  // first because the memory is coherent, the second because it lacks the kHostVisible|kHostCached
  // type that flushing needs.
  EXPECT_THAT(buffer->InvalidateMappedMemory(0, 16),
              StatusIs(absl::StatusCode::kPermissionDenied,
                       "Buffer memory type is coherent and invalidation is not required"));
  EXPECT_THAT(buffer->FlushMappedMemory(0, 16),
              StatusIs(absl::StatusCode::kPermissionDenied,
                       "Buffer memory type is not compatible with the requested operation; "
                       "buffer has kHostLocal, operation requires kHostVisible|kHostCached"));
  EXPECT_THAT(buffer->ValidateUsage(BufferUsage::kDispatch),
              StatusIs(absl::StatusCode::kPermissionDenied,
                       "Requested usage was not specified when the buffer was allocated; "
                       "buffer allows kTransfer|kMapping, operation requires kDispatch"));
  // Access can be narrowed on a live buffer, and the next validation already goes by the new
  // value. The buffer was created with kAll.
  buffer->set_allowed_access(MemoryAccess::kRead);
  EXPECT_THAT(buffer->ValidateAccess(MemoryAccess::kDiscardWrite),
              StatusIs(absl::StatusCode::kPermissionDenied,
                       "The buffer does not support the requested access type; buffer allows "
                       "kRead, operation requires kDiscardWrite"));

  // Declared before the buffer it allocates, so it is destroyed after it.
  HostLocalAllocator device_allocator;
  LX_ASSERT_OK_AND_ASSIGN(auto device, device_allocator.Allocate(MemoryType::kDeviceVisible,
                                                                 BufferUsage::kDispatch, 4));
  // Only kDeviceVisible was asked for, yet the message lists kHostVisible as well: this allocator
  // adds it to the type. Coherence is not added, so the check fails.
  EXPECT_THAT(device->ValidateCompatibleMemoryType(MemoryType::kHostCoherent),
              StatusIs(absl::StatusCode::kPermissionDenied,
                       HasSubstr("buffer has kHostVisible|kDeviceVisible")));
}

TEST(BufferCopyTest, CopiesBetweenAndWithinBuffers) {
  auto buffer = MakeCounting();
  // The arguments are target offset, source, source offset and length. Bytes 0-3 go to 4-7, and
  // ranges that merely touch do not count as overlapping.
  LX_ASSERT_OK(buffer->CopyData(4, buffer.get(), 0, 4));  // touching ranges
  EXPECT_THAT(Slice(buffer.get(), 0, 8),
              ElementsAre(0, 1, 2, 3, 0, 1, 2, 3));
  // The target covers bytes 3-6 and the source 0-3. The one shared byte, 3, is enough for a
  // refusal.
  EXPECT_THAT(buffer->CopyData(3, buffer.get(), 0, 4),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Source and target ranges overlap within the same buffer"));

  uint8_t ten[10] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  LX_ASSERT_OK_AND_ASSIGN(auto source, Buffer::AllocateCopy(BufferUsage::kAll, ten, 10));
  LX_ASSERT_OK_AND_ASSIGN(auto target, Buffer::Allocate(MemoryType::kHostLocal,
                                                        BufferUsage::kAll, 16));
  // With kWholeBuffer the length is the smaller of what the source has left and what the target
  // can take: min(10, 16 - 10) = 6. The leading zeros expected below also show that the new
  // allocation starts out zeroed.
  LX_ASSERT_OK(target->CopyData(10, source.get(), 0, kWholeBuffer));  // 6 bytes fit
  EXPECT_THAT(Contents(target.get()),
              ElementsAre(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 11, 12, 13, 14, 15));
  // An explicit length is not cut down. Offset 8 plus 4 reaches 12 in a source of 10 bytes, so the
  // copy fails.
  EXPECT_THAT(target->CopyData(0, source.get(), 8, 4), StatusIs(absl::StatusCode::kOutOfRange));

  // Distinct buffer objects over one storage copy as if every byte was read first.
  LX_ASSERT_OK_AND_ASSIGN(auto head, Buffer::Subspan(buffer, 0, 8));
  LX_ASSERT_OK_AND_ASSIGN(auto tail, Buffer::Subspan(buffer, 2, 8));
  // Storage bytes 0-7 move to 2-9. A plain forward byte loop would read bytes it had just written
  // and leave 0, 1, 0, 1, 0, 1 at the start.
  LX_ASSERT_OK(tail->CopyData(0, head.get(), 0, 8));
  EXPECT_THAT(Slice(buffer.get(), 0, 10),
              ElementsAre(0, 1, 0, 1, 2, 3, 0, 1, 2, 3));
}

TEST(BufferSubspanTest, SubspansHangFromTheStorage) {
  auto buffer = MakeCounting(kTransferMapping);
  // A subspan over the full range returns the same object and makes no new one.
  LX_ASSERT_OK_AND_ASSIGN(auto whole, Buffer::Subspan(buffer, 0, kWholeBuffer));
  EXPECT_EQ(whole, buffer);
  LX_ASSERT_OK_AND_ASSIGN(auto sub, Buffer::Subspan(buffer, 4, 8));
  EXPECT_EQ(sub->allocated_buffer(), buffer.get());
  EXPECT_EQ(sub->byte_offset(), 4u);
  // Offsets add up to a position in the storage, 4 + 2 = 6, with 8 - 2 = 6 bytes left. The parent
  // is the storage buffer and not the subspan it was cut from, so chains stay one level deep.
  LX_ASSERT_OK_AND_ASSIGN(auto subsub, Buffer::Subspan(sub, 2, kWholeBuffer));
  EXPECT_EQ(subsub->parent_buffer(), buffer);
  EXPECT_EQ(subsub->byte_offset(), 6u);
  EXPECT_EQ(subsub->byte_length(), 6u);
  EXPECT_THAT(Contents(subsub.get()), ElementsAre(6, 7, 8, 9, 10, 11));
  // The limit is the 8 bytes of the subspan, even though the storage goes on behind it.
  EXPECT_THAT(Buffer::Subspan(sub, 9, 0), StatusIs(absl::StatusCode::kOutOfRange));

  EXPECT_EQ(buffer->DebugString(), absl::StrCat(buffer->debug_name(), "[16].h.tm"));
  // The size in brackets belongs to the storage. The range in parentheses includes its last byte,
  // so offset 4 and length 8 print as 4-11.
  EXPECT_EQ(sub->DebugString(), absl::StrCat(buffer->debug_name(), "[16].h.tm(4-11)"));
  EXPECT_EQ(sub->DebugStringShort(), absl::StrCat(buffer->debug_name(), "[16](4-11)"));

  // A subspan keeps its parent alive.
  Buffer* storage = buffer.get();
  buffer.reset();
  // This handle is the same object as the storage, so it has to go too. After that only the
  // subspans hold the storage.
  whole.reset();
  EXPECT_EQ(subsub->allocated_buffer(), storage);
  EXPECT_THAT(Contents(subsub.get()), ElementsAre(6, 7, 8, 9, 10, 11));
}

TEST(BufferOverlapTest, TestOverlapTable) {
  auto buffer = MakeCounting();
  auto other = MakeCounting();
  LX_ASSERT_OK_AND_ASSIGN(auto sub, Buffer::Subspan(buffer, 4, 8));
  // Equal ranges are kComplete, and any other shared byte makes kPartial, even when one range
  // contains the other: the last row compares storage bytes 4-11 with byte 11 alone. An empty
  // range overlaps nothing, and equal offsets in unrelated buffers are disjoint.
  const struct {
    Buffer* lhs;
    uint64_t lhs_offset, lhs_length;
    Buffer* rhs;
    uint64_t rhs_offset, rhs_length;
    Buffer::Overlap overlap;
  } kCases[] = {
      {buffer.get(), 0, 8, buffer.get(), 0, 8, Buffer::Overlap::kComplete},
      {buffer.get(), 0, 8, buffer.get(), 7, 4, Buffer::Overlap::kPartial},
      {buffer.get(), 0, 8, buffer.get(), 8, 8, Buffer::Overlap::kDisjoint},
      {buffer.get(), 0, 0, buffer.get(), 0, 8, Buffer::Overlap::kDisjoint},
      {buffer.get(), 0, 8, other.get(), 0, 8, Buffer::Overlap::kDisjoint},
      {buffer.get(), 8, kWholeBuffer, buffer.get(), 8, 8, Buffer::Overlap::kComplete},
      // Subspan offsets count from the storage.
      {sub.get(), 0, 4, buffer.get(), 4, 4, Buffer::Overlap::kComplete},
      {sub.get(), 4, 4, buffer.get(), 0, 8, Buffer::Overlap::kDisjoint},
      {sub.get(), 0, kWholeBuffer, buffer.get(), 11, 1, Buffer::Overlap::kPartial},
  };
  for (size_t i = 0; i < std::size(kCases); ++i) {
    // Adds the row index to a failure message, since the rows all fail at the same statement.
    SCOPED_TRACE(i);
    const auto& c = kCases[i];
    EXPECT_EQ(Buffer::TestOverlap(c.lhs, c.lhs_offset, c.lhs_length, c.rhs, c.rhs_offset,
                                  c.rhs_length),
              c.overlap);
    EXPECT_EQ(Buffer::DoesOverlap(c.lhs, c.lhs_offset, c.lhs_length, c.rhs, c.rhs_offset,
                                  c.rhs_length),
              c.overlap != Buffer::Overlap::kDisjoint);
  }
}

TEST(BufferDebugTest, NamesByMemoryType) {
  uint8_t storage[4] = {};
  // The three wrappers must be created back to back. Their names use consecutive numbers, so
  // another buffer made between them would break the id + 1 and id + 2 checks below.
  LX_ASSERT_OK_AND_ASSIGN(auto host, Buffer::WrapMutable(MemoryType::kHostLocal,
                                                         MemoryAccess::kAll, BufferUsage::kAll,
                                                         storage, 4));
  LX_ASSERT_OK_AND_ASSIGN(auto device, Buffer::WrapMutable(MemoryType::kDeviceLocal,
                                                           MemoryAccess::kAll,
                                                           BufferUsage::kAll, storage, 4));
  LX_ASSERT_OK_AND_ASSIGN(auto visible, Buffer::WrapMutable(MemoryType::kDeviceVisible,
                                                            MemoryAccess::kAll,
                                                            BufferUsage::kAll, storage, 4));
  // The number depends on how many buffers the process has made so far, so it is taken from the
  // first name by cutting off the prefix.
  const uint32_t id = std::stoul(host->debug_name().substr(std::strlen("host_buffer_")));
  EXPECT_EQ(host->debug_name(), absl::StrCat("host_buffer_", id));
  EXPECT_EQ(device->debug_name(), absl::StrCat("device_buffer_", id + 1));
  EXPECT_EQ(visible->debug_name(), absl::StrCat(id + 2));
  EXPECT_EQ(device->DebugString(), absl::StrCat("device_buffer_", id + 1, "[4].D.tmd"));

  LX_ASSERT_OK_AND_ASSIGN(
      auto odd, Buffer::WrapMutable(MemoryType::kTransient | MemoryType::kHostVisible |
                                        MemoryType::kHostCached | MemoryType::kDeviceVisible,
                                    MemoryAccess::kAll, BufferUsage::kConstant, storage, 4));
  // Case matters in these letters: v and V both appear and stand for different memory flags.
  // Comparing only the ending keeps the name out of the check.
  EXPECT_THAT(odd->DebugString(), ::testing::EndsWith("[4].ZvcV.c"));
}

TEST(BufferDebugTest, SerializeDebugJson) {
  auto buffer = MakeCounting(kTransferMapping);
  LX_ASSERT_OK_AND_ASSIGN(auto sub, Buffer::Subspan(buffer, 4, 8));
  std::ostringstream address;
  // The JSON names the address of the storage buffer in hex without a 0x prefix. The offset and
  // length, 4 and 8, are the subspan's own, beside the allocation size of 16.
  address << std::hex << reinterpret_cast<uintptr_t>(buffer.get());
  std::ostringstream json;
  sub->SerializeDebugJson(json);
  EXPECT_EQ(json.str(), absl::StrCat("{\"allocatedBuffer\": \"", address.str(),
                                     "\", \"debugName\": \"", buffer->debug_name(),
                                     "\", \"memoryType\": 6, \"usage\": 6, \"allocationSize\": "
                                     "16, \"byteOffset\": 4, \"byteLength\": 8}"));

  // The value 200 and the zero byte show that the contents are printed as numbers and not as
  // characters.
  const uint8_t bytes[3] = {7, 200, 0};
  LX_ASSERT_OK_AND_ASSIGN(auto constant,
                          Buffer::AllocateCopy(BufferUsage::kConstant | BufferUsage::kMapping,
                                               MemoryAccess::kRead, bytes, 3));
  std::ostringstream constant_json;
  constant->SerializeDebugJson(constant_json);
  EXPECT_THAT(constant_json.str(),
              ::testing::EndsWith("\"byteOffset\": 0, \"byteLength\": 3, \"value\": [7,200,0]}"));

  // A constant that cannot be mapped leaves the value out.
  LX_ASSERT_OK_AND_ASSIGN(auto unmappable,
                          Buffer::AllocateCopy(BufferUsage::kConstant, bytes, 3));
  std::ostringstream unmappable_json;
  unmappable->SerializeDebugJson(unmappable_json);
  EXPECT_THAT(unmappable_json.str(), ::testing::EndsWith("\"byteLength\": 3}"));

  std::vector<uint8_t> large(200, 1);
  LX_ASSERT_OK_AND_ASSIGN(auto big, Buffer::AllocateCopy(BufferUsage::kConstant |
                                                             BufferUsage::kMapping,
                                                         large.data(), large.size()));
  std::ostringstream big_json;
  big->SerializeDebugJson(big_json);
  const std::string text = big_json.str();
  // Only the first 128 of the 200 elements are printed. Counting starts at the value key because
  // the address, name and sizes before it may contain the digit 1 too.
  EXPECT_EQ(std::count(text.begin() + text.find("\"value\""), text.end(), '1'), 128);
}

TEST(MappedMemoryTest, ScopedTypedViews) {
  auto buffer = MakeCounting(kTransferMapping);
  // The view runs from offset 4 to the end, 16 - 4 = 12 bytes, and its element count equals its
  // byte length because the elements are one byte wide.
  LX_ASSERT_OK_AND_ASSIGN(auto view,
                          buffer->MapMemory<unsigned char>(MemoryAccess::kRead, 4, kWholeBuffer));
  EXPECT_EQ(view.byte_offset(), 4u);
  EXPECT_EQ(view.byte_length(), 12u);
  EXPECT_EQ(view.size(), 12u);
  EXPECT_EQ(view.contents()[0], 4);
  EXPECT_TRUE(view.mutable_contents().empty());  // no write access asked for
  EXPECT_EQ(view.buffer(), buffer.get());

  // Moving hands the mapping over and leaves the source empty, so the mapping is released once and
  // not twice.
  MappedMemory<unsigned char> moved(std::move(view));
  EXPECT_TRUE(view.empty());  // NOLINT: testing the moved-from state
  view.reset();               // an empty view unmaps nothing
  EXPECT_EQ(moved.size(), 12u);

  // The earlier read view is still held and covers bytes 4-15, so overlapping mappings may be open
  // together. The 8 bytes make 8 / 4 = 2 elements, and contents() is empty because no read access
  // was asked for.
  LX_ASSERT_OK_AND_ASSIGN(auto words,
                          buffer->MapMemory<uint32_t>(MemoryAccess::kDiscardWrite, 0, 8));
  EXPECT_EQ(words.size(), 2u);
  EXPECT_TRUE(words.contents().empty());
  words.mutable_contents()[1] = 0x01020304;
  // Ends the mapping before ReadData looks at the bytes. Element 1 lies at byte offset 4.
  words.reset();
  EXPECT_TRUE(words.empty());
  uint32_t second = 0;
  LX_ASSERT_OK(buffer->ReadData(4, &second, 4));
  EXPECT_EQ(second, 0x01020304u);

  EXPECT_THAT(buffer->MapMemory<unsigned char>(MemoryAccess::kRead, 17, 0),
              StatusIs(absl::StatusCode::kOutOfRange));
  LX_ASSERT_OK_AND_ASSIGN(auto no_map, Buffer::Allocate(MemoryType::kHostLocal,
                                                        BufferUsage::kTransfer, 4));
  EXPECT_THAT(no_map->MapMemory<unsigned char>(MemoryAccess::kRead, 0, kWholeBuffer),
              StatusIs(absl::StatusCode::kPermissionDenied));
}

// A buffer whose unmapping fails.
class UnmapFailingBuffer : public HostBuffer {
 public:
  explicit UnmapFailingBuffer(void* data)
      : HostBuffer(Allocator::host_local(), MemoryType::kHostLocal, MemoryAccess::kAll,
                   BufferUsage::kAll, 4, data, false) {}

 protected:
  // Mapping still works through HostBuffer; only the release fails, which is the single step the
  // death test wants to reach.
  absl::Status UnmapMemoryImpl(uint64_t, uint64_t, void*) override {
    return absl::InternalError("cannot unmap");
  }
};

// Releasing a view has no status to return, so a failed unmapping ends the process. EXPECT_DEATH
// runs the block in a child process, and the pattern matches the text of the checked expression,
// which means that renaming those members changes what must be matched.
TEST(MappedMemoryDeathTest, FailedUnmappingStops) {
  EXPECT_DEATH(
      {
        uint8_t storage[4];
        auto buffer = std::make_shared<UnmapFailingBuffer>(storage);
        auto view = buffer->MapMemory<unsigned char>(MemoryAccess::kRead, 0, 4);
        view->reset();
      },
      "buffer_->UnmapMemory\\(byte_offset_, byte_length_, data_\\) is OK");
}

}  // namespace
}  // namespace quorrel::device::inference
