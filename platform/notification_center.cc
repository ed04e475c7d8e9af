/*
 * Keeps a list of observers under a mutex and calls the matching ones in the order they were
 * added. Post() copies the matches under the lock and calls them after releasing it, so a handler
 * may itself post, add or remove observers. The copies share the handler and the `active` flag
 * with the list.
 */
#include "platform/notification_center.h"

#include <algorithm>

namespace lexora::platform {

NotificationCenter& NotificationCenter::Default() {
  static NotificationCenter* center = new NotificationCenter();
  return *center;
}

NotificationCenter::Token NotificationCenter::AddObserver(std::string name,
                                                          const void* sender,
                                                          Handler handler) {
  std::lock_guard<std::mutex> lock(mu_);
  const Token token = next_token_++;
  observers_.push_back({token, std::move(name), sender,
                        std::make_shared<Handler>(std::move(handler)),
                        std::make_shared<std::atomic<bool>>(true)});
  return token;
}

void NotificationCenter::RemoveObserver(Token token) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = std::find_if(observers_.begin(), observers_.end(),
                         [token](const Observer& o) { return o.token == token; });
  if (it == observers_.end()) return;
  // Reaches a Post() that has already copied this observer but not yet called it; erasing the
  // entry alone would not stop that call.
  it->active->store(false);
  observers_.erase(it);
}

void NotificationCenter::Post(std::string name, std::shared_ptr<void> object,
                              UserInfo user_info) {
  Notification notification{std::move(name), std::move(object), std::move(user_info)};
  std::vector<Observer> matching;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const Observer& observer : observers_) {
      if (!observer.name.empty() && observer.name != notification.name) continue;
      if (observer.sender != nullptr && observer.sender != notification.object.get()) {
        continue;
      }
      matching.push_back(observer);
    }
  }
  for (const Observer& observer : matching) {
    // The flag is read just before each call, so an earlier handler can still cancel a later one.
    // An empty handler is skipped because calling it would throw.
    if (observer.active->load() && *observer.handler) (*observer.handler)(notification);
  }
}

}  // namespace lexora::platform
