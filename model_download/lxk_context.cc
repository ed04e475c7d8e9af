/*
 * Creates contexts, each with its own component container, and keeps one shared default that is
 * made on demand under a mutex and dropped by delete_().
 */
#include "model_download/lxk_context.h"

#include <mutex>

namespace lexora {
namespace {

struct ClassState {
  std::mutex mu;
  std::shared_ptr<LXKContext> default_context;
};

ClassState& GetClassState() {
  // Never freed, so it stays usable while other statics are destroyed at exit.
  static ClassState* state = new ClassState();
  return *state;
}

}  // namespace

std::shared_ptr<LXKContext> LXKContext::defaultContext() {
  ClassState& state = GetClassState();
  std::lock_guard<std::mutex> lock(state.mu);
  if (state.default_context == nullptr) state.default_context = init();
  return state.default_context;
}

std::shared_ptr<LXKContext> LXKContext::init() {
  std::shared_ptr<LXKContext> context(new LXKContext());
  // The container gets only a weak reference, since the context owns it; a strong one would form a
  // cycle.
  context->container_ = std::make_shared<platform::ComponentContainer>(
      std::weak_ptr<void>(std::static_pointer_cast<void>(context)));
  context->container_->InstantiateEagerComponents();
  return context;
}

std::string LXKContext::name() const {
  auto provider =
      container_->InstanceFor<LXKPersistenceKeyProvider>(&LXKPersistenceKeyInterop);
  if (provider != nullptr) return provider->persistenceKey();
  return kLXKDefaultContextName;
}

void LXKContext::delete_() {
  ClassState& state = GetClassState();
  std::lock_guard<std::mutex> lock(state.mu);
  // Must come before the reset below, which may release the last reference to this context.
  container_->RemoveAllCachedInstances();
  state.default_context = nullptr;
}

}  // namespace lexora
