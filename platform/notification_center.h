// Named notifications delivered synchronously, on the posting thread, to every observer
// of the name (and of the sender, when the observer named one). Thread-safe; observers
// added or removed during a post take effect from the next post, except that a removed
// observer is never called after RemoveObserver() has returned on the posting thread.
#ifndef LEXORA_PLATFORM_NOTIFICATION_CENTER_H_
#define LEXORA_PLATFORM_NOTIFICATION_CENTER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"

namespace lexora::platform {

struct Notification {
  std::string name;
  // The sender, or null. Observers that know its type cast it back.
  std::shared_ptr<void> object;
  UserInfo user_info;

  template <typename T>
  std::optional<T> Get(const std::string& key) const {
    auto it = user_info.find(key);
    if (it == user_info.end()) return std::nullopt;
    if (const T* value = std::any_cast<T>(&it->second)) return *value;
    return std::nullopt;
  }
};

class NotificationCenter {
 public:
  using Token = uint64_t;
  using Handler = std::function<void(const Notification&)>;

  NotificationCenter() = default;
  NotificationCenter(const NotificationCenter&) = delete;
  NotificationCenter& operator=(const NotificationCenter&) = delete;

  // The process-wide centre.
  static NotificationCenter& Default();

  // Observes `name` (every name when empty) from `sender` (every sender when null).
  Token AddObserver(std::string name, const void* sender, Handler handler);
  void RemoveObserver(Token token);

  void Post(std::string name, std::shared_ptr<void> object, UserInfo user_info = {});

 private:
  struct Observer {
    Token token;
    std::string name;
    const void* sender;
    std::shared_ptr<Handler> handler;
    std::shared_ptr<std::atomic<bool>> active;
  };

  std::mutex mu_;
  Token next_token_ = 1;
  std::vector<Observer> observers_;
};

// Removes its observation when destroyed.
class ScopedObservation {
 public:
  ScopedObservation() = default;
  ScopedObservation(NotificationCenter* center, NotificationCenter::Token token)
      : center_(center), token_(token) {}
  ScopedObservation(ScopedObservation&& other) noexcept { *this = std::move(other); }
  ScopedObservation& operator=(ScopedObservation&& other) noexcept {
    Reset();
    center_ = other.center_;
    token_ = other.token_;
    other.center_ = nullptr;
    return *this;
  }
  ~ScopedObservation() { Reset(); }
  void Reset() {
    if (center_ != nullptr) center_->RemoveObserver(token_);
    center_ = nullptr;
  }

 private:
  NotificationCenter* center_ = nullptr;
  NotificationCenter::Token token_ = 0;
};

}  // namespace lexora::platform

#endif  // LEXORA_PLATFORM_NOTIFICATION_CENTER_H_
