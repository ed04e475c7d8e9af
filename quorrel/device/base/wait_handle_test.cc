/*
 * Checks handles, pipe-backed events and the wait-all and wait-any calls against real pipes, with
 * no simulated clock. Events supply the descriptors, handles made from them are passed as arrays
 * of pointers, and the result of a wait is compared with the expected status, flag or index.
 * Infinite deadlines are used where something is signalled or about to be, so a missed wake-up
 * shows up as a hang and not as a failed expectation. A helper object with scripted false wake-ups
 * counts how often a wait asks it to resolve.
 */
#include "quorrel/device/base/wait_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/synchronization/notification.h"
#include "base/logging.h"
#include "base/testing/status_matchers.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace quorrel::device {
namespace {

using ::lexora::testing::IsOk;
using ::lexora::testing::IsOkAndHolds;
using ::lexora::testing::StatusIs;

// An object over a pipe whose first `spurious` wake-ups are not real.
class SpuriousObject : public WaitableObject {
 public:
  // The pipe holds a byte from the start and is never drained, so its descriptor stays readable
  // and only the resolve step below decides when a wait ends.
  explicit SpuriousObject(int spurious) : spurious_(spurious) { LX_CHECK_OK(event_.Set()); }
  std::string DebugString() const override { return "spurious"; }
  absl::StatusOr<std::pair<FdType, int>> AcquireFdForWait(absl::Time deadline) override {
    return event_.AcquireFdForWait(deadline);
  }
  absl::StatusOr<bool> TryResolveWakeOnFd(int) override {
    ++resolve_calls_;
    // Post-decrement compares the old value: starting from 2 the calls see 2, 1 and 0 and return
    // false, false, true. Later calls go on returning true.
    return spurious_-- <= 0;
  }
  int resolve_calls() const { return resolve_calls_; }

