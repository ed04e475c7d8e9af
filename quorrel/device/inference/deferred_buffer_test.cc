/*
 * Exercises a buffer that gets its storage after creation. While unbound, its minimum size may
 * grow; a bind checks the allocation's range and compatibility; once bound, data operations reach
 * the allocation at the bind offset. One fixture allocator serves both the deferred buffers and
 * the allocations bound to them, so compatibility can only fail where a test brings in a buffer
 * made elsewhere. A refused bind leaves the buffer unbound, and a reset returns it to that state
 * with its minimum size kept.
 */
#include "quorrel/device/inference/deferred_buffer.h"

#include <cstdint>
#include <memory>

#include "absl/strings/str_cat.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/host_local_allocator.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;

constexpr BufferUsage kTransferDispatch = BufferUsage::kTransfer | BufferUsage::kDispatch;

class DeferredBufferTest : public ::testing::Test {
 protected:
  // The buffer is given a pointer to the fixture's allocator, so it must not be used after the
  // test ends. The length is the minimum that a later bind has to cover.
  std::shared_ptr<DeferredBuffer> MakeDeferred(
      uint64_t byte_length, MemoryType memory_type = MemoryType::kDeviceLocal) {
    return std::make_shared<DeferredBuffer>(&allocator_, memory_type,
                                            MemoryAccess::kAll, kTransferDispatch, byte_length);
  }
  std::shared_ptr<Buffer> MakeAllocation(uint64_t size) {
    auto allocation =
        allocator_.Allocate(MemoryType::kDeviceLocal, kTransferDispatch, size);
    // A fatal gtest assertion returns void and so can't be used in a helper that returns a value;
    // a check takes its place.
    LX_CHECK_OK(allocation.status());
    return *allocation;
  }

  HostLocalAllocator allocator_;
};

TEST_F(DeferredBufferTest, GrowsOnlyWhileUnbound) {
  // Made with kWholeBuffer instead of a size, so the first growth to 64 succeeds and sets the
  // minimum that the next call is measured against.
  auto deferred = MakeDeferred(kWholeBuffer);
  LX_EXPECT_OK(deferred->GrowByteLength(64));
  EXPECT_THAT(deferred->GrowByteLength(32),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Attempting to shrink a buffer to 32 when it has a minimum size of 64"));
  // Asking for the current size again is accepted; only a smaller one is refused.
  LX_EXPECT_OK(deferred->GrowByteLength(64));
  // The bind checks the allocation against the minimum, so raising the minimum afterwards could
  // outgrow it. Growth is therefore refused until the reset.
  LX_ASSERT_OK(deferred->BindAllocation(MakeAllocation(64), 0, kWholeBuffer));
  EXPECT_THAT(deferred->GrowByteLength(128),
              StatusIs(absl::StatusCode::kFailedPrecondition,
                       "Attempting to set min allocation size while bound to an allocation"));
  deferred->ResetAllocation();
  LX_EXPECT_OK(deferred->GrowByteLength(128));
  EXPECT_EQ(deferred->byte_length(), 128u);
}

TEST_F(DeferredBufferTest, BindRefusesSmallOrIncompatibleAllocations) {
  auto deferred = MakeDeferred(64);
  // From offset 0, a 48-byte allocation covers bytes 0-47, short of the 64 required.
  EXPECT_THAT(deferred->BindAllocation(MakeAllocation(48), 0, kWholeBuffer),
              StatusIs(absl::StatusCode::kOutOfRange,
                       "Allocation range is too small; min_allocation_size=64 but the range of "
                       "0-47 (48b) is too small"));
  // Offset 65 is already past the end of a 64-byte allocation, whatever the length.
  EXPECT_THAT(deferred->BindAllocation(MakeAllocation(64), 65, kWholeBuffer),
              StatusIs(absl::StatusCode::kOutOfRange));

  // The size is sufficient here, so that only compatibility can make the bind fail.
  LX_ASSERT_OK_AND_ASSIGN(auto host, Buffer::Allocate(MemoryType::kHostLocal,
                                                      BufferUsage::kAll, 64));
  EXPECT_THAT(deferred->BindAllocation(host, 0, kWholeBuffer),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Allocation is not compatible with the allocator specified for the "
                       "deferred buffer"));
  EXPECT_FALSE(deferred->is_bound());
}

