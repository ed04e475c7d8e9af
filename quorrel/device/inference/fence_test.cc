/*
 * Tests fences from binding to resolution, along with the order in which resources are released
 * and callbacks run. A bound fence does nothing by itself: the first successful acquisition
 * followed by resolution triggers the release, which is why the tests check their logs before and
 * after a wait. LoggedResource makes that order visible by writing its name on destruction. Tests
 * that bind a fence must also wait on it, or its destructor stops the process; the death test
 * relies on exactly that.
 */
#include "quorrel/device/inference/fence.h"

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "absl/synchronization/notification.h"
#include "base/logging.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "quorrel/device/inference/event.h"
#include "quorrel/device/inference/host_local_allocator.h"

namespace quorrel::device::inference {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::IsOkAndHolds;
using ::lexora::testing::StatusIs;
using ::testing::ElementsAre;

// A resource that records its destruction.
class LoggedResource : public Resource {
 public:
  // The log is borrowed, so it has to outlive each owner of the resource, including a fence that
  // holds it in a set.
  LoggedResource(std::string name, std::vector<std::string>* log)
      : name_(std::move(name)), log_(log) {}
  ~LoggedResource() override { log_->push_back(name_); }

 private:
  std::string name_;
  std::vector<std::string>* log_;
};

// The caller's reference is moved into the set, so the resource dies together with the set unless
// someone else kept a copy.
std::unique_ptr<ResourceSet> SetWith(std::shared_ptr<Resource> resource) {
  auto set = std::make_unique<ResourceSet>();
  set->Add(std::move(resource));
  return set;
}

// Fail comes first here, so the rejected Notify must not turn the stored error into success.
TEST(FenceTest, BindsOnce) {
  auto fence = make_ref<Fence>();
  EXPECT_FALSE(fence->is_bound());
  LX_ASSERT_OK(fence->Fail(absl::InternalError("boom")));
  EXPECT_TRUE(fence->is_bound());
  EXPECT_THAT(fence->Notify(), StatusIs(absl::StatusCode::kFailedPrecondition,
                                        "Fence already bound to fd or already notified"));
  EXPECT_THAT(fence->status(), StatusIs(absl::StatusCode::kInternal, "boom"));
  // This wait is needed for cleanup as well: without it the bound fence would fail the check in
  // its destructor.
  WaitHandle handle = fence->OnNotify();
  EXPECT_THAT(handle.TryWait(), StatusIs(absl::StatusCode::kInternal));
}

TEST(FenceTest, FailureReachesTheFirstAndEverySecondWait) {
  auto fence = make_ref<Fence>("f");
  int post_notify_calls = 0;
  // The callback returns the status it is given, so the first wait gets its error from the
  // callback. The second wait runs no callback and gets the same error from the fence's stored
  // status.
  LX_ASSERT_OK(fence->AddPostNotifyCallback([&](const absl::Status& status) {
    ++post_notify_calls;
    return status;
  }));
  LX_ASSERT_OK(fence->Fail(absl::DataLossError("bad step")));
  WaitHandle handle = fence->OnNotify();
  EXPECT_THAT(handle.TryWait(), StatusIs(absl::StatusCode::kDataLoss, "bad step"));
  WaitHandle* one[] = {&handle};
  EXPECT_THAT(WaitHandle::WaitAll(one, absl::InfiniteFuture()),
              StatusIs(absl::StatusCode::kDataLoss, "bad step"));
  EXPECT_EQ(post_notify_calls, 1);  // resolution happens once
  EXPECT_THAT(fence->Notify(), StatusIs(absl::StatusCode::kFailedPrecondition));
}

// Traces four attempts around one Notify. The first is refused by the second callback, the next
// finds the fence unbound, the third resolves it, and the fourth runs no callbacks because
// resolution dropped them.
TEST(FenceTest, PreWaitCallbacksRunAtEveryAttemptUntilResolution) {
  auto fence = make_ref<Fence>();
  std::vector<absl::StatusCode> seen;
  LX_ASSERT_OK(fence->AddPreWaitCallback([&](const absl::Status& status) {
    seen.push_back(status.code());
    return absl::OkStatus();
  }));
  // Registered after the recording callback, so a refused attempt is still recorded before the
  // refusal ends it.
  bool refuse = true;
  LX_ASSERT_OK(fence->AddPreWaitCallback([&](const absl::Status&) {
    return refuse ? absl::CancelledError("not yet") : absl::OkStatus();
  }));
  WaitHandle handle = fence->OnNotify();
  EXPECT_THAT(handle.TryWait(), StatusIs(absl::StatusCode::kCancelled, "not yet"));
  refuse = false;
  EXPECT_THAT(handle.TryWait(), IsOkAndHolds(false));
  LX_ASSERT_OK(fence->Notify());
  EXPECT_THAT(handle.TryWait(), IsOkAndHolds(true));
  EXPECT_THAT(handle.TryWait(), IsOkAndHolds(true));
  // Three entries for the attempts so far: refused and unbound both saw the unavailable
  // placeholder, and the one after Notify saw OK. The wait after resolution added none.
  EXPECT_THAT(seen, ElementsAre(absl::StatusCode::kUnavailable, absl::StatusCode::kUnavailable,
                                absl::StatusCode::kOk));

  // Added after resolution: dropped.
  LX_EXPECT_OK(fence->AddPreWaitCallback([](const absl::Status&) {
    return absl::InternalError("never called");
  }));
  EXPECT_THAT(handle.TryWait(), IsOkAndHolds(true));
}

TEST(FenceTest, CallbacksMayCallBackIntoTheFence) {
  // A pre-wait callback that flushes ends up notifying (or failing) the fence it runs for;
  // a post-notify callback may read the fence's final status.
  for (bool fail : {false, true}) {
    auto fence = make_ref<Fence>();
    // A plain pointer is captured because a counted reference stored inside the fence's own
    // callback would keep the fence alive until the callbacks are dropped.
    Fence* raw = fence.get();
    int flushes = 0;
    LX_ASSERT_OK(fence->AddPreWaitCallback([&, raw](const absl::Status&) {
      ++flushes;
      // Binds the fence before the waiter reaches AwaitBound, so the infinite wait below returns
      // on the same thread without anyone else notifying.
      return fail ? raw->Fail(absl::AbortedError("flush failed")) : raw->Notify();
    }));
    // Starts with a code that neither case produces, so a callback that never ran would show up.
    absl::StatusCode seen = absl::StatusCode::kUnknown;
    LX_ASSERT_OK(fence->AddPostNotifyCallback([&, raw](const absl::Status& status) {
      seen = raw->status().code();
      return status;
    }));
    WaitHandle handle = fence->OnNotify();
    WaitHandle* one[] = {&handle};
    const absl::Status status = WaitHandle::WaitAll(one, absl::InfiniteFuture());
    if (fail) {
      EXPECT_THAT(status, StatusIs(absl::StatusCode::kAborted, "flush failed"));
      EXPECT_EQ(seen, absl::StatusCode::kAborted);
    } else {
      LX_EXPECT_OK(status);
      EXPECT_EQ(seen, absl::StatusCode::kOk);
    }
    // One run is all that can succeed: a second would try to bind the fence again and get
    // FailedPrecondition. Resolution drops the callback after this wait.
    EXPECT_EQ(flushes, 1);
  }
}

// The second of three callbacks fails. That ends the loop, so the third is never called, not even
// by a later wait, and the resolving wait returns the callback's error although the fence was
// notified with OK.
TEST(FenceTest, PostNotifyCallbacks) {
  auto fence = make_ref<Fence>();
  std::vector<int> calls;
  LX_ASSERT_OK(fence->AddPostNotifyCallback([&](const absl::Status&) {
    calls.push_back(1);
    return absl::OkStatus();
  }));
  LX_ASSERT_OK(fence->AddPostNotifyCallback([&](const absl::Status&) {
    calls.push_back(2);
    return absl::ResourceExhaustedError("callback failed");
  }));
  LX_ASSERT_OK(fence->AddPostNotifyCallback([&](const absl::Status&) {
    calls.push_back(3);
    return absl::OkStatus();
  }));
  std::vector<std::string> released;
  LX_ASSERT_OK(fence->AttachResourceSet(SetWith(std::make_shared<LoggedResource>("r", &released))));
  LX_ASSERT_OK(fence->Notify());
  WaitHandle handle = fence->OnNotify();
  EXPECT_THAT(handle.TryWait(),
              StatusIs(absl::StatusCode::kResourceExhausted, "callback failed"));
  EXPECT_THAT(calls, ElementsAre(1, 2));
  // The set was released although a callback failed, because release comes before the callbacks.
  EXPECT_THAT(released, ElementsAre("r"));
  EXPECT_THAT(handle.TryWait(), IsOkAndHolds(true));  // the fence itself succeeded

  // Added after resolution: runs at once with the final status.
  EXPECT_THAT(fence->AddPostNotifyCallback([](const absl::Status& status) {
    return status.ok() ? absl::AlreadyExistsError("ran") : absl::OkStatus();
  }),
              StatusIs(absl::StatusCode::kAlreadyExists, "ran"));
  // The late callback ran alone; adding it did not revive the third callback that was skipped
  // earlier.
  EXPECT_THAT(calls, ElementsAre(1, 2));
}

// Follows two sets through an unbound attempt, the binding and the resolving wait. Only the last
// one releases them, in the order they were attached: A, then B.
TEST(FenceTest, ResourceSetsLiveUntilResolutionAndGoOldestFirst) {
  std::vector<std::string> released;
  auto fence = make_ref<Fence>();
  LX_ASSERT_OK(fence->AttachResourceSet(SetWith(std::make_shared<LoggedResource>("A", &released))));
  LX_ASSERT_OK(fence->AttachResourceSet(SetWith(std::make_shared<LoggedResource>("B", &released))));
  WaitHandle handle = fence->OnNotify();
  EXPECT_THAT(handle.TryWait(), IsOkAndHolds(false));
  EXPECT_TRUE(released.empty());
  LX_ASSERT_OK(fence->Notify());
  EXPECT_TRUE(released.empty());  // bound, but nobody has seen it yet
  EXPECT_THAT(handle.TryWait(), IsOkAndHolds(true));
  EXPECT_THAT(released, ElementsAre("A", "B"));
}

// The test keeps its own references to the buffers and the event, so it can inspect them after the
// set is gone. The buffers must have lost their allocations even though they are still alive.
TEST(ResourceSetTest, DestructionGivesTransientAllocationsBack) {
  HostLocalAllocator allocator;
  std::vector<std::shared_ptr<DeferredBuffer>> deferred;
  for (int i = 0; i < 2; ++i) {
    deferred.push_back(std::make_shared<DeferredBuffer>(
        &allocator, MemoryType::kDeviceVisible, MemoryAccess::kAll, BufferUsage::kTransfer, 8));
    auto allocation = allocator.Allocate(MemoryType::kDeviceVisible, BufferUsage::kTransfer, 8);
    ASSERT_THAT(allocation, IsOk());
    LX_ASSERT_OK(deferred.back()->BindAllocation(*allocation, 0, kWholeBuffer));
  }
  std::vector<std::string> released;
  auto event = make_ref<Event>("e");
  {
    // The inner scope ends the set's life before the checks below.
    auto set = std::make_unique<ResourceSet>();
    set->Add(deferred);
    set->Add(std::make_shared<LoggedResource>("first", &released));
    set->Add(std::make_shared<LoggedResource>("second", &released));
    set->Add(ref_ptr<WaitableObject>(event));
    EXPECT_EQ(set->deferred_buffers().size(), 2u);
    // One reference is the local variable's, the other the set's; the count falls back to 1 after
    // the scope.
    EXPECT_EQ(event->ref_count(), 2);
  }
  EXPECT_FALSE(deferred[0]->is_bound());
  EXPECT_FALSE(deferred[1]->is_bound());
  // Within one set the resources go last added first, the reverse of the oldest-first order among
  // the sets of a fence.
  EXPECT_THAT(released, ElementsAre("second", "first"));
  EXPECT_EQ(event->ref_count(), 1);
}

TEST(FenceTest, NotifyWakesAWaiterBlockedOnAnotherThread) {
  auto fence = make_ref<Fence>("f");
  absl::Notification waiting;
  // Runs inside the waiter's acquisition, with the fence's mutex held: once it has run,
  // Notify can only take the mutex after the waiter is blocked on its condition.
  LX_ASSERT_OK(fence->AddPreWaitCallback([&](const absl::Status&) {
    // A Notification may be notified only once, while a pre-wait callback can run at several
    // attempts, hence the check.
    if (!waiting.HasBeenNotified()) waiting.Notify();
    return absl::OkStatus();
  }));
  absl::Status waited;
  std::thread waiter([&] {
    WaitHandle handle = fence->OnNotify();
    WaitHandle* one[] = {&handle};
    waited = WaitHandle::WaitAll(one, absl::InfiniteFuture());
  });
  // Holds Notify back until the waiter has entered its acquisition. AwaitBound tests the condition
  // before blocking, so the wait also ends if the binding comes first.
  waiting.WaitForNotification();
  LX_ASSERT_OK(fence->Notify());
  waiter.join();
  // Reading the result is race-free only after the join, since the other thread writes it.
  EXPECT_THAT(waited, IsOk());
}

// Covers the two ways a fence may be freed, never bound or bound and resolved, and then the one
// that stops the process: bound but not waited on.
TEST(FenceDeathTest, FreeingABoundFenceWithoutWaitingStops) {
  make_ref<Fence>();  // never bound: fine
  {
    auto resolved = make_ref<Fence>();
    LX_ASSERT_OK(resolved->Notify());
    WaitHandle handle = resolved->OnNotify();
    EXPECT_THAT(handle.TryWait(), IsOkAndHolds(true));
  }
  // The block runs in a child process, which is expected to die when the fence goes out of scope.
  // The pattern escapes the two bars because a bare bar means alternation in a regular expression.
  EXPECT_DEATH(
      {
        auto fence = make_ref<Fence>();
        LX_CHECK_OK(fence->Notify());
      },
      "fd_ == kUnboundFd \\|\\| has_notified_.*Fence freed without waiting; all fences must be "
      "waited upon after notification");
}

}  // namespace
}  // namespace quorrel::device::inference