 private:
  ManualResetEvent event_;
  int spurious_;
  int resolve_calls_ = 0;
};

TEST(WaitHandleTest, IdsFollowMoveRules) {
  WaitHandle a(nullptr);
  WaitHandle b(nullptr);
  EXPECT_GT(b.unique_id(), a.unique_id());
  EXPECT_EQ(a.DebugString(), absl::StrCat("wh_", a.unique_id()));

  const uint64_t a_id = a.unique_id();
  WaitHandle moved(std::move(a));
  EXPECT_EQ(moved.unique_id(), a_id);
  // Move construction carries the id along and leaves 0 behind, while the move assignment below
  // keeps the target's id and gives the source a new one.
  EXPECT_EQ(a.unique_id(), 0u);  // NOLINT: testing the moved-from state

  ManualResetEvent event("evt");
  WaitHandle target = event.OnSet();
  const uint64_t target_id = target.unique_id();
  WaitHandle source = WaitHandle::AlwaysSignaling();
  const uint64_t source_id = source.unique_id();
  target = std::move(source);
  EXPECT_EQ(target.unique_id(), target_id);
  EXPECT_EQ(target.DebugString(), "signal");
  EXPECT_NE(source.unique_id(), source_id);  // NOLINT
  EXPECT_EQ(source.object(), nullptr);
  // Assigning over the target dropped the reference that OnSet() had taken, so only the event's
  // own count is left.
  EXPECT_EQ(event.ref_count(), 1);
}

TEST(WaitHandleTest, BuiltInObjects) {
  WaitHandle signal = WaitHandle::AlwaysSignaling();
  EXPECT_THAT(signal.TryWait(), IsOkAndHolds(true));
  // The second wait shows that a successful wait does not use up the signal.
  EXPECT_THAT(signal.TryWait(), IsOkAndHolds(true));
  WaitHandle fail = WaitHandle::AlwaysFailing();
  EXPECT_EQ(fail.DebugString(), "fail");
  EXPECT_THAT(fail.TryWait(), StatusIs(absl::StatusCode::kInternal, "AlwaysFailingObject"));
}

TEST(WaitHandleTest, EmptyAndNullEntries) {
  EXPECT_THAT(WaitHandle::WaitAll({}, absl::InfinitePast()), IsOk());
  // With nothing to wait on, no index could ever be returned, so the call must fail at once even
  // though its deadline is infinite.
  EXPECT_THAT(WaitHandle::WaitAny({}, absl::InfiniteFuture()),
              StatusIs(absl::StatusCode::kInvalidArgument,
                       "At least one wait handle is required for WaitAny"));
  WaitHandle empty(nullptr);
  WaitHandle* handles[] = {nullptr, &empty};
  EXPECT_THAT(WaitHandle::WaitAll(handles, absl::InfiniteFuture()), IsOk());
  // When no entry has an object, the expected index is 0, even though entry 1 needs no waiting
  // either.
  EXPECT_THAT(WaitHandle::WaitAny(handles, absl::InfiniteFuture()), IsOkAndHolds(0));
}

TEST(ManualResetEventTest, StaysSetUntilReset) {
  ManualResetEvent event;
  WaitHandle handle = event.OnSet();
  EXPECT_THAT(handle.TryWait(), IsOkAndHolds(false));
  WaitHandle* one[] = {&handle};
  EXPECT_THAT(WaitHandle::WaitAll(one, absl::InfinitePast()),
              StatusIs(absl::StatusCode::kDeadlineExceeded));
  // A deadline slightly ahead takes the path that really blocks and times out, unlike the infinite
  // past above, which must not block.
  EXPECT_THAT(WaitHandle::WaitAll(one, absl::Now() + absl::Milliseconds(1)),
              StatusIs(absl::StatusCode::kDeadlineExceeded));

  LX_ASSERT_OK(event.Reset());  // unset: nothing to drain
  LX_ASSERT_OK(event.Set());
  // Two sets put two bytes in the pipe. The single reset below has to drain both, or the last
  // TryWait would still report true.
  LX_ASSERT_OK(event.Set());
  for (int i = 0; i < 3; ++i) EXPECT_THAT(handle.TryWait(), IsOkAndHolds(true));
  LX_ASSERT_OK(event.Reset());
  EXPECT_THAT(handle.TryWait(), IsOkAndHolds(false));
}

TEST(ManualResetEventTest, DebugStringAndMoves) {
  ManualResetEvent named("ready");
  EXPECT_EQ(named.DebugString(), "ready");
  ManualResetEvent unnamed;
  auto fd = unnamed.AcquireFdForWait(absl::InfinitePast());
  ASSERT_THAT(fd, IsOk());
  EXPECT_EQ(fd->first, WaitableObject::FdType::kPipe);
  // The +1 relies on pipe() handing out the lowest free descriptors: both ends are adjacent as
  // long as no gap in the descriptor table separates them.
  EXPECT_EQ(unnamed.DebugString(), absl::StrCat("pipe_", fd->second, "_", fd->second + 1));

  ManualResetEvent moved(std::move(named));
  EXPECT_EQ(moved.DebugString(), "ready");
  EXPECT_EQ(named.DebugString(), "pipe_-1_-1");  // NOLINT: moved-from state

  // Move assignment disposes the target and gives the source a fresh pipe.
  unnamed = std::move(moved);
  EXPECT_EQ(unnamed.DebugString(), "ready");
  // The moved-from event must be fully usable again, so it is set and waited on through a new
  // handle.
  LX_EXPECT_OK(moved.Set());  // NOLINT
  WaitHandle handle = moved.OnSet();
  EXPECT_THAT(handle.TryWait(), IsOkAndHolds(true));
}

TEST(ManualResetEventTest, SetFromAnotherThreadWakesABlockedWaiter) {
  ManualResetEvent event;
  WaitHandle handle = event.OnSet();
  WaitHandle* one[] = {&handle};
  // The set may land before the wait starts or while it blocks. Both orders must succeed, because
  // a set event stays signalled. The lambda holds the event by reference, so the join has to come
  // before the event goes out of scope.
  std::thread setter([&event] { LX_CHECK_OK(event.Set()); });
  EXPECT_THAT(WaitHandle::WaitAll(one, absl::InfiniteFuture()), IsOk());
  setter.join();
}

TEST(WaitAnyTest, ReportsTheReadyIndexInSpanOrder) {
  ManualResetEvent unset, set_a, set_b;
  LX_ASSERT_OK(set_a.Set());
  LX_ASSERT_OK(set_b.Set());
  WaitHandle h_unset = unset.OnSet(), h_a = set_a.OnSet(), h_b = set_b.OnSet();
  {
    WaitHandle* handles[] = {&h_unset, &h_a};
    EXPECT_THAT(WaitHandle::WaitAny(handles, absl::InfiniteFuture()), IsOkAndHolds(1));
  }
  {
    // Two resolve in one pass: the higher index is reported.
    WaitHandle* handles[] = {&h_a, &h_unset, &h_b};
    EXPECT_THAT(WaitHandle::WaitAny(handles, absl::InfiniteFuture()), IsOkAndHolds(2));
  }
  {
    WaitHandle* handles[] = {&h_unset};
    EXPECT_THAT(WaitHandle::TryWaitAny(handles), IsOkAndHolds(-1));
  }
}

TEST(WaitAnyTest, EntriesWithoutAnObjectAreSkipped) {
  ManualResetEvent unset;
  WaitHandle h_unset = unset.OnSet();
  WaitHandle empty(nullptr);
  const struct {
    std::vector<int> entries;  // -1: no object, 0: unset, 1 and 2: ready objects
    bool wait;                 // WaitAny, else TryWaitAny
    int index;
    // Counting resolutions proves which objects were consulted: in {-1, 1, 2} both ready objects
    // resolve once and index 2 wins, while in {1, -1} the real object at 0 is reported in
    // preference to the empty entry after it.
    std::vector<int> resolved;  // resolutions of the ready objects 1 and 2
  } cases[] = {
      {{-1, 1}, true, 1, {1, 0}},
      {{-1, 1, 2}, true, 2, {1, 1}},
      {{1, -1}, true, 0, {1, 0}},
      {{-1, -1}, true, 0, {0, 0}},
      {{-1, 0}, false, -1, {0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.entries));
    std::vector<ref_ptr<SpuriousObject>> ready = {make_ref<SpuriousObject>(0),
                                                  make_ref<SpuriousObject>(0)};
    std::vector<WaitHandle> owned;
    // The handles array keeps pointers into this vector, so it must not reallocate while entries
    // are added.
    owned.reserve(c.entries.size());
    std::vector<WaitHandle*> handles;
    for (const int entry : c.entries) {
      if (entry < 0) {
        handles.push_back(&empty);
      } else if (entry == 0) {
        handles.push_back(&h_unset);
      } else {
        // Entry 1 maps to ready[0] and entry 2 to ready[1]. The handle gets its own reference, and
        // the one left in `ready` keeps the counters readable after the wait.
        owned.emplace_back(ref_ptr<WaitableObject>(ready[entry - 1]));
        handles.push_back(&owned.back());
      }
    }
    const absl::StatusOr<int> index = c.wait
                                          ? WaitHandle::WaitAny(handles, absl::InfiniteFuture())
                                          : WaitHandle::TryWaitAny(handles);
    EXPECT_THAT(index, IsOkAndHolds(c.index));
    EXPECT_EQ(ready[0]->resolve_calls(), c.resolved[0]);
    EXPECT_EQ(ready[1]->resolve_calls(), c.resolved[1]);
  }
}

TEST(WaitAnyTest, SpuriousWakeUpsAreNotReportedAsReady) {
  ManualResetEvent unset;
  WaitHandle h_unset = unset.OnSet();
  auto spurious = make_ref<SpuriousObject>(2);
  // Taken before the move empties `spurious`; it stays valid because h_spurious holds the object
  // until the test ends.
  SpuriousObject* raw = spurious.get();
  WaitHandle h_spurious{ref_ptr<WaitableObject>(std::move(spurious))};
  WaitHandle* handles[] = {&h_unset, &h_spurious};

  // Without waiting, a spurious wake-up leaves nothing ready.
  EXPECT_THAT(WaitHandle::TryWaitAny(handles), IsOkAndHolds(-1));
  // Waiting goes on past the second spurious wake-up to the real one.
  EXPECT_THAT(WaitHandle::WaitAny(handles, absl::InfiniteFuture()), IsOkAndHolds(1));
  // One call came from TryWaitAny (false) and two from WaitAny (false, then true).
  EXPECT_EQ(raw->resolve_calls(), 3);
}

TEST(WaitAllTest, DescriptorZeroIsPolledLikeAnyOther) {
  // Put the read end of an event's pipe on descriptor 0.
  const int saved_stdin = ::dup(0);
  ASSERT_GE(saved_stdin, 0);
  // Closing 0 makes it the lowest free descriptor, so the next pipe gets it as its read end.
  ASSERT_EQ(::close(0), 0);
  {
    // The inner scope destroys the event, and with it closes descriptor 0, before stdin is
    // restored. Were the event still alive then, its destructor would close the restored stdin.
    ManualResetEvent event;
    auto fd = event.AcquireFdForWait(absl::InfinitePast());
    ASSERT_THAT(fd, IsOk());
    ASSERT_EQ(fd->second, 0);
    WaitHandle signal = WaitHandle::AlwaysSignaling();
    WaitHandle on_zero = event.OnSet();
    WaitHandle* handles[] = {&signal, &on_zero};
    std::thread setter([&event] { LX_CHECK_OK(event.Set()); });
    EXPECT_THAT(WaitHandle::WaitAll(handles, absl::InfiniteFuture()), IsOk());
    setter.join();
  }
  ASSERT_EQ(::dup2(saved_stdin, 0), 0);
  ::close(saved_stdin);
}

TEST(WaitAllTest, ResolvesImmediateEntriesWithoutWaitingOnOthers) {
  ManualResetEvent unset;
  WaitHandle h_unset = unset.OnSet();
  WaitHandle signal = WaitHandle::AlwaysSignaling();
  WaitHandle* handles[] = {&h_unset, &signal};
  EXPECT_THAT(WaitHandle::WaitAny(handles, absl::InfiniteFuture()), IsOkAndHolds(1));
  // The signalled entry does not make up for the unset one: wait-all needs both, where wait-any
  // was content with index 1.
  EXPECT_THAT(WaitHandle::TryWaitAll(handles), IsOkAndHolds(false));
}

}  // namespace
}  // namespace quorrel::device
