/*
 * Keeps an event's binding and status under one mutex and lets waiters block on them. Signal and
 * Fail both go through BindSignalFd with the immediate marker, so one check there enforces the
 * single binding. A waiter calls AcquireFdForWait, which blocks until fd_ leaves kUnboundFd, and
 * then TryResolveWakeOnFd, which moves fd_ on to kNoFd.
 */
#include "quorrel/device/inference/event.h"

namespace quorrel::device::inference {

// fetch_add returns the old value, so the first event gets id 0 and concurrent constructors get
// different ids until the counter wraps.
std::atomic<uint32_t> Event::next_id_{0};

namespace sync_internal {

// Only kUnboundFd counts as unbound, so kImmediateFd and kNoFd end the wait too. The mutex is
// released while waiting, which lets a binder in.
absl::Status AwaitBound(absl::Mutex& mutex, const int* fd, absl::Time deadline) {
  const auto bound = [](const int* fd) { return *fd != WaitableObject::kUnboundFd; };
  const absl::Condition condition(+bound, fd);
  bool met;
  if (deadline == absl::InfiniteFuture()) {
    mutex.Await(condition);
    met = true;
  } else {
    met = mutex.AwaitWithDeadline(condition, deadline);
  }
  if (!met) return absl::DeadlineExceededError("Timeout expired waiting for sync handle");
  return absl::OkStatus();
}

}  // namespace sync_internal

Event::Event(std::string debug_name)
    : id_(next_id_.fetch_add(1)), debug_name_(std::move(debug_name)) {}

WaitHandle Event::OnSignal() { return WaitHandle(add_ref<WaitableObject>(this)); }

bool Event::is_live() const {
  absl::MutexLock lock(&mutex_);
  return live_;
}

void Event::set_live() {
  absl::MutexLock lock(&mutex_);
  live_ = true;
}

absl::Status Event::status() const {
  absl::MutexLock lock(&mutex_);
  return status_;
}

// fd_ never goes back to kUnboundFd, so a second binding is refused before it can touch the stored
// status.
absl::Status Event::BindSignalFd(FdType type, int fd, absl::Status status) {
  absl::MutexLock lock(&mutex_);
  if (has_signaled_ || fd_ != kUnboundFd) {
    return absl::FailedPreconditionError("Event already bound to fd or already signaled");
  }
  fd_type_ = type;
  fd_ = fd;
  status_ = std::move(status);
  live_ = true;
  return absl::OkStatus();
}

absl::Status Event::Signal() { return BindSignalFd(FdType::kNone, kImmediateFd, absl::OkStatus()); }

absl::Status Event::Fail(absl::Status status) {
  return BindSignalFd(FdType::kNone, kImmediateFd, std::move(status));
}

absl::StatusOr<std::pair<WaitableObject::FdType, int>> Event::AcquireFdForWait(
    absl::Time deadline) {
  absl::MutexLock lock(&mutex_);
  if (absl::Status status = sync_internal::AwaitBound(mutex_, &fd_, deadline); !status.ok()) {
    return status;
  }
  // A failed event that was resolved already is resolved again by this waiter, so that
  // it sees the failure too.
  if (has_signaled_ && !status_.ok()) return std::make_pair(FdType::kNone, kImmediateFd);
  return std::make_pair(fd_type_, fd_);
}

// The descriptor argument is unused. Repeated calls leave the same state and give the same answer,
// so several waiters may each resolve the event.
absl::StatusOr<bool> Event::TryResolveWakeOnFd(int) {
  absl::MutexLock lock(&mutex_);
  fd_type_ = FdType::kNone;
  fd_ = kNoFd;
  has_signaled_ = true;
  if (status_.ok()) return true;
  return status_;
}

void Event::SerializeDebugJson(std::ostream& stream) const {
  stream << "{" << "\"id\": \"" << id_ << "\", " << "\"debugName\": \"" << debug_name_ << "\" "
         << "}";
}

}  // namespace quorrel::device::inference
