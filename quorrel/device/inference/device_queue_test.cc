/*
 * Exercises queue validation together with the transfers, fences and events of the host-local
 * queue, against a fake driver. The fixture supplies device-visible buffers, a one-variant stub
 * executable, and two queues that differ in their caps. Dispatch on these queues stops after
 * validation, so the predication test goes to the fake driver's own queue to see whether a
 * dispatch runs. Many cases compare the full error text, because several rules share a status code
 * and the message shows which one refused.
 */
#include "quorrel/device/inference/device_queue.h"

#include <cstdint>
#include <memory>

#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/host_local_device_queue.h"
#include "quorrel/device/inference/pipeline_file.h"
#include "quorrel/device/inference/testing/fake_driver.h"
#include "quorrel/device/inference/testing/pipeline_builder.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::IsOkAndHolds;
using ::lexora::testing::StatusIs;
using ::testing::HasSubstr;
using testing::FakeDriver;

// A host-local queue whose dispatches only validate.
class ValidatingQueue : public HostLocalDeviceQueue {
 public:
  using HostLocalDeviceQueue::HostLocalDeviceQueue;
  // Replaces the inherited dispatch so that a test sees the validator's verdict alone and needs no
  // handler on the driver.
  absl::Status Dispatch(const DispatchRequest& request) override {
    return ValidateDispatch(request);
  }
};

class DeviceQueueTest : public ::testing::Test {
 protected:
  // A failed allocation aborts through LX_CHECK_OK, since the fatal gtest assertions cannot be
  // used in a function that returns a value.
  std::shared_ptr<Buffer> DeviceBuffer(uint64_t size,
                                       BufferUsage usage = BufferUsage::kTransfer |
                                                           BufferUsage::kDispatch) {
    auto buffer = driver_.allocator()->Allocate(MemoryType::kDeviceVisible, usage, size);
    LX_CHECK_OK(buffer.status());
    return *buffer;
  }
  std::unique_ptr<DeviceExecutable> LoadStub() {
    // The serialized pipeline goes into a member instead of a local so that its bytes outlast this
    // call. Calling LoadStub again in the same test overwrites them.
    bytes_ = testing::BuildPipeline(
        {"p", {{"exe", testing::TargetSpec{"fake", "", 0}, {testing::VariantSpec{}}}}});
    auto pipeline = WrapPipelineBuffer(testing::AsBytes(bytes_));
    LX_CHECK_OK(pipeline.status());
    auto file = FlatBufferFile<ExecutableDef>::Create(
        (*pipeline)->root()->executables()->Get(0), nullptr);
    LX_CHECK_OK(file.status());
    auto executable = driver_.LoadExecutable(*std::move(file), {});
    LX_CHECK_OK(executable.status());
    return *std::move(executable);
  }

  // Declared ahead of the queues, which are given its address: members are destroyed in reverse
  // order, so the driver outlives them.
  FakeDriver driver_{"fake"};
  ValidatingQueue queue_{&driver_, "q", DeviceQueueCaps::kTransfer | DeviceQueueCaps::kDispatch};
  // Lacks the dispatch bit, for the test of refused caps.
  ValidatingQueue transfer_only_{&driver_, "t", DeviceQueueCaps::kTransfer};
  std::string bytes_;
};

