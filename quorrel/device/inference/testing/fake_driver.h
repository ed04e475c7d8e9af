// A device driver for tests: a named driver over host memory whose queues record every
// fill, copy, read, write and dispatch in an operation log. Dispatches go to the test's
// handler or, when the executable's binary data names one, to a tiny built-in function
// ("add1", "accumulate"; see pipeline_builder.h). The allocator's answer to
// CanUseBufferLike can be set, to model devices that refuse foreign buffers.
//
//   auto driver = std::make_unique<FakeDriver>("fake");
//   driver->set_dispatch_handler([](const DeviceQueue::DispatchRequest& r) { ... });
//   RegisterFakeDriver(DeviceDriverRegistry::Get(), "fake");
//   FakeDriver split("fake", {.dispatch_queue_count = 1, .separate_transfer_queue = true});
#ifndef QUORREL_DEVICE_INFERENCE_TESTING_FAKE_DRIVER_H_
#define QUORREL_DEVICE_INFERENCE_TESTING_FAKE_DRIVER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "quorrel/device/inference/device_driver.h"
#include "quorrel/device/inference/device_driver_registry.h"
#include "quorrel/device/inference/host_local_allocator.h"
#include "quorrel/device/inference/host_local_device_queue.h"

namespace quorrel::device::inference::testing {

class FakeDriver;

// Heap buffers like the host-local allocator's, made in this allocator's name so that
// CanUseBuffer asks it. Without a rule set, CanUseBufferLike answers as the host-local
// allocator does.
class FakeAllocator final : public Allocator {
 public:
  using CanUseBufferLikeRule =
      std::function<bool(Allocator* source_allocator, MemoryType memory_type,
                         BufferUsage buffer_usage, BufferUsage intended_usage)>;

  using Allocator::AllocateCopy;

  // An empty rule restores the host-local answer.
  void set_can_use_buffer_like(CanUseBufferLikeRule rule);
  // Accepts only buffers made by this allocator (and answers as host-local for them).
  void RefuseForeignBuffers();

  bool CanUseBufferLike(Allocator* source_allocator, MemoryType memory_type,
                        BufferUsage buffer_usage, BufferUsage intended_usage) const override;
  bool CanAllocate(MemoryType memory_type, BufferUsage buffer_usage,
                   size_t allocation_size) const override;
  absl::Status MakeCompatible(MemoryType* memory_type, BufferUsage* buffer_usage) const override;
  absl::StatusOr<std::shared_ptr<Buffer>> Allocate(MemoryType memory_type,
                                                   BufferUsage buffer_usage,
                                                   size_t allocation_size) override;

 private:
  HostLocalAllocator host_;
  mutable absl::Mutex mutex_;
  CanUseBufferLikeRule rule_ ABSL_GUARDED_BY(mutex_);
};

// One queue operation that passed validation and was carried out. Offsets are relative
// to the buffers named, as the caller gave them.
struct FakeOperation {
  enum class Kind { kFill, kCopy, kRead, kWrite, kDispatch };

  FakeOperation(Kind kind, std::string queue) : kind(kind), queue(std::move(queue)) {}

  // "copy fake0 host_buffer_3[24]@0 -> host_buffer_4[48]@24 +24"; buffers by short text.
  std::string DebugString() const;

  Kind kind;
  std::string queue;
  std::string source;  // short text of the source buffer (copy, read); empty otherwise
  uint64_t source_offset = 0;
  std::string target;  // short text of the target buffer (fill, copy, write)
  uint64_t target_offset = 0;
  uint64_t length = 0;
  int variant_index = -1;  // dispatches only
};

struct FakeDriverOptions {
  int dispatch_queue_count = 2;
  // A transfer-only queue named name + "t" instead of the first dispatch queue.
  bool separate_transfer_queue = false;
};

// An executable that does nothing itself; it remembers the placements it was loaded for.
class FakeExecutable : public DeviceExecutable {
 public:
  FakeExecutable(FakeDriver* driver, std::unique_ptr<FlatBufferFile<ExecutableDef>> file,
                 std::vector<DevicePlacement> placements);
  const std::vector<DevicePlacement>& placements() const { return placements_; }

