/*
 * Tracks the completion of a submission and releases what it kept alive once a waiter sees that
 * completion. Notify and Fail bind a descriptor and status through BindNotifyFd; nothing is
 * released at that point. A wait goes through AcquireFdForWait, which runs the pre-wait callbacks
 * and blocks until the fence is bound, and then TryResolveWakeOnFd, whose first call releases the
 * resource sets and runs the post-notify callbacks. Callbacks are invoked with the mutex free, so
 * they may call the fence again.
 */
#include "quorrel/device/inference/fence.h"

#include "base/logging.h"
#include "quorrel/device/inference/event.h"

namespace quorrel::device::inference {

// Allocations are reset explicitly because another owner may keep a DeferredBuffer alive after
// this set is gone. The pop_back loops drop references last to first, an order that clear() on a
// vector does not promise.
ResourceSet::~ResourceSet() {
  for (const auto& deferred_buffer : deferred_buffers_) deferred_buffer->ResetAllocation();
  while (!deferred_buffers_.empty()) deferred_buffers_.pop_back();
  while (!resources_.empty()) resources_.pop_back();
  waitables_.clear();
}

void ResourceSet::Add(std::shared_ptr<Resource> resource) {
  resources_.push_back(std::move(resource));
}

void ResourceSet::Add(std::shared_ptr<DeferredBuffer> deferred_buffer) {
  deferred_buffers_.push_back(std::move(deferred_buffer));
}

void ResourceSet::Add(absl::Span<const std::shared_ptr<DeferredBuffer>> deferred_buffers) {
  deferred_buffers_.reserve(deferred_buffers_.size() + deferred_buffers.size());
  for (const auto& deferred_buffer : deferred_buffers) deferred_buffers_.push_back(deferred_buffer);
}

void ResourceSet::Add(ref_ptr<WaitableObject> waitable) {
  waitables_.push_back(std::move(waitable));
}

Fence::Fence(std::string debug_name) : debug_name_(std::move(debug_name)) {}

// A bound fence that nobody resolved may still have post-notify callbacks that never ran, so
// freeing it stops the process. A fence that was never bound passes.
Fence::~Fence() {
  absl::MutexLock lock(&mutex_);
  LX_CHECK(fd_ == kUnboundFd || has_notified_)
      << "Fence freed without waiting; all fences must be waited upon after notification";
}

// Sets are handed over for release only at the first resolution, so one attached later stays until
// the fence is destroyed.
absl::Status Fence::AttachResourceSet(std::unique_ptr<ResourceSet> set) {
  absl::MutexLock lock(&mutex_);
  resource_sets_.push_back(std::move(set));
  return absl::OkStatus();
}

absl::Status Fence::AddPreWaitCallback(Callback callback) {
  absl::MutexLock lock(&mutex_);
  if (!has_notified_) pre_wait_callbacks_.push_back(std::move(callback));
  return absl::OkStatus();
}

// The choice is made under the same mutex as resolution: the callback is either queued in time to
// be taken, or sees has_notified_ and runs here. It cannot fall between the two.
absl::Status Fence::AddPostNotifyCallback(Callback callback) {
  absl::Status final_status;
  {
    absl::MutexLock lock(&mutex_);
    if (!has_notified_) {
      post_notify_callbacks_.push_back(std::move(callback));
      return absl::OkStatus();
    }
    final_status = status_;
  }
  return callback(final_status);
}

WaitHandle Fence::OnNotify() { return WaitHandle(add_ref<WaitableObject>(this)); }

bool Fence::is_bound() const {
  absl::MutexLock lock(&mutex_);
  return fd_ != kUnboundFd;
}

absl::Status Fence::status() const {
  absl::MutexLock lock(&mutex_);
  return status_;
}

absl::Status Fence::BindNotifyFd(FdType type, int fd, absl::Status status) {
  absl::MutexLock lock(&mutex_);
  if (has_notified_ || fd_ != kUnboundFd) {
    return absl::FailedPreconditionError("Fence already bound to fd or already notified");
  }
  fd_type_ = type;
  fd_ = fd;
  status_ = std::move(status);
  return absl::OkStatus();
}

absl::Status Fence::Notify() { return BindNotifyFd(FdType::kNone, kImmediateFd, absl::OkStatus()); }

// An OK status passed here makes the fence succeed, just as Notify does.
absl::Status Fence::Fail(absl::Status status) {
  return BindNotifyFd(FdType::kNone, kImmediateFd, std::move(status));
}

absl::StatusOr<std::pair<WaitableObject::FdType, int>> Fence::AcquireFdForWait(
    absl::Time deadline) {
  // The callbacks run without the lock: a pre-wait callback typically flushes work whose
  // evaluation notifies or fails this very fence.
  absl::InlinedVector<Callback, 2> callbacks;
  absl::Status current_status;
  {
    absl::MutexLock lock(&mutex_);
    // Works on a copy, so a callback added by one of these callbacks first runs at the next
    // attempt. The status is sampled once too: all of them get the same value even if one binds
    // the fence.
    callbacks = pre_wait_callbacks_;
    current_status = status_;
  }
  for (const Callback& callback : callbacks) {
    if (absl::Status status = callback(current_status); !status.ok()) return status;
  }
  absl::MutexLock lock(&mutex_);
  // The deadline bounds only this wait, not the time spent in the callbacks above.
  if (absl::Status status = sync_internal::AwaitBound(mutex_, &fd_, deadline); !status.ok()) {
    return status;
  }
  // A failed fence that was resolved already is resolved again by this waiter, so that
  // it sees the failure too.
  if (has_notified_ && !status_.ok()) return std::make_pair(FdType::kNone, kImmediateFd);
  return std::make_pair(fd_type_, fd_);
}

absl::StatusOr<bool> Fence::TryResolveWakeOnFd(int) {
  IntrusiveList<std::unique_ptr<ResourceSet>> resource_sets;
  absl::InlinedVector<Callback, 2> callbacks;
  absl::Status final_status;
  bool first_resolution = false;
  {
    absl::MutexLock lock(&mutex_);
    // Read and set in one critical section, so of several concurrent waiters exactly one takes the
    // resolution work.
    first_resolution = !has_notified_;
    fd_type_ = FdType::kNone;
    fd_ = kNoFd;
    has_notified_ = true;
    if (first_resolution) {
      TakeResolutionWork(&resource_sets, &callbacks);
    }
    final_status = status_;
  }
  // Released and run outside the lock, so that a callback may call back into the fence
  // (read its status, add a callback) without deadlocking.
  if (first_resolution) {
    // Resources go before the callbacks run, so they are released even if a callback fails. A
    // failing callback ends the loop and the remaining ones are lost, since the next resolution is
    // no longer the first.
    resource_sets.clear();
    for (const Callback& callback : callbacks) {
      if (absl::Status status = callback(final_status); !status.ok()) return status;
    }
  }
  if (final_status.ok()) return true;
  return final_status;
}

void Fence::TakeResolutionWork(IntrusiveList<std::unique_ptr<ResourceSet>>* resource_sets,
                               absl::InlinedVector<Callback, 2>* callbacks) {
  while (!resource_sets_.empty()) {
    resource_sets->push_back(resource_sets_.take(resource_sets_.front()));
  }
  pre_wait_callbacks_.clear();
  *callbacks = std::move(post_notify_callbacks_);
  // A moved-from container has no guaranteed contents, so it is emptied explicitly.
  post_notify_callbacks_.clear();
}

}  // namespace quorrel::device::inference