TEST_F(DeviceQueueTest, RangesOfReads) {
  auto buffer = DeviceBuffer(16);
  uint8_t out[32];
  // Offset 16 is the end of the 16-byte buffer, valid for an empty read; offset 17 below is
  // refused although it also reads nothing.
  EXPECT_THAT(queue_.ReadBuffer(buffer.get(), 16, out, 0, 0), IsOk());
  EXPECT_THAT(queue_.ReadBuffer(buffer.get(), 17, out, 0, 0),
              StatusIs(absl::StatusCode::kOutOfRange,
                       "Attempted to access an address off the end of the valid buffer range "
                       "(offset=17, length=0, buffer byte_length=16)"));
  // The last byte asked for is 0 + 17 - 1 = 16, one past the last valid index of 15.
  EXPECT_THAT(queue_.ReadBuffer(buffer.get(), 0, out, 0, 17),
              StatusIs(absl::StatusCode::kOutOfRange,
                       "Attempted to access an address outside of the valid buffer range "
                       "(offset=0, length=17, end(inc)=16, buffer byte_length=16)"));
  // The length is 2^64 - 5, so adding the offset 8 would wrap to 3 and seem to fit. The validator
  // compares the length with the 16 - 8 = 8 bytes left instead.
  EXPECT_THAT(queue_.ReadBuffer(buffer.get(), 8, out, 0, ~uint64_t{0} - 4),
              StatusIs(absl::StatusCode::kOutOfRange));  // no wrap-around
}

