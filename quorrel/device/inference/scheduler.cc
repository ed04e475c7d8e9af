/*
 * Collects submitted encoders into one pending command buffer and evaluates it on whichever thread
 * flushes it. The pending buffer and its fence form a pair: submissions add to the buffer and take
 * handles on the fence, and a flush moves both out under the mutex. Two callbacks tie the fence
 * back to the scheduler, one flushing before a wait and one retiring the fence after it has
 * signalled. Evaluation, waiting and those callbacks take place with the mutex released, since
 * flushing and retiring lock it themselves.
 */
#include "quorrel/device/inference/scheduler.h"

#include <algorithm>
#include <utility>

#include "base/logging.h"
#include "base/status.h"
#include "quorrel/device/inference/device_driver_registry.h"

namespace quorrel::device::inference {

Scheduler::Scheduler() : Scheduler(std::make_shared<DeviceManager>()) {}

Scheduler::Scheduler(std::shared_ptr<DeviceManager> device_manager)
    : device_manager_(std::move(device_manager)) {}

Scheduler::~Scheduler() {
  // Pending work is dropped first: idling waits on flushed fences, and such a wait would
  // otherwise flush (and run) it.
  std::unique_ptr<CommandBuffer> pending;
  // Declared outside the locked block so that the buffer and fence are destroyed with the mutex
  // released.
  ref_ptr<Fence> pending_fence;
  {
    absl::MutexLock lock(&mutex_);
    pending_fence = std::move(pending_fence_);
    pending = std::move(pending_command_buffer_);
  }
  pending.reset();
  pending_fence.reset();
  const absl::Status status = WaitIdle(absl::InfiniteFuture());
  LX_CHECK(status.ok()) << "WaitIdle() is OK: "
                        << "Scheduler failed to shut down with in-flight submissions";
  device_manager_.reset();
}

// Stops at the first driver that cannot be created or registered; the manager and the drivers it
// already holds then go away with the local pointer.
absl::StatusOr<std::shared_ptr<Scheduler>> Scheduler::CreateForDeviceTypes(
    absl::Span<const std::string> device_types) {
  auto manager = std::make_shared<DeviceManager>();
  for (const std::string& type : device_types) {
    LX_ASSIGN_OR_RETURN(std::unique_ptr<DeviceDriver> driver,
                        DeviceDriverRegistry::Get()->Create(type));
    LX_RETURN_IF_ERROR(manager->RegisterDevice(std::move(driver)));
  }
  return std::make_shared<Scheduler>(std::move(manager));
}

absl::StatusOr<std::shared_ptr<Scheduler>> Scheduler::CreateForTargets(
    absl::Span<const Target> targets) {
  std::vector<std::string> types;
  types.reserve(targets.size());
  // Repeated types are kept, so two targets of one type request that driver twice.
  for (const Target& target : targets) types.push_back(target.device_type);
  return CreateForDeviceTypes(types);
}

int Scheduler::in_flight_count() const {
  absl::MutexLock lock(&mutex_);
  return in_flight_count_;
}

absl::StatusOr<WaitHandle> Scheduler::Submit(ScheduleMode mode,
                                             std::unique_ptr<CommandEncoder> encoder) {
  // Returns before the lock is taken, so an empty submission creates neither a buffer nor a fence.
  if (encoder == nullptr || encoder->block() == nullptr ||
      encoder->block()->commands().empty()) {
    return WaitHandle::AlwaysSignaling();
  }
  ref_ptr<Fence> fence;
  {
    absl::MutexLock lock(&mutex_);
    if (pending_command_buffer_ == nullptr) {
      pending_command_buffer_ =
          std::make_unique<CommandBuffer>(device_manager_->placement_resolver());
    }
    LX_RETURN_IF_ERROR(pending_command_buffer_->Merge(std::move(encoder)));
    LX_RETURN_IF_ERROR(EnsureFenceReady());
    // The extra reference keeps the fence alive if another thread flushes as soon as the lock is
    // released.
    fence = pending_fence_;
  }
  WaitHandle handle = fence->OnNotify();
  if (mode == kImmediate) {
    // This evaluates the whole pending buffer, including earlier deferred submissions, and an
    // error replaces the handle. If another thread has just flushed, there may be nothing left to
    // do.
    LX_RETURN_IF_ERROR(Flush());
  }
  return handle;
}

absl::Status Scheduler::Execute(std::unique_ptr<CommandEncoder> encoder) {
  LX_ASSIGN_OR_RETURN(WaitHandle handle, Submit(kImmediate, std::move(encoder)));
  WaitHandle* one[] = {&handle};
  return WaitHandle::WaitAll(one, absl::InfiniteFuture());
}

absl::Status Scheduler::EnsureFenceReady() {
  // One fence serves a whole batch; a new one is made after a flush has taken the old.
  if (pending_fence_ != nullptr) return absl::OkStatus();
  ref_ptr<Fence> fence = make_ref<Fence>("");
  // Fence callbacks run outside the fence's lock, on the waiting thread.
  LX_RETURN_IF_ERROR(fence->AddPreWaitCallback([this](const absl::Status&) {
    // Makes the mutex's debug deadlock detector drop the lock orders it has recorded for this
    // mutex.
    mutex_.ForgetDeadlockInfo();
    return Flush();
  }));
  // The callback belongs to the fence, so capturing a counted reference would make the fence keep
  // itself alive.
  Fence* raw = fence.get();
  LX_RETURN_IF_ERROR(fence->AddPostNotifyCallback([this, raw](const absl::Status& status) {
    mutex_.ForgetDeadlockInfo();
    OnFenceSignalled(raw);
    return status;
  }));
  // Published after both callbacks are attached, so no submission can get a handle on a
  // half-prepared fence.
  pending_fence_ = std::move(fence);
  return absl::OkStatus();
}

void Scheduler::OnFenceSignalled(Fence* fence) {
  // The reference dropped here is never the last: the resolving waiter holds one.
  absl::MutexLock lock(&mutex_);
  // Balances the increment in Flush. Count and list change under one lock, and releasing it lets a
  // thread blocked in WaitIdle test the count again.
  --in_flight_count_;
  auto it = std::find_if(in_flight_fences_.begin(), in_flight_fences_.end(),
                         [fence](const ref_ptr<Fence>& kept) { return kept.get() == fence; });
  if (it != in_flight_fences_.end()) in_flight_fences_.erase(it);
}

absl::Status Scheduler::Flush() {
  std::unique_ptr<CommandBuffer> command_buffer;
  ref_ptr<Fence> fence;
  {
    absl::MutexLock lock(&mutex_);
    // The normal outcome when a waiter's callback arrives after the batch was flushed.
    if (pending_command_buffer_ == nullptr) return absl::OkStatus();
    command_buffer = std::move(pending_command_buffer_);
    fence = std::move(pending_fence_);
    // Counted before evaluation starts, so a concurrent WaitIdle already sees this batch.
    ++in_flight_count_;
    in_flight_fences_.push_back(fence);
  }
  const absl::Status status = command_buffer->Evaluate(fence.get());
  if (!status.ok()) {
    // Failing the shared fence passes the error to every handle of the batch. The wait below then
    // resolves the fence here, which runs the retiring callback without relying on a caller to
    // wait.
    const absl::Status fail_status = fence->Fail(status);
    LX_CHECK(fail_status.ok()) << "pending_fence->Fail(status) is OK";
    WaitHandle handle = fence->OnNotify();
    handle.TryWait().IgnoreError();
  }
  fence.reset();
  command_buffer.reset();
  return status;
}

absl::Status Scheduler::WaitIdle(absl::Time deadline) {
  // Waiting on the kept fences lets each run its post-notify callback even when nobody
  // else ever waits on its handles. A wait may flush newer work (the pre-wait callback),
  // whose fence joins the list: go on until the list is empty or the deadline passes.
  while (true) {
    std::vector<ref_ptr<Fence>> fences;
    {
      absl::MutexLock lock(&mutex_);
      // Works on a copy because the waits below erase from the member list through the callback.
      fences = in_flight_fences_;
    }
    if (fences.empty()) break;
    bool progressed = false;
    for (const ref_ptr<Fence>& fence : fences) {
      WaitHandle handle = fence->OnNotify();
      WaitHandle* one[] = {&handle};
      // A failed submission's error belongs to its own waiters; idling only needs the
      // fence resolved.
      const absl::Status status = WaitHandle::WaitAll(one, deadline);
      progressed |= !absl::IsDeadlineExceeded(status);
    }
    // Every wait ran out of time, so another round would gain nothing; the check below reports it.
    if (!progressed) break;
  }
  absl::MutexLock lock(&mutex_);
  auto idle = [this]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) { return in_flight_count_ == 0; };
  if (!mutex_.AwaitWithDeadline(absl::Condition(&idle), deadline)) {
    return absl::DeadlineExceededError("Deadline expired waiting for idle");
  }
  return absl::OkStatus();
}

}  // namespace quorrel::device::inference
