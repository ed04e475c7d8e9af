/*
 * Keeps one process-wide table keyed by address and size, holding a serial and an owner count for
 * each range. Constructing a RegisteredModelBytes adds an owner, destroying it removes one, and
 * the serial lookup needs exactly the same pair. All three work under the table's mutex.
 */
#include "nlp/pelk/components/common/mobile/registered_model_bytes.h"

#include <map>
#include <utility>

#include "absl/synchronization/mutex.h"

namespace nlp_pelk::mobile {
namespace {

struct Registration {
  uint64_t serial;
  int owners;
};

struct Registry {
  absl::Mutex mutex;
  std::map<std::pair<uintptr_t, uint64_t>, Registration> ranges;
  // Starts at 1 because 0 is the answer for an unregistered range.
  uint64_t next_serial = 1;
};

Registry& GetRegistry() {
  // Never deleted, so objects destroyed during process exit can still unregister.
  static Registry* const registry = new Registry;
  return *registry;
}

std::pair<uintptr_t, uint64_t> Key(const void* data, uint64_t size) {
  return {reinterpret_cast<uintptr_t>(data), size};
}

}  // namespace

RegisteredModelBytes::RegisteredModelBytes(const void* data, uint64_t size)
    : data_(data), size_(size) {
  Registry& registry = GetRegistry();
  absl::MutexLock lock(&registry.mutex);
  auto [it, inserted] = registry.ranges.try_emplace(Key(data, size), Registration{0, 0});
  // Only a new entry draws a serial: two owners of one range share serial 1, and registering it
  // again after both are gone draws a higher one.
  if (inserted) it->second.serial = registry.next_serial++;
  ++it->second.owners;
}

RegisteredModelBytes::~RegisteredModelBytes() {
  Registry& registry = GetRegistry();
  absl::MutexLock lock(&registry.mutex);
  auto it = registry.ranges.find(Key(data_, size_));
  if (it != registry.ranges.end() && --it->second.owners == 0) registry.ranges.erase(it);
}

uint64_t RegisteredModelBytesSerial(const void* data, uint64_t size) {
  if (data == nullptr || size == 0) return 0;
  Registry& registry = GetRegistry();
  absl::MutexLock lock(&registry.mutex);
  auto it = registry.ranges.find(Key(data, size));
  return it == registry.ranges.end() ? 0 : it->second.serial;
}

}  // namespace nlp_pelk::mobile