TEST_F(DeviceQueueTest, FillsWriteAndCopies) {
  auto buffer = DeviceBuffer(16);
  const ScalarValue word(DataType::kInt32, {}, 5.0f);
  // Bytes 4 to 11 are the second and third words. The zeros expected around them also show that
  // the test counts on fresh device buffers being zeroed.
  LX_ASSERT_OK(queue_.FillBuffer(buffer.get(), 4, 8, word));
  int32_t values[4];
  LX_ASSERT_OK(queue_.ReadBuffer(buffer.get(), 0, values, 0, 16));
  EXPECT_THAT(values, ::testing::ElementsAre(0, 5, 5, 0));
  EXPECT_THAT(queue_.FillBuffer(buffer.get(), 2, 4, word),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Fill offset and/or length do not match the natural alignment of the fill "
                       "value (target_offset=2, length=4, value_length=4)"));
  // A default ScalarValue has no valid type, so its size is taken as 0 and refused before the
  // alignment rule would divide by it.
  EXPECT_THAT(queue_.FillBuffer(buffer.get(), 0, 4, ScalarValue()),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Fill value length is not one of the supported values (value_length=0)"));

  const int32_t data[2] = {7, 8};
  LX_ASSERT_OK(queue_.WriteBuffer(data, 0, buffer.get(), 8, 8));
  auto other = DeviceBuffer(8);
  // Picks up the two words just written at byte 8. Reading 8 bytes back replaces only the first
  // half of `values`, so the comparison is limited to two elements.
  LX_ASSERT_OK(queue_.CopyBuffer(buffer.get(), 8, other.get(), 0, 8));
  LX_ASSERT_OK(queue_.ReadBuffer(other.get(), 0, values, 0, 8));
  EXPECT_THAT(absl::MakeSpan(values, 2), ::testing::ElementsAre(7, 8));
  // Source bytes 0 to 7 and target bytes 4 to 11 share 4 to 7. Both ranges fit in the buffer,
  // which leaves the overlap as the reason for refusal.
  EXPECT_THAT(queue_.CopyBuffer(buffer.get(), 0, buffer.get(), 4, 8),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Source and target ranges overlap within the same buffer"));

  // These buffers come straight from Buffer::Allocate, not the driver's allocator, so that neither
  // side of the copy is device-visible.
  LX_ASSERT_OK_AND_ASSIGN(auto host_a, Buffer::Allocate(MemoryType::kHostLocal, BufferUsage::kAll, 4));
  LX_ASSERT_OK_AND_ASSIGN(auto host_b, Buffer::Allocate(MemoryType::kHostLocal, BufferUsage::kAll, 4));
  EXPECT_THAT(queue_.CopyBuffer(host_a.get(), 0, host_b.get(), 0, 4),
              StatusIs(absl::StatusCode::kPermissionDenied,
                       "At least one buffer must be device-visible for a copy; "
                       "source_buffer=kHostLocal, target_buffer=kHostLocal"));
  LX_EXPECT_OK(queue_.DiscardBuffer(buffer.get()));
  // The discarded buffer is not read again; the check is that the earlier copy in `other` is
  // unaffected.
  LX_ASSERT_OK(queue_.ReadBuffer(other.get(), 0, values, 0, 8));
  EXPECT_THAT(absl::MakeSpan(values, 2), ::testing::ElementsAre(7, 8));
}

TEST_F(DeviceQueueTest, SliceCopiesMatchOneCopyPerSlice) {
  auto source = DeviceBuffer(16);
  const int32_t data[4] = {10, 11, 12, 13};
  LX_ASSERT_OK(queue_.WriteBuffer(data, 0, source.get(), 0, 16));
  // In words these are 3, 0, 2 and 3, so the target should read 13, 10, 12, 13. The offsets are
  // out of order and repeat 12 to show that neither matters.
  const uint64_t offsets[] = {12, 0, 8, 12};
  auto fast = DeviceBuffer(16);
  auto slow = DeviceBuffer(16);
  LX_ASSERT_OK(queue_.CopyBufferSlices(source.get(), offsets, 4, fast.get()));
  // The qualified name switches off virtual dispatch and runs the base loop of single copies,
  // while the plain call above takes the most derived version. Both must give the same result.
  LX_ASSERT_OK(queue_.DeviceQueue::CopyBufferSlices(source.get(), offsets, 4, slow.get()));
  int32_t values[4];
  LX_ASSERT_OK(queue_.ReadBuffer(fast.get(), 0, values, 0, 16));
  EXPECT_THAT(values, ::testing::ElementsAre(13, 10, 12, 13));
  LX_ASSERT_OK(queue_.ReadBuffer(slow.get(), 0, values, 0, 16));
  EXPECT_THAT(values, ::testing::ElementsAre(13, 10, 12, 13));

  // Every refusal of the per-slice copies stays, checked over the whole ranges.
  auto read_only = DeviceBuffer(16);
  read_only->set_allowed_access(MemoryAccess::kRead);
  auto short_target = DeviceBuffer(8);
  // The second slice starts exactly at the end of the source, where zero bytes are left for its
  // four. The base loop has copied the first slice by then, so `fast` is not compared again
  // afterwards.
  const uint64_t past_end[] = {0, 16};
  // Source bytes 2 to 5 would be copied onto bytes 0 to 3 of the same buffer, sharing bytes 2 and
  // 3.
  const uint64_t overlapping[] = {2};
  const struct {
    const char* name;
    absl::Span<const uint64_t> offsets;
    Buffer* target;
    Buffer* source;
    absl::StatusCode code;
  } kCases[] = {
      {"slice past the source's end", past_end, fast.get(), source.get(),
       absl::StatusCode::kOutOfRange},
      {"target too short", offsets, short_target.get(), source.get(),
       absl::StatusCode::kOutOfRange},
      {"target not writable", offsets, read_only.get(), source.get(),
       absl::StatusCode::kPermissionDenied},
      {"copy within one buffer", overlapping, source.get(), source.get(),
       absl::StatusCode::kInvalidArgument},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(queue_.CopyBufferSlices(c.source, c.offsets, 4, c.target), StatusIs(c.code));
    EXPECT_THAT(queue_.DeviceQueue::CopyBufferSlices(c.source, c.offsets, 4, c.target),
                StatusIs(c.code));
  }
  // No offsets means nothing to copy, so even the short target is accepted.
  LX_EXPECT_OK(queue_.CopyBufferSlices(source.get(), {}, 4, short_target.get()));
  // Slices apart within one buffer copy in turn, as single copies do.
  const uint64_t within[] = {12, 8};
  // Word 3 goes to word 0, then word 2 to word 1: 10, 11, 12, 13 becomes 13, 11, 12, 13 and then
  // 13, 12, 12, 13. The sources in bytes 8 to 15 stay clear of the targets in bytes 0 to 7.
  LX_ASSERT_OK(queue_.CopyBufferSlices(source.get(), within, 4, source.get()));
  LX_ASSERT_OK(queue_.ReadBuffer(source.get(), 0, values, 0, 16));
  EXPECT_THAT(values, ::testing::ElementsAre(13, 12, 12, 13));
}

TEST_F(DeviceQueueTest, CapsAccessAndUsage) {
  // Only kMapping is requested, yet the message below lists kTransfer as well, so the driver's
  // allocator is expected to add it.
  auto buffer = DeviceBuffer(8, BufferUsage::kMapping);
  EXPECT_THAT(queue_.ValidateUsage(buffer.get(), BufferUsage::kDispatch),
              StatusIs(absl::StatusCode::kPermissionDenied,
                       "Requested usage was not specified when the buffer was allocated; buffer "
                       "allows kTransfer|kMapping, operation requires kDispatch"));
  LX_ASSERT_OK_AND_ASSIGN(auto host, Buffer::Allocate(MemoryType::kHostLocal, BufferUsage::kAll, 4));
  // The reverse of the case above: the buffer allows everything and it is the queue that refuses,
  // so the queue's own message appears.
  EXPECT_THAT(queue_.ValidateUsage(host.get(), BufferUsage::kDispatch),
              StatusIs(absl::StatusCode::kPermissionDenied,
                       HasSubstr(" is not supported for the buffer on this queue; buffer allows "
                                 "kAll, queue requires kDispatch")));
  buffer->set_allowed_access(MemoryAccess::kRead);
  // The single byte is in range and the memory type fits, so the narrowed access is what stops the
  // write.
  EXPECT_THAT(queue_.WriteBuffer("x", 0, buffer.get(), 0, 1),
              StatusIs(absl::StatusCode::kPermissionDenied,
                       "The buffer does not support the requested access type; buffer allows "
                       "kRead, operation requires kWrite"));

  auto executable = LoadStub();
  DeviceQueue::DispatchRequest request;
  request.executable = executable.get();
  // Caps are checked ahead of the request's contents, so a request with only an executable is
  // enough here.
  EXPECT_THAT(transfer_only_.Dispatch(request),
              StatusIs(absl::StatusCode::kFailedPrecondition,
                       "Operation requires caps kDispatch but queue only supports kTransfer"));
}

TEST_F(DeviceQueueTest, DispatchValidation) {
  auto executable = LoadStub();
  auto input = DeviceBuffer(8);
  auto output = DeviceBuffer(8);
  const BufferBinding inputs[] = {{input.get(), TensorAttr(DataType::kFloat32, Shape{2})}};
  const BufferBinding outputs[] = {{output.get(), TensorAttr(DataType::kFloat32, Shape{2})}};
  // The spans refer to the binding arrays without owning them, so each array must stay alive while
  // the request uses it.
  DeviceQueue::DispatchRequest request{executable.get(), 0, {}, inputs, outputs};
  LX_EXPECT_OK(queue_.Dispatch(request));

  FakeDriver other("other");
  // This queue can dispatch, so the caps rule passes and the driver comparison decides; the
  // request is the one just accepted on `queue_`.
  ValidatingQueue foreign(&other, "f", DeviceQueueCaps::kDispatch);
  EXPECT_THAT(foreign.Dispatch(request),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Using a device executable on a driver different than the one it was "
                       "registered on"));

  LX_ASSERT_OK_AND_ASSIGN(auto host, Buffer::Allocate(MemoryType::kHostLocal, BufferUsage::kAll, 8));
  const BufferBinding host_inputs[] = {{host.get(), TensorAttr(DataType::kFloat32, Shape{2})}};
  request.inputs = host_inputs;
  EXPECT_THAT(queue_.Dispatch(request),
              StatusIs(absl::StatusCode::kPermissionDenied,
                       "Buffer memory type is not compatible with the requested operation; "
                       "buffer has kHostLocal, operation requires kDeviceVisible; input buffer: "
                       "float32 [2] " + host->DebugStringShort()));

  // The subspan is a Buffer object of its own but covers bytes 4 to 7 of the output, so the
  // overlap has to be found in the underlying storage.
  LX_ASSERT_OK_AND_ASSIGN(auto half, Buffer::Subspan(output, 4, 4));
  const BufferBinding overlapping[] = {{half.get(), TensorAttr(DataType::kFloat32, Shape{1})}};
  request.inputs = overlapping;
  EXPECT_THAT(queue_.Dispatch(request),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "Input and output buffer ranges overlap; I/O buffers must not overlap"));
}