 private:
  std::vector<DevicePlacement> placements_;
};

// Validates each dispatch, honours its predicate, then hands it to the driver's handler.
class FakeQueue : public HostLocalDeviceQueue {
 public:
  FakeQueue(FakeDriver* driver, std::string name, DeviceQueueCaps caps);
  absl::Status FillBuffer(Buffer* target, uint64_t offset, uint64_t length,
                          ScalarValue value) override;
  absl::Status ReadBuffer(Buffer* source, uint64_t source_offset, void* target,
                          uint64_t target_offset, uint64_t length) override;
  absl::Status WriteBuffer(const void* source, uint64_t source_offset, Buffer* target,
                           uint64_t target_offset, uint64_t length) override;
  absl::Status CopyBuffer(Buffer* source, uint64_t source_offset, Buffer* target,
                          uint64_t target_offset, uint64_t length) override;
  // One recorded CopyBuffer per slice.
  absl::Status CopyBufferSlices(Buffer* source, absl::Span<const uint64_t> source_offsets,
                                uint64_t slice_length, Buffer* target) override {
    return DeviceQueue::CopyBufferSlices(source, source_offsets, slice_length, target);
  }
  absl::Status Dispatch(const DispatchRequest& request) override;

 private:
  FakeDriver* fake_driver_;
};

class FakeDriver : public DeviceDriver {
 public:
  using DispatchHandler = std::function<absl::Status(const DeviceQueue::DispatchRequest&)>;

  // Queues are named name + "0", name + "1", ...; the first is also the transfer queue.
  explicit FakeDriver(std::string name = "fake", int dispatch_queue_count = 2);
  FakeDriver(std::string name, FakeDriverOptions options);

  Allocator* allocator() const override { return allocator_.get(); }
  FakeAllocator* fake_allocator() const { return allocator_.get(); }
  std::vector<DeviceQueue*> dispatch_queues() const override;
  DeviceQueue* transfer_queue() const override;
  absl::StatusOr<std::unique_ptr<DeviceExecutable>> LoadExecutable(
      std::unique_ptr<FlatBufferFile<ExecutableDef>> file,
      absl::Span<const DevicePlacement> placements) override;

  // Runs for every dispatch that passed validation and its predicate; default: the
  // built-in function the variant's binary data names, else success.
  void set_dispatch_handler(DispatchHandler handler);
  // Makes the next loads fail with `status` (OK to load again).
  void set_load_status(absl::Status status);
  int dispatch_count() const;
  int load_count() const;

  // Every operation of every queue of this driver, in the order carried out.
  std::vector<FakeOperation> operations() const;
  void ClearOperations();

  // Called by the queues.
  absl::Status HandleDispatch(FakeQueue* queue, const DeviceQueue::DispatchRequest& request);
  void LogOperation(FakeOperation operation);

 private:
  std::unique_ptr<FakeAllocator> allocator_;
  std::vector<std::unique_ptr<FakeQueue>> queues_;
  std::unique_ptr<FakeQueue> transfer_queue_;  // only with separate_transfer_queue
  mutable absl::Mutex mutex_;
  DispatchHandler handler_ ABSL_GUARDED_BY(mutex_);
  absl::Status load_status_ ABSL_GUARDED_BY(mutex_);
  int dispatch_count_ ABSL_GUARDED_BY(mutex_) = 0;
  int load_count_ ABSL_GUARDED_BY(mutex_) = 0;
  std::vector<FakeOperation> operations_ ABSL_GUARDED_BY(mutex_);
};

inline constexpr char kTfliteDriverName[] = "tflite";

// Registers a factory of FakeDriver(name, options) with `registry`.
absl::Status RegisterFakeDriver(DeviceDriverRegistry* registry, const std::string& name,
                                FakeDriverOptions options = {});
// The same under the name the sessions ask for by default, "tflite".
absl::Status RegisterFakeDriver(DeviceDriverRegistry* registry, FakeDriverOptions options = {});

}  // namespace quorrel::device::inference::testing

#endif  // QUORREL_DEVICE_INFERENCE_TESTING_FAKE_DRIVER_H_
