/*
 * Keeps named model providers in a process-wide map and hands out unowned pointers to them. Plain,
 * cached and scoped registration all end in that map, so a name taken by one is taken for the
 * others. The cached path holds its own mutex while it takes the registry's; nothing here takes
 * them in the reverse order, and new code must not either. Refused and unregistered providers are
 * deleted with the registry mutex released.
 */
#include "nlp/pelk/components/common/mobile/model_provider.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "absl/strings/str_cat.h"
#include "nlp/pelk/components/common/mobile/lite_logging.h"

namespace nlp_pelk::mobile::segmenter {
namespace {

constexpr char kScopedPrefix[] = "scoped-provider";
constexpr int kScopedNameTries = 8;
constexpr int kScopedNamePieces = 16;

struct ProviderRegistry {
  std::mutex mu;
  std::map<std::string, std::unique_ptr<ModelProvider>> providers;
};

// Built on first use and never destroyed, so providers can be registered from static initialisers
// and looked up during exit.
ProviderRegistry& Providers() {
  static auto* registry = new ProviderRegistry;
  return *registry;
}

struct CachedRegistrations {
  std::mutex mu;
  absl::flat_hash_map<std::string, bool> outcomes;
};

CachedRegistrations& Cached() {
  static auto* cached = new CachedRegistrations;
  return *cached;
}

void UnregisterModelProvider(const std::string& name) {
  // Declared before the block so that it outlives the lock.
  std::unique_ptr<ModelProvider> removed;
  {
    ProviderRegistry& registry = Providers();
    std::lock_guard<std::mutex> lock(registry.mu);
    auto it = registry.providers.find(name);
    if (it == registry.providers.end()) return;
    removed = std::move(it->second);
    registry.providers.erase(it);
  }
  // Deleted outside the lock: a provider's destructor may look others up.
}

std::string RandomScopedName() {
  std::string name = kScopedPrefix;
  for (int i = 0; i < kScopedNamePieces; ++i) {
    // With a 31-bit std::rand the shift leaves the top 8 bits, 0..255: 0x7FFFFFFF gives "ff" and
    // 0x02800000 gives "5".
    absl::StrAppend(&name, absl::Hex(std::rand() >> 23));
  }
  return name;
}

}  // namespace

const std::string& ModelProvider::GetTaskContextParameterName() {
  static const std::string* name = new std::string("segmentation-model-provider-#%12");
  return *name;
}

bool RegisterModelProvider(const std::string& name, std::unique_ptr<ModelProvider> provider) {
  ProviderRegistry& registry = Providers();
  std::unique_lock<std::mutex> lock(registry.mu);
  if (registry.providers.count(name) != 0) {
    // std::mutex is not recursive, so a destructor that looked up a provider under this lock would
    // deadlock.
    lock.unlock();
    provider.reset();
    return false;
  }
  registry.providers.emplace(name, std::move(provider));
  return true;
}

// The lock covers only the lookup. The map holds each provider through a unique_ptr, so later
// insertions do not move it.
ModelProvider* GetModelProvider(const std::string& name) {
  ProviderRegistry& registry = Providers();
  std::lock_guard<std::mutex> lock(registry.mu);
  auto it = registry.providers.find(name);
  return it == registry.providers.end() ? nullptr : it->second.get();
}

ModelProvider* GetModelProvider(const TaskContext* context) {
  if (context == nullptr) {
    PELKM_LOG(ERROR) << "context is nullptr";
    return nullptr;
  }
  return GetModelProvider(context->Get(ModelProvider::GetTaskContextParameterName(), ""));
}

std::string RegisterModelProviderCached(
    const std::string& name,
    const std::function<bool(std::unique_ptr<ModelProvider>*)>& factory) {
  PELKM_CHECK(factory != nullptr) << "a cached registration needs a factory";
  CachedRegistrations& cached = Cached();
  // Held while the factory runs, so concurrent callers wait for the first outcome. The factory
  // must not call this function itself.
  std::lock_guard<std::mutex> lock(cached.mu);
  auto it = cached.outcomes.find(name);
  if (it != cached.outcomes.end()) return it->second ? name : std::string();
  std::unique_ptr<ModelProvider> provider;
  // A factory that returns true but leaves the pointer null counts as failed, and so does a name
  // already in the registry. Both outcomes are remembered.
  bool registered = factory(&provider) && provider != nullptr;
  if (registered) registered = RegisterModelProvider(name, std::move(provider));
  cached.outcomes.emplace(name, registered);
  return registered ? name : std::string();
}

ScopedModelProviderRegistrar::ScopedModelProviderRegistrar(
    std::unique_ptr<ModelProvider> provider) {
  ProviderRegistry& registry = Providers();
  // Held over all attempts, so a name found free is still free at the insertion. `provider` is
  // moved only then, so a taken name leaves it intact for the next try.
  std::lock_guard<std::mutex> lock(registry.mu);
  for (int attempt = 0; attempt < kScopedNameTries; ++attempt) {
    std::string name = RandomScopedName();
    if (registry.providers.count(name) == 0) {
      registry.providers.emplace(name, std::move(provider));
      name_ = std::move(name);
      return;
    }
  }
  // `provider` is deleted on return, leaving the name empty.
}

ScopedModelProviderRegistrar::~ScopedModelProviderRegistrar() {
  // An empty name means that nothing was registered.
  if (!name_.empty()) UnregisterModelProvider(name_);
}

}  // namespace nlp_pelk::mobile::segmenter
