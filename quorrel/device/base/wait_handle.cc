/*
 * Waits on groups of handles by turning their objects into file descriptors and polling them
 * together. A wait first asks the objects for descriptors, then runs poll passes over one array,
 * blanking entries as they resolve, until enough have resolved, an error turns up or the deadline
 * passes. The Try variants run the same loops with a deadline in the infinite past. The event type
 * supplies its descriptor from a pipe: an unread byte means set, and waiting does not consume it.
 */
#include "quorrel/device/base/wait_handle.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <climits>
#include <cstdint>

#include "absl/container/inlined_vector.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"

namespace quorrel::device {
namespace {

// Readability plus every error condition poll(2) can report.
constexpr short kPollEvents = POLLIN | POLLPRI | POLLERR | POLLHUP | POLLNVAL;

// Waits on up to this many handles keep their poll records on the stack.
using PollFds = absl::InlinedVector<pollfd, 32>;

absl::Status ErrnoStatus(int error_number) {
  return absl::Status(absl::ErrnoToStatusCode(error_number), "");
}

// Calls a system call, repeating it while it fails with EINTR.
template <typename Fn, typename... Args>
auto Syscall(Fn fn, Args... args) -> absl::StatusOr<decltype(fn(args...))> {
  while (true) {
    auto result = fn(args...);
    // Zero counts as success, so a poll that times out reaches the caller as the value 0, not as
    // an error.
    if (result >= 0) return result;
    if (errno != EINTR) return ErrnoStatus(errno);
  }
}

// Fills one poll record per handle. Entries that need no waiting get kNoFd.
absl::Status AcquireWaitHandles(absl::Span<WaitHandle* const> handles, absl::Time deadline,
                                PollFds* fds) {
  fds->resize(handles.size());
  for (size_t i = 0; i < handles.size(); ++i) {
    pollfd& entry = (*fds)[i];
    entry.events = kPollEvents;
    entry.revents = 0;
    entry.fd = WaitableObject::kNoFd;
    WaitHandle* handle = handles[i];
    // Such an entry stays at kNoFd, which WaitAll counts as satisfied and WaitAny passes over.
    if (handle == nullptr || handle->object() == nullptr) continue;
    auto acquired = handle->object()->AcquireFdForWait(deadline);
    if (!acquired.ok()) return acquired.status();
    entry.fd = acquired->second;
    // An infinite-past deadline means "look without waiting", so it is exempt; otherwise the Try
    // variants would time out here before looking at a descriptor.
    if (deadline != absl::InfinitePast() && deadline < absl::Now()) {
      return absl::DeadlineExceededError("Deadline exceeded acquiring for fds");
    }
  }
  return absl::OkStatus();
}

// If entries 0 and 2 of three resolve while entry 1 stays quiet, wake_index is 2 and pending is 1:
// WaitAny returns 2, while WaitAll runs another pass for entry 1.
struct PollPass {
  int wake_index = -1;  // highest entry resolved in this pass
  int pending = 0;      // entries still to wait for
};

// One poll pass: waits for any real descriptor (unless an entry can be resolved at
// once), then resolves every entry that is ready. Resolved entries become kNoFd, so
// later passes poll only what is still pending.
absl::Status MultiPoll(absl::Span<WaitHandle* const> handles, PollFds* fds,
                       absl::Time deadline, PollPass* pass) {
  *pass = PollPass();
  bool has_real_fd = false;
  bool has_immediate = false;
  for (pollfd& entry : *fds) {
    entry.revents = 0;
    if (entry.fd >= 0) has_real_fd = true;
    if (entry.fd == WaitableObject::kImmediateFd) has_immediate = true;
  }

  if (has_real_fd) {
    int timeout_ms = 0;
    bool narrowed = false;
    if (has_immediate || deadline == absl::InfinitePast()) {
      // Something can be resolved without waiting: only look at what else is ready.
      timeout_ms = 0;
    } else if (deadline == absl::InfiniteFuture()) {
      timeout_ms = -1;
    } else {
      const absl::Duration remaining = deadline - absl::Now();
      if (remaining < absl::ZeroDuration()) return absl::DeadlineExceededError("");
      const int64_t ms = absl::ToInt64Milliseconds(remaining);
      // poll takes an int, so long waits are cut into pieces: 30 days is 2,592,000,000 ms, above
      // INT_MAX (2,147,483,647), and is capped at about 24.8 days.
      narrowed = ms > INT_MAX;
      timeout_ms = narrowed ? INT_MAX : static_cast<int>(ms);
    }
    auto ready = Syscall(::poll, fds->data(), static_cast<nfds_t>(fds->size()), timeout_ms);
    if (!ready.ok()) return ready.status();
    // Zero ready descriptors is not a timeout when an immediate entry is still to be resolved
    // below, or when the timeout was capped and the caller has to poll again.
    if (*ready == 0 && !has_immediate && !narrowed) return absl::DeadlineExceededError("");
  }

  for (size_t i = 0; i < fds->size(); ++i) {
    pollfd& entry = (*fds)[i];
    // Readability is tested before the error events, so a pipe that reports POLLIN together with
    // POLLHUP still gets its wake-up resolved.
    if (entry.fd == WaitableObject::kImmediateFd ||
        (entry.fd >= 0 && (entry.revents & POLLIN))) {
      auto resolved = handles[i]->object()->TryResolveWakeOnFd(entry.fd);
      if (!resolved.ok()) return resolved.status();
      if (*resolved) {
        entry.fd = WaitableObject::kNoFd;
        pass->wake_index = static_cast<int>(i);
      } else {
        // The object declined the wake-up, so the entry keeps its descriptor and is tried again in
        // the next pass.
        ++pass->pending;
      }
    } else if (entry.fd >= 0 && entry.revents != 0) {
      // An error ends the whole wait, even if an earlier entry was resolved in this pass. With
      // several bits set, POLLERR wins over POLLHUP, and POLLHUP over POLLNVAL.
      if (entry.revents & POLLERR) return absl::InternalError("");
      if (entry.revents & POLLHUP) return absl::CancelledError("");
      if (entry.revents & POLLNVAL) return absl::InvalidArgumentError("");
      return absl::UnknownError("");
    } else if (entry.fd != WaitableObject::kNoFd) {
      ++pass->pending;
    }
  }
  return absl::OkStatus();
}

class AlwaysSignalingObject final : public WaitableObject {
 public:
  std::string DebugString() const override { return "signal"; }
  absl::StatusOr<std::pair<FdType, int>> AcquireFdForWait(absl::Time) override {
    // The immediate marker lets a wait resolve this object without polling a descriptor for it.
    return std::make_pair(FdType::kNone, kImmediateFd);
  }
  absl::StatusOr<bool> TryResolveWakeOnFd(int) override { return true; }
};

constexpr char kAlwaysFailingMessage[] = "AlwaysFailingObject";

class AlwaysFailingObject final : public WaitableObject {
 public:
  std::string DebugString() const override { return "fail"; }
  absl::StatusOr<std::pair<FdType, int>> AcquireFdForWait(absl::Time) override {
    // Failing at this step ends a wait before its first poll, whatever the other handles are
    // doing.
    return absl::InternalError(kAlwaysFailingMessage);
  }
  absl::StatusOr<bool> TryResolveWakeOnFd(int) override {
    return absl::InternalError(kAlwaysFailingMessage);
  }
};

}  // namespace

std::atomic<uint64_t> WaitHandle::next_unique_id_{1};

// The first id handed out is 2; 0 is what the move constructor leaves in its source.
uint64_t WaitHandle::NextUniqueId() { return next_unique_id_.fetch_add(1) + 1; }

WaitHandle::WaitHandle(ref_ptr<WaitableObject> object)
    : unique_id_(NextUniqueId()), object_(std::move(object)) {}

WaitHandle::WaitHandle(WaitHandle&& other) noexcept
    : unique_id_(std::exchange(other.unique_id_, 0)), object_(std::move(other.object_)) {}

WaitHandle& WaitHandle::operator=(WaitHandle&& other) noexcept {
  // Without this check, the reset below would drop the object of a self-assigned handle.
  if (this == &other) return *this;
  object_.reset();
  if (other.object_) object_ = std::move(other.object_);
  other.object_.reset();
  other.unique_id_ = NextUniqueId();
  return *this;
}

WaitHandle::~WaitHandle() { Dispose(); }

void WaitHandle::Dispose() { object_.reset(); }

std::string WaitHandle::DebugString() const {
  if (object_) return object_->DebugString();
  return absl::StrCat("wh_", unique_id_);
}

WaitHandle WaitHandle::AlwaysSignaling() {
  // The static pointer keeps the creator's reference, so the count stays at 1 or more and the
  // shared object outlives the handles made from it.
  static WaitableObject* const object = new AlwaysSignalingObject();
  return WaitHandle(add_ref(object));
}

WaitHandle WaitHandle::AlwaysFailing() {
  static WaitableObject* const object = new AlwaysFailingObject();
  return WaitHandle(add_ref(object));
}

absl::Status WaitHandle::WaitAll(absl::Span<WaitHandle* const> handles, absl::Time deadline) {
  if (handles.empty()) return absl::OkStatus();
  PollFds fds;
  if (absl::Status status = AcquireWaitHandles(handles, deadline, &fds); !status.ok()) {
    return status;
  }
  while (true) {
    PollPass pass;
    if (absl::Status status = MultiPoll(handles, &fds, deadline, &pass); !status.ok()) {
      return status;
    }
    // Tested before the deadline, so a pass that resolves the last entry succeeds even if time has
    // run out. TryWaitAll depends on this, as its deadline has always passed.
    if (pass.pending == 0) return absl::OkStatus();
    if (!(absl::Now() < deadline)) return absl::DeadlineExceededError("");
  }
}

absl::StatusOr<bool> WaitHandle::TryWaitAll(absl::Span<WaitHandle* const> handles) {
  absl::Status status = WaitAll(handles, absl::InfinitePast());
  if (status.ok()) return true;
  if (absl::IsDeadlineExceeded(status)) return false;
  return status;
}

absl::StatusOr<int> WaitHandle::WaitAny(absl::Span<WaitHandle* const> handles,
                                        absl::Time deadline) {
  if (handles.empty()) {
    return absl::InvalidArgumentError("At least one wait handle is required for WaitAny");
  }
  PollFds fds;
  if (absl::Status status = AcquireWaitHandles(handles, deadline, &fds); !status.ok()) {
    return status;
  }
  // Entries without an object hold no descriptor and are skipped, so the entries that did
  // wake are resolved (their objects run what follows a wake-up) and one of them is named.
  // Spurious wake-ups resolve nothing: keep waiting until something does or the deadline
  // passes, rather than reporting an entry that is not ready. Only a span without any
  // object has nothing to wait for.
  while (true) {
    PollPass pass;
    if (absl::Status status = MultiPoll(handles, &fds, deadline, &pass); !status.ok()) {
      return status;
    }
    if (pass.wake_index >= 0) return pass.wake_index;
    if (pass.pending == 0) return 0;
    if (!(absl::Now() < deadline)) return absl::DeadlineExceededError("");
  }
}

absl::StatusOr<int> WaitHandle::TryWaitAny(absl::Span<WaitHandle* const> handles) {
  absl::StatusOr<int> index = WaitAny(handles, absl::InfinitePast());
  // -1 means nothing was ready; it cannot clash with an index, which starts at 0.
  if (absl::IsDeadlineExceeded(index.status())) return -1;
  return index;
}

absl::StatusOr<bool> WaitHandle::TryWait() {
  // A handle without an object yields true, as its only entry needs no waiting.
  WaitHandle* self = this;
  return TryWaitAll(absl::MakeConstSpan(&self, 1));
}

ManualResetEvent::ManualResetEvent(const char* debug_name) : debug_name_(debug_name) {
  Initialize();
}

// The source is left without descriptors, so its destructor closes nothing and the pipe has one
// owner.
ManualResetEvent::ManualResetEvent(ManualResetEvent&& other) noexcept
    : fd_type_(std::exchange(other.fd_type_, FdType::kNone)),
      read_fd_(std::exchange(other.read_fd_, kNoFd)),
      write_fd_(std::exchange(other.write_fd_, kNoFd)),
      debug_name_(std::exchange(other.debug_name_, nullptr)) {}

ManualResetEvent& ManualResetEvent::operator=(ManualResetEvent&& other) noexcept {
  if (this == &other) return *this;
  Dispose();
  fd_type_ = std::exchange(other.fd_type_, FdType::kNone);
  read_fd_ = std::exchange(other.read_fd_, kNoFd);
  write_fd_ = std::exchange(other.write_fd_, kNoFd);
  debug_name_ = std::exchange(other.debug_name_, nullptr);
  // Gives the source a new, unset pipe, so it remains a working event after the assignment.
  other.Initialize();
  return *this;
}

ManualResetEvent::~ManualResetEvent() { Dispose(); }

void ManualResetEvent::Initialize() {
  fd_type_ = FdType::kPipe;
  int fds[2] = {kNoFd, kNoFd};
  LX_CHECK_OK(Syscall(::pipe, fds).status());
  // Reset() reads until the pipe is empty; on a blocking read end its last read would hang.
  LX_CHECK_OK(Syscall(::fcntl, fds[0], F_SETFL, O_NONBLOCK).status());
  read_fd_ = fds[0];
  write_fd_ = fds[1];
}

absl::Status ManualResetEvent::Set() {
  static constexpr char kSetByte = 0x0A;
  // Each call adds a byte, so three calls without a reset leave three bytes, and a single Reset()
  // drains them all.
  return Syscall(::write, write_fd_, static_cast<const void*>(&kSetByte), size_t{1}).status();
}

absl::Status ManualResetEvent::Reset() {
  char byte;
  while (true) {
    const ssize_t result = ::read(read_fd_, &byte, 1);
    if (result > 0) continue;
    if (result == 0) return absl::OkStatus();  // the write end is gone: nothing to drain
    if (errno == EAGAIN || errno == EWOULDBLOCK) return absl::OkStatus();
    if (errno == EINTR) continue;
    return absl::Status(absl::ErrnoToStatusCode(errno), "ClearFd failed");
  }
}

void ManualResetEvent::Dispose() {
  if (read_fd_ != kNoFd) {
    // Must come before the read end is closed, since writing to a pipe without a reader fails with
    // EPIPE.
    LX_CHECK_OK(Set());
    LX_CHECK_OK(Syscall(::close, read_fd_).status());
    read_fd_ = kNoFd;
  }
  if (write_fd_ != kNoFd) {
    LX_CHECK_OK(Syscall(::close, write_fd_).status());
    write_fd_ = kNoFd;
  }
}

// The handle takes its own reference, so the creator's reference to the event is untouched.
WaitHandle ManualResetEvent::OnSet() { return WaitHandle(add_ref<WaitableObject>(this)); }

std::string ManualResetEvent::DebugString() const {
  if (debug_name_) return debug_name_;
  return absl::StrCat("pipe_", read_fd_, "_", write_fd_);
}

absl::StatusOr<std::pair<WaitableObject::FdType, int>> ManualResetEvent::AcquireFdForWait(
    absl::Time) {
  return std::make_pair(fd_type_, read_fd_);
}

// Leaves the byte in the pipe, so once set the event satisfies later waits too, until Reset()
// drains it.
absl::StatusOr<bool> ManualResetEvent::TryResolveWakeOnFd(int) { return true; }

}  // namespace quorrel::device
