/*
 * Exercises the host memory allocators through the buffers they hand out. The checks go from the
 * text form of the bit sets to the process-wide `Allocator::host_local()` and then to a separately
 * constructed `HostLocalAllocator`, which serves device-visible memory and keeps freed transient
 * blocks for reuse. Buffers are filled by the allocator and then read back with `ReadData` or a
 * mapping, so a test also passes through the access, usage and range checks in `Buffer`. Pool
 * tests depend on scope: a block comes back only when the last mapping and the last `shared_ptr`
 * to its buffer are gone.
 */
#include "quorrel/device/inference/allocator.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/buffer.h"
#include "quorrel/device/inference/host_local_allocator.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Casting raw bits allows sets with no enumerator of their own, such as 66, and keeps the tables
// below short.
constexpr MemoryType M(uint32_t bits) { return static_cast<MemoryType>(bits); }
constexpr BufferUsage U(uint32_t bits) { return static_cast<BufferUsage>(bits); }

// Composite names are matched before their parts, and bits left over are printed in hex. 50 is 48
// + 2, giving kDeviceLocal and kHostVisible, while 32 is only part of kDeviceLocal and so prints
// as 20h. 15 is kAll (14) plus kConstant (1).
TEST(MemoryBitsTest, Texts) {
  EXPECT_EQ(MemoryTypeString(M(7)), "kHostLocal|kTransient");
  EXPECT_EQ(MemoryTypeString(M(50)), "kDeviceLocal|kHostVisible");
  EXPECT_EQ(MemoryTypeString(M(32)), "20h");
  EXPECT_EQ(MemoryTypeString(M(0)), "");
  EXPECT_EQ(MemoryTypeString(M(66)), "kHostVisible|40h");
  EXPECT_EQ(MemoryAccessString(static_cast<MemoryAccess>(3)), "kRead|kWrite");
  EXPECT_EQ(MemoryAccessString(MemoryAccess::kDiscardWrite), "kDiscardWrite");
  EXPECT_EQ(MemoryAccessString(MemoryAccess::kAll), "kAll");
  EXPECT_EQ(BufferUsageString(U(15)), "kAll|kConstant");
  EXPECT_EQ(BufferUsageString(U(16)), "10h");
  EXPECT_EQ(BufferUsageString(U(10)), "kTransfer|kDispatch");
}