TEST_F(DeviceQueueTest, PredicationAndDispatchOnTheFakeDriver) {
  auto executable = LoadStub();
  auto predicate = DeviceBuffer(1);
  // The cast is unchecked and relies on the fake driver's first dispatch queue being host-local.
  HostLocalDeviceQueue* queue = static_cast<HostLocalDeviceQueue*>(driver_.dispatch_queues()[0]);
  // Without a buffer the answer is true. With one, the zero byte of the fresh buffer means false,
  // and 7 below shows that any nonzero byte counts, not just 1.
  EXPECT_THAT(queue->CheckPredicationResult({}), IsOkAndHolds(true));
  const BufferBinding binding{predicate.get(), TensorAttr(DataType::kBool, Shape{})};
  EXPECT_THAT(queue->CheckPredicationResult(binding), IsOkAndHolds(false));
  const uint8_t seven = 7;
  LX_ASSERT_OK(predicate->WriteData(0, &seven, 1));
  EXPECT_THAT(queue->CheckPredicationResult(binding), IsOkAndHolds(true));

  int handled = 0;
  driver_.set_dispatch_handler([&](const DeviceQueue::DispatchRequest& request) {
    ++handled;
    EXPECT_EQ(request.variant_index, 0);
    return absl::OkStatus();
  });
  DeviceQueue::DispatchRequest request{executable.get(), 0, binding, {}, {}};
  LX_ASSERT_OK(queue->Dispatch(request));
  const uint8_t zero = 0;
  LX_ASSERT_OK(predicate->WriteData(0, &zero, 1));
  LX_ASSERT_OK(queue->Dispatch(request));  // predicated off: skipped, successfully
  // Two dispatches succeeded but only the first, with the predicate at 7, reached the handler; the
  // driver's own count agrees.
  EXPECT_EQ(handled, 1);
  EXPECT_EQ(driver_.dispatch_count(), 1);
}

