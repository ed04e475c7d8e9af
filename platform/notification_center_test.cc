/*
 * Checks which observers a post reaches, on which thread, and when a removal takes effect. Each
 * test has its own NotificationCenter instead of the process-wide one, so observers cannot carry
 * over between tests. Delivery is synchronous, so results are checked as soon as Post() has
 * returned.
 */
#include "platform/notification_center.h"

#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace lexora::platform {
namespace {

using ::testing::ElementsAre;

TEST(NotificationCenterTest, DeliversByNameAndSenderOnThePostingThread) {
  NotificationCenter center;
  auto sender = std::make_shared<int>(1);
  auto other = std::make_shared<int>(2);
  std::vector<std::string> seen;
  center.AddObserver("done", nullptr, [&](const Notification& n) {
    seen.push_back("any:" + std::to_string(*std::static_pointer_cast<int>(n.object)));
  });
  auto token = center.AddObserver("done", sender.get(), [&](const Notification& n) {
    seen.push_back("sender:" + n.Get<std::string>("key").value_or("?"));
  });
  center.AddObserver("other", nullptr, [&](const Notification&) { seen.push_back("x"); });

  center.Post("done", sender, {{"key", std::string("v")}});
  center.Post("done", other);
  // The first post matches both "done" observers, in the order they were added; the second has
  // another sender and matches only the unrestricted one.
  EXPECT_THAT(seen, ElementsAre("any:1", "sender:v", "any:2"));

  seen.clear();
  center.RemoveObserver(token);
  center.Post("done", sender);
  EXPECT_THAT(seen, ElementsAre("any:1"));

  std::thread::id delivered_on;
  center.AddObserver("thread", nullptr,
                     [&](const Notification&) { delivered_on = std::this_thread::get_id(); });
  std::thread poster([&] { center.Post("thread", nullptr); });
  // Taken before join(), after which the thread object no longer carries the id.
  const std::thread::id poster_id = poster.get_id();
  poster.join();
  EXPECT_EQ(delivered_on, poster_id);
}

TEST(NotificationCenterTest, ScopedObservationEndsWithItsOwner) {
  NotificationCenter center;
  int calls = 0;
  {
    ScopedObservation observation(
        &center, center.AddObserver("n", nullptr, [&](const Notification&) { ++calls; }));
    center.Post("n", nullptr);
  }
  center.Post("n", nullptr);
  EXPECT_EQ(calls, 1);
}

TEST(NotificationCenterTest, AnObserverMayRemoveItselfWhileHandling) {
  NotificationCenter center;
  int calls = 0;
  // Declared before the assignment because the handler captures it by reference; it holds the real
  // token by the time a post runs the handler.
  NotificationCenter::Token token = 0;
  token = center.AddObserver("n", nullptr, [&](const Notification&) {
    ++calls;
    center.RemoveObserver(token);
  });
  center.Post("n", nullptr);
  center.Post("n", nullptr);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace lexora::platform
