// Events: a point in one queue's work that another queue (or the host) waits for.
#ifndef QUORREL_DEVICE_INFERENCE_EVENT_H_
#define QUORREL_DEVICE_INFERENCE_EVENT_H_

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "quorrel/device/base/wait_handle.h"

namespace quorrel::device::inference {

// Bound exactly once: to a descriptor a waiter can poll, or to the immediate marker
// together with a final status (Signal or Fail). The first waiter that sees the binding
// resolves the event. A failed event reads as failed to every waiter, the first and any
// later one; a signalled one succeeds at once for later waiters.
//
// Thread safety: every field is guarded by the event's mutex; binding may happen on one
// thread while others wait.
class Event : public WaitableObject {
 public:
  explicit Event(std::string debug_name = "");

  // A new handle holding a new reference to this event.
  WaitHandle OnSignal();

  bool is_live() const;
  // Marks the event as queued for signalling before it is bound.
  void set_live();
  // The final status once bound; unavailable before.
  absl::Status status() const;
  uint32_t id() const { return id_; }

  // FailedPrecondition when already bound or resolved; the first binding stands.
  absl::Status BindSignalFd(FdType type, int fd, absl::Status status);
  absl::Status Signal();
  absl::Status Fail(absl::Status status);

  std::string DebugString() const override { return debug_name_; }
  absl::StatusOr<std::pair<FdType, int>> AcquireFdForWait(absl::Time deadline) override;
  absl::StatusOr<bool> TryResolveWakeOnFd(int fd) override;

  // {"id": "3", "debugName": "name" }
  void SerializeDebugJson(std::ostream& stream) const;

 private:
  static std::atomic<uint32_t> next_id_;

  const uint32_t id_;
  const std::string debug_name_;
  mutable absl::Mutex mutex_;
  bool live_ ABSL_GUARDED_BY(mutex_) = false;
  FdType fd_type_ ABSL_GUARDED_BY(mutex_) = FdType::kNone;
  int fd_ ABSL_GUARDED_BY(mutex_) = kUnboundFd;
  bool has_signaled_ ABSL_GUARDED_BY(mutex_) = false;
  absl::Status status_ ABSL_GUARDED_BY(mutex_) = absl::UnavailableError("");
};

namespace sync_internal {

// Waits under `mutex` until `*fd` is bound or `deadline` passes; the infinite past tests
// once. DeadlineExceeded "Timeout expired waiting for sync handle" on timeout.
absl::Status AwaitBound(absl::Mutex& mutex, const int* fd, absl::Time deadline)
    ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex);

}  // namespace sync_internal

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_EVENT_H_
