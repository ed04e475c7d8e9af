// Waitable objects and the handles through which every wait of the runtime goes.
//
// A `WaitableObject` tells a waiter which file descriptor to poll and decides afterwards
// whether a wake-up means that it is signalled. `WaitHandle::WaitAll`/`WaitAny` collect
// the descriptors of several objects and wait on them with poll(2) until an absolute
// deadline: `absl::InfinitePast()` never blocks, `absl::InfiniteFuture()` has no limit.
// Everything runs on the calling thread.
//
// Thread safety: reference counts and handle ids are atomic, so handles and objects may
// be passed between threads and any number of threads may wait on one object at once;
// a single `WaitHandle` is not safe for concurrent mutation.
#ifndef QUORREL_DEVICE_BASE_WAIT_HANDLE_H_
#define QUORREL_DEVICE_BASE_WAIT_HANDLE_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/time.h"
#include "absl/types/span.h"
#include "quorrel/device/base/ref_ptr.h"

namespace quorrel::device {

class WaitableObject : public RefObject<WaitableObject> {
 public:
  // What the descriptor returned by `AcquireFdForWait` is.
  enum class FdType : uint16_t {
    kNone = 0,  // no real descriptor; resolved by calling TryResolveWakeOnFd
    kPipe = 1,  // the read end of a pipe that becomes readable when the object is set
  };

  // Descriptor values with a meaning of their own; 0 and above are real descriptors.
  static constexpr int kNoFd = -1;         // nothing to wait for, or already resolved
  static constexpr int kImmediateFd = -2;  // signalled or failed: resolve without polling
  static constexpr int kUnboundFd = -3;    // not bound yet; never handed to a waiter

  WaitableObject() = default;
  virtual ~WaitableObject() = default;

  virtual std::string DebugString() const = 0;
  // The descriptor to wait on. May block until the object is bound or `deadline` passes.
  virtual absl::StatusOr<std::pair<FdType, int>> AcquireFdForWait(absl::Time deadline) = 0;
  // After a wake-up on `fd`: true when the object is signalled, false when the wake-up
  // was spurious and the caller must keep waiting; a failed object returns its failure.
  virtual absl::StatusOr<bool> TryResolveWakeOnFd(int fd) = 0;
};

// A light, movable reference to a waitable object, with an id for debug texts.
class WaitHandle {
 public:
  explicit WaitHandle(ref_ptr<WaitableObject> object);
  WaitHandle(WaitHandle&& other) noexcept;
  // The target keeps its id and takes the source's object; the source gets a new id.
  WaitHandle& operator=(WaitHandle&& other) noexcept;
  WaitHandle(const WaitHandle&) = delete;
  WaitHandle& operator=(const WaitHandle&) = delete;
  ~WaitHandle();

  // A handle on the process-wide object that is always signalled.
  static WaitHandle AlwaysSignaling();
  // A handle on the process-wide object whose every wait fails with internal
  // "AlwaysFailingObject".
  static WaitHandle AlwaysFailing();

  // Waits until every handle is signalled; DeadlineExceeded when `deadline` passes.
  // A null pointer or a handle without object needs no waiting.
  static absl::Status WaitAll(absl::Span<WaitHandle* const> handles, absl::Time deadline);
  // WaitAll without blocking: true when all are signalled, false when some are not.
  static absl::StatusOr<bool> TryWaitAll(absl::Span<WaitHandle* const> handles);
  // Waits until at least one handle is signalled and returns its index (the highest of
  // those that resolved together; an entry that needs no waiting counts as signalled).
  // DeadlineExceeded when `deadline` passes first.
  static absl::StatusOr<int> WaitAny(absl::Span<WaitHandle* const> handles,
                                     absl::Time deadline);
  // WaitAny without blocking: -1 when nothing is signalled.
  static absl::StatusOr<int> TryWaitAny(absl::Span<WaitHandle* const> handles);

  // TryWaitAll over this handle alone.
  absl::StatusOr<bool> TryWait();

  // Drops the object; the id stays.
  void Dispose();

  uint64_t unique_id() const { return unique_id_; }
  WaitableObject* object() const { return object_.get(); }
  std::string DebugString() const;

 private:
  static uint64_t NextUniqueId();

  static std::atomic<uint64_t> next_unique_id_;

  uint64_t unique_id_;
  ref_ptr<WaitableObject> object_;
};

// A waitable event over a pipe: set writes a byte, reset drains the pipe. A set event
// stays signalled for every waiter until `Reset()`. It has no lock; its state is the pipe.
class ManualResetEvent : public WaitableObject {
 public:
  // `debug_name` is not owned and must outlive the event (a string literal).
  explicit ManualResetEvent(const char* debug_name = nullptr);
  ManualResetEvent(ManualResetEvent&& other) noexcept;
  ManualResetEvent& operator=(ManualResetEvent&& other) noexcept;
  ~ManualResetEvent() override;

  // Creates the pipe; the program stops when that fails.
  void Initialize();
  absl::Status Set();
  absl::Status Reset();
  // Sets the event, so that no waiter stays blocked, and closes the pipe.
  void Dispose();
  // A new handle holding a new reference to this event.
  WaitHandle OnSet();

  std::string DebugString() const override;
  absl::StatusOr<std::pair<FdType, int>> AcquireFdForWait(absl::Time deadline) override;
  absl::StatusOr<bool> TryResolveWakeOnFd(int fd) override;

 private:
  FdType fd_type_ = FdType::kNone;
  int read_fd_ = kNoFd;
  int write_fd_ = kNoFd;
  const char* debug_name_ = nullptr;
};

}  // namespace quorrel::device

#endif  // QUORREL_DEVICE_BASE_WAIT_HANDLE_H_
