// A bounded map for caching values that many threads look up and fill at once.
#ifndef LEXORA_BASE_BOUNDED_CONCURRENT_CACHE_H_
#define LEXORA_BASE_BOUNDED_CONCURRENT_CACHE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

#include "absl/hash/hash.h"

namespace lexora {

// Holds at most ceil(capacity / 9) * 9 entries in buckets of 9, the bucket chosen by the
// key's hash. Each bucket has its own spin lock, held only while one lookup or insertion
// touches that bucket, so a value's construction or copy outside the cache never blocks
// other threads. A full bucket replaces its least recently used entry (8-bit use stamps).
// Lookups return copies. Thread-safe; Key and Value must be copyable.
template <typename Key, typename Value, typename Hash = absl::Hash<Key>>
class BoundedConcurrentCache {
 public:
  static constexpr size_t kBucketSize = 9;

  // A capacity of 0 caches nothing.
  explicit BoundedConcurrentCache(size_t capacity)
      : num_buckets_((capacity + kBucketSize - 1) / kBucketSize),
        buckets_(std::make_unique<Bucket[]>(num_buckets_)) {}

  size_t capacity() const { return num_buckets_ * kBucketSize; }

  std::optional<Value> Lookup(const Key& key) const {
    if (num_buckets_ == 0) return std::nullopt;
    Bucket& bucket = BucketFor(key);
    SpinLockHolder lock(bucket.lock);
    for (Slot& slot : bucket.slots) {
      if (slot.entry.has_value() && slot.entry->first == key) {
        slot.stamp = ++bucket.clock;
        return slot.entry->second;
      }
    }
    return std::nullopt;
  }

  // Stores `value` under `key`, replacing an entry for the same key.
  void Insert(const Key& key, const Value& value) {
    if (num_buckets_ == 0) return;
    Bucket& bucket = BucketFor(key);
    SpinLockHolder lock(bucket.lock);
    Slot* target = nullptr;
    for (Slot& slot : bucket.slots) {
      if (slot.entry.has_value() && slot.entry->first == key) target = &slot;
    }
    for (Slot& slot : bucket.slots) {
      if (target == nullptr && !slot.entry.has_value()) target = &slot;
    }
    if (target == nullptr) {
      uint8_t oldest_age = 0;
      for (Slot& slot : bucket.slots) {
        const uint8_t age = static_cast<uint8_t>(bucket.clock - slot.stamp);
        if (target == nullptr || age > oldest_age) {
          target = &slot;
          oldest_age = age;
        }
      }
    }
    target->entry.emplace(key, value);
    target->stamp = ++bucket.clock;
  }

 private:
  struct Slot {
    std::optional<std::pair<Key, Value>> entry;
    uint8_t stamp = 0;
  };
  struct Bucket {
    std::atomic_flag lock = ATOMIC_FLAG_INIT;
    uint8_t clock = 0;
    Slot slots[kBucketSize];
  };
  class SpinLockHolder {
   public:
    explicit SpinLockHolder(std::atomic_flag& flag) : flag_(flag) {
      while (flag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    ~SpinLockHolder() { flag_.clear(std::memory_order_release); }

   private:
    std::atomic_flag& flag_;
  };

  Bucket& BucketFor(const Key& key) const { return buckets_[Hash()(key) % num_buckets_]; }

  const size_t num_buckets_;
  const std::unique_ptr<Bucket[]> buckets_;
};

}  // namespace lexora

#endif  // LEXORA_BASE_BOUNDED_CONCURRENT_CACHE_H_
