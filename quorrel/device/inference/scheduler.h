// The entry through which recorded inference steps run. Submitted encoders are merged into
// a pending command buffer under the scheduler's mutex; every submission gets a handle on
// the shared pending fence. The pending buffer is flushed (optimised and evaluated on the
// flushing thread, outside the lock) at once, on `Flush`, or when someone first waits on
// the fence. The scheduler creates no threads.
//
//   auto scheduler = std::make_shared<Scheduler>(manager);
//   LX_RETURN_IF_ERROR(scheduler->Execute(std::move(encoder)));
//
// The scheduler keeps the fence of every flushed submission until it has been seen to
// signal, and waits on those fences itself when idling, so that a handle dropped unwaited
// never keeps the scheduler busy.
//
// Thread safety: any number of threads may submit, flush and wait.
#ifndef QUORREL_DEVICE_INFERENCE_SCHEDULER_H_
#define QUORREL_DEVICE_INFERENCE_SCHEDULER_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "absl/time/time.h"
#include "absl/types/span.h"
#include "quorrel/device/base/ref_ptr.h"
#include "quorrel/device/base/wait_handle.h"
#include "quorrel/device/inference/command_buffer.h"
#include "quorrel/device/inference/command_encoder.h"
#include "quorrel/device/inference/device_manager.h"
#include "quorrel/device/inference/fence.h"
#include "quorrel/device/inference/target.h"

namespace quorrel::device::inference {

class Scheduler {
 public:
  enum ScheduleMode : int32_t {
    kImmediate = 0,
    // Pending until `Flush` or the first wait on the submission's handle.
    kDeferred = 1,
  };

  Scheduler();
  explicit Scheduler(std::shared_ptr<DeviceManager> device_manager);
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;
  // Waits without limit until nothing is in flight (check failure when that fails); a
  // pending, never flushed buffer is dropped unevaluated.
  ~Scheduler();

  // A driver of each type from the process-wide registry, in order; the first error stands.
  static absl::StatusOr<std::shared_ptr<Scheduler>> CreateForDeviceTypes(
      absl::Span<const std::string> device_types);
  static absl::StatusOr<std::shared_ptr<Scheduler>> CreateForTargets(
      absl::Span<const Target> targets);

  // An encoder without commands gives an always-signalled handle.
  absl::StatusOr<WaitHandle> Submit(ScheduleMode mode, std::unique_ptr<CommandEncoder> encoder);
  // Submits at once and waits without limit; the submission's or the wait's error.
  absl::Status Execute(std::unique_ptr<CommandEncoder> encoder);
  // Evaluates the pending buffer, if any; an evaluation error also fails its fence.
  absl::Status Flush();
  // Until every flushed submission's fence has been seen to signal, or DeadlineExceeded.
  absl::Status WaitIdle(absl::Time deadline);

  DeviceManager* device_manager() const { return device_manager_.get(); }
  int in_flight_count() const;

 private:
  absl::Status EnsureFenceReady() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_);
  void OnFenceSignalled(Fence* fence);

  std::shared_ptr<DeviceManager> device_manager_;
  mutable absl::Mutex mutex_;
  std::unique_ptr<CommandBuffer> pending_command_buffer_ ABSL_GUARDED_BY(mutex_);
  ref_ptr<Fence> pending_fence_ ABSL_GUARDED_BY(mutex_);
  int32_t in_flight_count_ ABSL_GUARDED_BY(mutex_) = 0;
  // The fences of flushed submissions whose post-notify callback has not run yet.
  std::vector<ref_ptr<Fence>> in_flight_fences_ ABSL_GUARDED_BY(mutex_);
};

}  // namespace quorrel::device::inference

#endif  // QUORREL_DEVICE_INFERENCE_SCHEDULER_H_