TEST_F(DeviceQueueTest, FencesAndEvents) {
  auto fence = make_ref<Fence>();
  LX_ASSERT_OK(queue_.NotifyFence(fence.get()));
  EXPECT_THAT(queue_.NotifyFence(fence.get()),
              StatusIs(absl::StatusCode::kFailedPrecondition,
                       "Attempting to notify a fence already issued for notification"));
  WaitHandle handle = fence->OnNotify();
  // TryWait answers without blocking, which shows that the fence was already notified when
  // NotifyFence returned.
  EXPECT_THAT(handle.TryWait(), IsOkAndHolds(true));

  auto event = make_ref<Event>("e");
  // The infinite deadline would hang the test if the call really waited; validation refuses the
  // event first. After SignalEvent the same wait succeeds.
  EXPECT_THAT(queue_.WaitEvent(event.get(), absl::InfiniteFuture()),
              StatusIs(absl::StatusCode::kFailedPrecondition,
                       "Attempting to wait on an event that has not been queued for signaling"));
  LX_ASSERT_OK(queue_.SignalEvent(event.get()));
  LX_EXPECT_OK(queue_.WaitEvent(event.get(), absl::InfiniteFuture()));
  LX_EXPECT_OK(queue_.Synchronize("test"));
}

}  // namespace
}  // namespace quorrel::device::inference