TEST(HeapAllocatorTest, AllocatesZeroedHostLocalMemoryOnly) {
  Allocator* heap = Allocator::host_local();
  // The process-wide allocator is one object, so pointers to it can be compared.
  EXPECT_EQ(heap, Allocator::host_local());
  EXPECT_TRUE(heap->CanAllocate(MemoryType::kHostLocal | MemoryType::kTransient |
                                    MemoryType::kHostCached,
                                BufferUsage::kAll, 1));
  // Host-visible memory alone is not enough; the full kHostLocal set must be requested, and the
  // next check shows that adding a device-visible bit rules it out again.
  EXPECT_FALSE(heap->CanAllocate(MemoryType::kHostVisible, BufferUsage::kAll, 1));
  EXPECT_FALSE(heap->CanAllocate(MemoryType::kHostLocal | MemoryType::kDeviceVisible,
                                 BufferUsage::kAll, 1));

  LX_ASSERT_OK_AND_ASSIGN(auto buffer,
                          heap->Allocate(MemoryType::kHostLocal, BufferUsage::kAll, 8));
  // Filled with 0xff first, so the zeros found afterwards must come from the buffer.
  std::vector<uint8_t> bytes(8, 0xff);
  LX_ASSERT_OK(buffer->ReadData(0, bytes.data(), bytes.size()));
  EXPECT_THAT(bytes, ElementsAre(0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(buffer->allowed_access(), MemoryAccess::kAll);

  // A zero-byte allocation succeeds and yields a real buffer, not an error or a null pointer.
  LX_ASSERT_OK_AND_ASSIGN(auto empty,
                          heap->Allocate(MemoryType::kHostLocal, BufferUsage::kAll, 0));
  EXPECT_EQ(empty->byte_length(), 0u);

  const uint8_t data[] = {1, 2, 3};
  // The short form takes no memory type: it asks for kDeviceLocal|kHostVisible and adds kTransfer
  // to the usage, as the message shows. This allocator refuses device-local memory, so the call
  // fails before there is a buffer.
  EXPECT_THAT(heap->AllocateCopy(BufferUsage::kMapping, data, sizeof(data)),
              StatusIs(absl::StatusCode::kFailedPrecondition,
                       "Allocation not supported; memory_type=kDeviceLocal|kHostVisible, "
                       "buffer_usage=kTransfer|kMapping, allocation_size=3"));
}

// The requested access is kRead, yet the buffer must hold the data, so the restriction can apply
// only once the bytes are in.
TEST(HeapAllocatorTest, AllocateCopyNarrowsTheAccessAfterCopying) {
  const uint8_t data[] = {1, 2, 3, 4};
  LX_ASSERT_OK_AND_ASSIGN(auto buffer,
                          Allocator::host_local()->AllocateCopy(
                              MemoryType::kHostLocal, BufferUsage::kMapping, MemoryAccess::kRead,
                              data, sizeof(data)));
  // kTransfer was not requested but is added; without it the `ReadData` below would be refused by
  // the usage check.
  EXPECT_EQ(buffer->usage(), BufferUsage::kMapping | BufferUsage::kTransfer);
  uint8_t out[4] = {};
  LX_ASSERT_OK(buffer->ReadData(0, out, 4));
  EXPECT_THAT(out, ElementsAre(1, 2, 3, 4));
  EXPECT_THAT(buffer->WriteData(0, data, 1),
              StatusIs(absl::StatusCode::kPermissionDenied, HasSubstr("buffer allows kRead")));

  // The buffer-copying form copies the whole source.
  LX_ASSERT_OK_AND_ASSIGN(auto copy, Allocator::host_local()->AllocateCopy(
                                         MemoryType::kHostLocal, BufferUsage::kMapping,
                                         MemoryAccess::kAll, buffer.get()));
  // A source that allows only kRead is enough to copy from, and the copy gets the access requested
  // for it, not that of the source.
  LX_ASSERT_OK(copy->ReadData(0, out, 4));
  EXPECT_THAT(out, ElementsAre(1, 2, 3, 4));
}

TEST(HeapAllocatorTest, AllocateConstantReturnsUsableConstantsAndRefusesCopies) {
  Allocator* heap = Allocator::host_local();
  const uint8_t data[] = {9, 8};
  LX_ASSERT_OK_AND_ASSIGN(
      auto constant,
      heap->AllocateCopy(MemoryType::kHostLocal, BufferUsage::kConstant | BufferUsage::kMapping,
                         MemoryAccess::kRead, data, sizeof(data)));
  // A buffer that already has kConstant usage and suits the allocator is handed back as the same
  // object, so no bytes are copied. It was made without kDispatch, which this allocator does not
  // ask for.
  LX_ASSERT_OK_AND_ASSIGN(auto same, heap->AllocateConstant(BufferUsage::kDispatch, constant));
  EXPECT_EQ(same, constant);

  LX_ASSERT_OK_AND_ASSIGN(auto plain, heap->AllocateCopy(MemoryType::kHostLocal,
                                                         BufferUsage::kMapping,
                                                         MemoryAccess::kAll, data, sizeof(data)));
  // Without kConstant the buffer cannot be shared as it is, and the copy needed instead would go
  // to device-local memory, which the heap allocator refuses.
  EXPECT_THAT(heap->AllocateConstant(BufferUsage::kDispatch, plain),
              StatusIs(absl::StatusCode::kFailedPrecondition,
                       HasSubstr("memory_type=kDeviceLocal|kHostVisible")));
}

TEST(HeapAllocatorTest, WrapsWithoutOwning) {
  uint8_t storage[4] = {5, 6, 7, 8};
  {
    // The inner scope ends the life of both wrappers before `storage` is compared, so the
    // comparison also covers their destruction.
    LX_ASSERT_OK_AND_ASSIGN(auto wrapped,
                            Allocator::host_local()->Wrap(MemoryType::kHostLocal,
                                                          BufferUsage::kAll, storage, 4));
    // `Wrap` takes a const pointer, so the buffer is limited to kRead although the usage is kAll;
    // writing needs `WrapMutable`.
    EXPECT_EQ(wrapped->allowed_access(), MemoryAccess::kRead);
    uint8_t out[2];
    LX_ASSERT_OK(wrapped->ReadData(2, out, 2));
    EXPECT_THAT(out, ElementsAre(7, 8));
    EXPECT_THAT(wrapped->WriteData(0, out, 1), StatusIs(absl::StatusCode::kPermissionDenied));

    // No bit is checked: even device-local memory wraps.
    LX_ASSERT_OK_AND_ASSIGN(auto mutable_wrap, Buffer::WrapMutable(MemoryType::kDeviceLocal,
                                                                   MemoryAccess::kAll,
                                                                   BufferUsage::kAll, storage, 4));
    // Only the description is looked at here. Reading through this buffer would fail, because
    // kDeviceLocal does not include the kHostVisible bit that `ReadData` requires.
    EXPECT_EQ(mutable_wrap->byte_length(), 4u);
  }
  EXPECT_THAT(storage, ElementsAre(5, 6, 7, 8));  // still ours, untouched
}

TEST(HostLocalAllocatorTest, AllocateMakesBuffersHostVisibleAndMappable) {
  HostLocalAllocator allocator;
  LX_ASSERT_OK_AND_ASSIGN(auto buffer,
                          allocator.Allocate(MemoryType::kDeviceVisible, BufferUsage::kDispatch, 8));
  // The caller named neither kHostVisible nor kTransfer and kMapping; the allocator adds them,
  // which is what lets the `ReadData` below succeed.
  EXPECT_EQ(buffer->memory_type(), MemoryType::kHostVisible | MemoryType::kDeviceVisible);
  EXPECT_EQ(buffer->usage(),
            BufferUsage::kTransfer | BufferUsage::kMapping | BufferUsage::kDispatch);
  EXPECT_EQ(buffer->allowed_access(), MemoryAccess::kAll);
  EXPECT_EQ(buffer->allocation_size(), 8u);
  EXPECT_EQ(buffer->allocator(), &allocator);
  uint8_t out[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  LX_ASSERT_OK(buffer->ReadData(0, out, 8));
  EXPECT_THAT(out, ElementsAre(0, 0, 0, 0, 0, 0, 0, 0));

  // kHostLocal lacks the device-visible bit that this allocator needs.
  EXPECT_THAT(allocator.Allocate(MemoryType::kHostLocal, BufferUsage::kAll, 8),
              StatusIs(absl::StatusCode::kFailedPrecondition,
                       "Allocation not supported; memory_type=kHostLocal, buffer_usage=kAll, "
                       "allocation_size=8"));
  uint8_t storage[1];
  EXPECT_THAT(allocator.WrapMutable(MemoryType::kDeviceVisible, MemoryAccess::kAll,
                                    BufferUsage::kAll, storage, 1),
              StatusIs(absl::StatusCode::kUnimplemented,
                       "Allocator does not support wrapping host memory"));
}

// A memory type of 16 is device-visible and 2 is host-visible; usages are 2 for transfer, 4 for
// mapping and 8 for dispatch. The last row passes with a buffer usage of 0, so of these intended
// usages only dispatch is compared with what the buffer allows.
TEST(HostLocalAllocatorTest, CanUseBufferLike) {
  HostLocalAllocator allocator;
  const struct {
    uint32_t memory_type;
    uint32_t buffer_usage;
    uint32_t intended_usage;
    bool usable;
  } kCases[] = {
      {6, 14, 0, false},    // not device-visible
      {16, 14, 4, false},   // mapping wanted but not host-visible
      {16, 14, 2, true},
      {18, 6, 8, false},    // dispatch wanted but not allowed
      {18, 8, 8, true},
      {18, 0, 6, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.memory_type << " " << c.buffer_usage << " "
                                    << c.intended_usage);
    EXPECT_EQ(allocator.CanUseBufferLike(Allocator::host_local(), M(c.memory_type),
                                         U(c.buffer_usage), U(c.intended_usage)),
              c.usable);
  }
  // The process-wide allocator only asks for host-visible, mappable memory.
  EXPECT_TRUE(Allocator::host_local()->CanUseBufferLike(&allocator, M(2), U(4), U(8)));
  // With usage 8 the buffer is not mappable and is refused. In the check before it, a buffer with
  // usage 4 passes although dispatch (8) is intended, so the intended usage does not matter here.
  EXPECT_FALSE(Allocator::host_local()->CanUseBufferLike(&allocator, M(2), U(8), U(4)));
}

TEST(HostLocalAllocatorTest, FreedTransientBlocksAreReusedZeroed) {
  constexpr MemoryType kTransient = MemoryType::kTransient | MemoryType::kDeviceVisible;
  auto allocator = std::make_unique<HostLocalAllocator>();
  const uint8_t* first_data = nullptr;
  {
    // Locals are destroyed in reverse order: `mapped` unmaps and drops its reference first, then
    // `buffer` drops the last one and the block goes to the pool. `first_data` is later compared
    // only as an address, never read through.
    LX_ASSERT_OK_AND_ASSIGN(auto buffer, allocator->Allocate(kTransient, BufferUsage::kAll, 64));
    const std::vector<uint8_t> bytes(64, 0xab);
    LX_ASSERT_OK(buffer->WriteData(0, bytes.data(), bytes.size()));
    LX_ASSERT_OK_AND_ASSIGN(auto mapped, buffer->MapMemory<uint8_t>(MemoryAccess::kRead, 0, 64));
    first_data = mapped.data();
  }
  EXPECT_EQ(allocator->pooled_block_count(), 1u);
  // Another size and memory that is not transient leave the kept block alone.
  LX_ASSERT_OK_AND_ASSIGN(auto other_size, allocator->Allocate(kTransient, BufferUsage::kAll, 32));
  // Same size as the kept block but without kTransient, so it must get fresh memory.
  LX_ASSERT_OK_AND_ASSIGN(auto lasting,
                          allocator->Allocate(MemoryType::kDeviceVisible, BufferUsage::kAll, 64));
  EXPECT_EQ(allocator->pooled_block_count(), 1u);
  {
    LX_ASSERT_OK_AND_ASSIGN(auto again, allocator->Allocate(kTransient, BufferUsage::kAll, 64));
    // The block leaves the pool while in use, so two live buffers cannot share it.
    EXPECT_EQ(allocator->pooled_block_count(), 0u);
    LX_ASSERT_OK_AND_ASSIGN(auto mapped, again->MapMemory<uint8_t>(MemoryAccess::kRead, 0, 64));
    EXPECT_EQ(mapped.data(), first_data);
    // Nothing of the earlier buffer's data shows through.
    EXPECT_EQ(std::vector<uint8_t>(mapped.data(), mapped.data() + 64),
              std::vector<uint8_t>(64, 0));
  }
  // The count is 1 because `again` gave its block back at the end of the scope; freeing `lasting`,
  // which is not transient, adds nothing.
  lasting.reset();
  EXPECT_EQ(allocator->pooled_block_count(), 1u);

  // The pool keeps a bounded number of blocks.
  std::vector<std::shared_ptr<Buffer>> many;
  // The buffers are held in `many` so that they are alive together. If each were freed at once,
  // the next allocation would take its block back out and the pool would never fill up.
  for (size_t i = 0; i < HostLocalAllocator::kMaxPooledBlocks + 3; ++i) {
    LX_ASSERT_OK_AND_ASSIGN(auto buffer, allocator->Allocate(kTransient, BufferUsage::kAll, 16));
    many.push_back(std::move(buffer));
  }
  many.clear();
  EXPECT_EQ(allocator->pooled_block_count(), HostLocalAllocator::kMaxPooledBlocks);

  // A buffer may outlive its allocator; its block then goes back to the heap with it.
  allocator.reset();
  // A transient buffer, so its release would normally lead to the pool, which by now is gone with
  // the allocator.
  other_size.reset();
}

}  // namespace
}  // namespace quorrel::device::inference