TEST_F(DeferredBufferTest, ResolveNamesTheBuffer) {
  auto deferred = MakeDeferred(64);
  // The expected text is built from debug_name() because the test fixes only its prefix. The
  // closing 0-63 is the first and last byte of the 64.
  EXPECT_THAT(deferred->ResolveAllocation(),
              StatusIs(absl::StatusCode::kFailedPrecondition,
                       absl::StrCat("Attempting to use a transient buffer prior to allocation: ",
                                    deferred->debug_name(), "[0].D.td(0-63)")));
  EXPECT_THAT(deferred->debug_name(), ::testing::StartsWith("device_buffer_"));
}

TEST_F(DeferredBufferTest, DataOperationsNeedABinding) {
  auto deferred = MakeDeferred(64, MemoryType::kDeviceLocal | MemoryType::kHostVisible);
  uint8_t out[4] = {};
  EXPECT_THAT(deferred->ReadData(0, out, 4),
              StatusIs(absl::StatusCode::kFailedPrecondition,
                       absl::StrCat("Attempting to use a transient buffer prior to allocation: ",
                                    deferred->debug_name(), "[0].vD.td(0-63)")));
  // The base validation runs first.
  EXPECT_THAT(deferred->ReadData(62, out, 4), StatusIs(absl::StatusCode::kOutOfRange));

  // 80 bytes less the bind offset of 16 leave exactly the 64 required.
  auto allocation = MakeAllocation(80);
  LX_ASSERT_OK(deferred->BindAllocation(allocation, 16, kWholeBuffer));
  EXPECT_EQ(deferred->allocated_buffer(), allocation.get());
  EXPECT_THAT(deferred->ResolveAllocation(), ::lexora::testing::IsOkAndHolds(allocation.get()));
  const uint8_t bytes[4] = {1, 2, 3, 4};
  // Offsets are relative to the deferred buffer: this write lands on allocation bytes 18-21, and
  // the fill below on 24-27.
  LX_ASSERT_OK(deferred->WriteData(2, bytes, 4));
  LX_ASSERT_OK(deferred->Fill(8, 4, ScalarValue(DataType::kUint8, {}, 9.0f)));
  uint8_t whole[28] = {};
  // Reading the allocation from 16 shows the deferred buffer's first 12 bytes. Bytes 0, 1, 6 and 7
  // were never written, so the expected zeros also rely on zeroed memory from the allocator.
  LX_ASSERT_OK(allocation->ReadData(16, whole, 12));
  EXPECT_THAT(absl::MakeSpan(whole, 12), ElementsAre(0, 0, 1, 2, 3, 4, 0, 0, 9, 9, 9, 9));

  // Subspans of a bound buffer hang from the allocation.
  LX_ASSERT_OK_AND_ASSIGN(auto sub, Buffer::Subspan(deferred, 2, 4));
  EXPECT_EQ(sub->parent_buffer(), allocation);
  // The bind offset 16 plus the subspan's own 2.
  EXPECT_EQ(sub->byte_offset(), 18u);

  deferred->ResetAllocation();
  // Unbound again, the buffer names itself as its allocation and loses the offset of 16, but keeps
  // its length.
  EXPECT_EQ(deferred->allocated_buffer(), deferred.get());
  EXPECT_EQ(deferred->byte_offset(), 0u);
  EXPECT_EQ(deferred->byte_length(), 64u);
  EXPECT_THAT(deferred->ReadData(0, out, 4), StatusIs(absl::StatusCode::kFailedPrecondition));
}

}  // namespace
}  // namespace quorrel::device::inference
