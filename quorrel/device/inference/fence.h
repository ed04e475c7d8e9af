// Fences: the completion of one submission, and the resources it keeps alive.
#ifndef QUORREL_DEVICE_INFERENCE_FENCE_H_
#define QUORREL_DEVICE_INFERENCE_FENCE_H_

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/inlined_vector.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "absl/types/span.h"
#include "quorrel/device/base/intrusive_list.h"
#include "quorrel/device/base/ref_ptr.h"
#include "quorrel/device/base/wait_handle.h"
#include "quorrel/device/inference/deferred_buffer.h"
#include "quorrel/device/inference/resource.h"

namespace quorrel::device::inference {

// What one submission uses: resources (buffers, executable sets), transient buffers whose
// allocations are given back when the set is destroyed, and the events it signals or
// waits on. Owned by a unique_ptr until attached to a fence; entries are never removed.
class ResourceSet : public IntrusiveLinkBase<> {
 public:
  ResourceSet() = default;
  ResourceSet(const ResourceSet&) = delete;
  ResourceSet& operator=(const ResourceSet&) = delete;
  // Resets the allocation of every transient buffer, first to last, then drops the
  // references.
  ~ResourceSet();

  void Add(std::shared_ptr<Resource> resource);
  void Add(std::shared_ptr<DeferredBuffer> deferred_buffer);
  void Add(absl::Span<const std::shared_ptr<DeferredBuffer>> deferred_buffers);
  void Add(ref_ptr<WaitableObject> waitable);

  const std::vector<std::shared_ptr<Resource>>& resources() const { return resources_; }
  const std::vector<std::shared_ptr<DeferredBuffer>>& deferred_buffers() const {
    return deferred_buffers_;
  }
  const std::vector<ref_ptr<WaitableObject>>& waitables() const { return waitables_; }

 private:
  std::vector<std::shared_ptr<Resource>> resources_;
  std::vector<std::shared_ptr<DeferredBuffer>> deferred_buffers_;
  std::vector<ref_ptr<WaitableObject>> waitables_;
};

// Bound exactly once, like an Event. The first waiter that sees the binding resolves the
// fence: the attached resource sets are released (oldest first), the pre-wait callbacks
// dropped and the post-notify callbacks run once. A failed fence reads as failed to every
// waiter, the first and any later one.
//
// A fence that was bound must be resolved by a wait before it is freed (check failure
// otherwise).
//
// Thread safety: every field is guarded by the fence's mutex. Callbacks run without it,
// so a pre-wait callback may notify or fail the same fence, and a post-notify callback may
// read it.
class Fence : public WaitableObject {
 public:
  using Callback = std::function<absl::Status(const absl::Status&)>;

  explicit Fence(std::string debug_name = "");
  ~Fence() override;

  // Keeps `set` alive until the fence is resolved (or destroyed). Always succeeds.
  absl::Status AttachResourceSet(std::unique_ptr<ResourceSet> set);
  // Runs before every wait attempt until resolution; a failure ends that attempt. Dropped
  // silently once resolved. Always succeeds.
  absl::Status AddPreWaitCallback(Callback callback);
  // Runs once at resolution with the final status; a failure fails the resolving wait.
  // Added after resolution, it runs at once (without the mutex) and its result is returned.
  absl::Status AddPostNotifyCallback(Callback callback);

  // A new handle holding a new reference to this fence.
  WaitHandle OnNotify();

  bool is_bound() const;
  // The final status once bound; unavailable before.
  absl::Status status() const;

  // FailedPrecondition when already bound or resolved; the first binding stands.
  absl::Status BindNotifyFd(FdType type, int fd, absl::Status status);
  absl::Status Notify();
  absl::Status Fail(absl::Status status);

  std::string DebugString() const override { return debug_name_; }
  absl::StatusOr<std::pair<FdType, int>> AcquireFdForWait(absl::Time deadline) override;
  absl::StatusOr<bool> TryResolveWakeOnFd(int fd) override;

 private:
  // Moves out what resolution releases and runs (once), for use after the lock.
  void TakeResolutionWork(IntrusiveList<std::unique_ptr<ResourceSet>>* resource_sets,
                          absl::InlinedVector<Callback, 2>* callbacks)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);

  const std::string debug_name_;
  mutable absl::Mutex mutex_;
  FdType fd_type_ ABSL_GUARDED_BY(mutex_) = FdType::kNone;
  int fd_ ABSL_GUARDED_BY(mutex_) = kUnboundFd;
  bool has_notified_ ABSL_GUARDED_BY(mutex_) = false;
  absl::Status status_ ABSL_GUARDED_BY(mutex_) = absl::UnavailableError("");
  IntrusiveList<std::unique_ptr<ResourceSet>> resource_sets_ ABSL_GUARDED_BY(mutex_);
  absl::InlinedVector<Callback, 2> pre_wait_callbacks_ ABSL_GUARDED_BY(mutex_);
  absl::InlinedVector<Callback, 2> post_notify_callbacks_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_FENCE_H_
