/*
 * Exercises events through the handles that wait on them: a single binding, then the same outcome
 * for each later wait. TryWait reports false while nothing has arrived, whereas WaitAll reports an
 * error once its deadline passes. Besides the immediate marker, the tests cover an event bound to
 * a pipe and one signalled from a second thread.
 */
#include "quorrel/device/inference/event.h"

#include <sstream>
#include <thread>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/testing/status_matchers.h"
#include "gtest/gtest.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::IsOkAndHolds;
using ::lexora::testing::StatusIs;

TEST(EventTest, BindsOnce) {
  auto event = make_ref<Event>("ev");
  EXPECT_FALSE(event->is_live());
  EXPECT_THAT(event->status(), StatusIs(absl::StatusCode::kUnavailable));
  LX_ASSERT_OK(event->Signal());
  EXPECT_TRUE(event->is_live());
  EXPECT_THAT(event->status(), IsOk());
  EXPECT_THAT(event->Signal(), StatusIs(absl::StatusCode::kFailedPrecondition,
                                        "Event already bound to fd or already signaled"));
  EXPECT_THAT(event->Fail(absl::InternalError("late")),
              StatusIs(absl::StatusCode::kFailedPrecondition));
  EXPECT_THAT(event->status(), IsOk());  // the first binding stands

  // set_live changes only the live flag; the event is still unbound and can be signalled
  // afterwards.
  auto queued = make_ref<Event>("queued");
  queued->set_live();
  EXPECT_TRUE(queued->is_live());
}

// A timeout leaves the event unbound, so Signal still succeeds after it. The last Signal is
// refused because the event is bound and resolved by then.
TEST(EventTest, WaitsResolveOnceAndStaySignalled) {
  auto event = make_ref<Event>("ev");
  WaitHandle handle = event->OnSignal();
  EXPECT_EQ(handle.DebugString(), "ev");
  EXPECT_THAT(handle.TryWait(), IsOkAndHolds(false));  // unbound: tested once
  WaitHandle* one[] = {&handle};
  EXPECT_THAT(WaitHandle::WaitAll(one, absl::Now() + absl::Milliseconds(1)),
              StatusIs(absl::StatusCode::kDeadlineExceeded,
                       "Timeout expired waiting for sync handle"));
  LX_ASSERT_OK(event->Signal());
  EXPECT_THAT(handle.TryWait(), IsOkAndHolds(true));
  EXPECT_THAT(handle.TryWait(), IsOkAndHolds(true));
  EXPECT_THAT(event->Signal(), StatusIs(absl::StatusCode::kFailedPrecondition));
}

// The first wait resolves the event and moves fd_ to kNoFd. The second still sees Aborted because
// AcquireFdForWait answers kImmediateFd for a failed event that was resolved, which leads to
// another resolution.
TEST(EventTest, FailureReachesEveryWaiter) {
  auto event = make_ref<Event>("ev");
  WaitHandle first = event->OnSignal();
  WaitHandle second = event->OnSignal();
  LX_ASSERT_OK(event->Fail(absl::AbortedError("work failed")));
  EXPECT_THAT(first.TryWait(), StatusIs(absl::StatusCode::kAborted, "work failed"));
  EXPECT_THAT(second.TryWait(), StatusIs(absl::StatusCode::kAborted, "work failed"));
  WaitHandle* both[] = {&first, &second};
  EXPECT_THAT(WaitHandle::WaitAll(both, absl::InfiniteFuture()),
              StatusIs(absl::StatusCode::kAborted, "work failed"));
  EXPECT_THAT(WaitHandle::WaitAny(both, absl::InfiniteFuture()),
              StatusIs(absl::StatusCode::kAborted, "work failed"));
}

// Bound is not the same as signalled: the event hands out the pipe's descriptor at once but
// resolves only when the pipe is set. The event stores just the number, so the pipe is declared
// first and outlives it.
TEST(EventTest, BoundToAPipe) {
  ManualResetEvent pipe("pipe");
  auto fd = pipe.AcquireFdForWait(absl::InfinitePast());
  ASSERT_THAT(fd, IsOk());
  auto event = make_ref<Event>("on pipe");
  LX_ASSERT_OK(event->BindSignalFd(WaitableObject::FdType::kPipe, fd->second, absl::OkStatus()));
  WaitHandle handle = event->OnSignal();
  EXPECT_THAT(handle.TryWait(), IsOkAndHolds(false));  // bound, but the pipe is empty
  LX_ASSERT_OK(pipe.Set());
  EXPECT_THAT(handle.TryWait(), IsOkAndHolds(true));
  auto after = event->AcquireFdForWait(absl::InfinitePast());
  ASSERT_THAT(after, IsOk());
  EXPECT_EQ(after->second, WaitableObject::kNoFd);  // resolved: nothing left to poll
}

// Signal may run before or after the waiter blocks. AwaitBound tests the condition first, so
// either order ends the wait.
TEST(EventTest, SignalFromAnotherThread) {
  auto event = make_ref<Event>("ev");
  WaitHandle handle = event->OnSignal();
  WaitHandle* one[] = {&handle};
  std::thread signaller([&] { LX_CHECK_OK(event->Signal()); });
  EXPECT_THAT(WaitHandle::WaitAll(one, absl::InfiniteFuture()), IsOk());
  signaller.join();
}

// Ids come from a process-wide counter, so the expected text is built from id() instead of a fixed
// number.
TEST(EventTest, DebugJson) {
  auto first = make_ref<Event>("a");
  auto second = make_ref<Event>("b");
  EXPECT_EQ(second->id(), first->id() + 1);
  std::ostringstream json;
  second->SerializeDebugJson(json);
  EXPECT_EQ(json.str(), absl::StrCat("{\"id\": \"", second->id(), "\", \"debugName\": \"b\" }"));
}

}  // namespace
}  // namespace quorrel::device::inference
