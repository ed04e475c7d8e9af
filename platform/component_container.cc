/*
 * Keeps a process-wide list of registrants and, for each container, turns them into a table of
 * components keyed by protocol address. The constructor fills the table, which does not change
 * afterwards; instances are then made through InstanceLocked, whether by lookup or eagerly, and
 * cached if their creation block permits.
 */
#include "platform/component_container.h"

#include <utility>

#include "base/logging.h"

namespace lexora::platform {
namespace {

struct Registrants {
  std::mutex mu;
  std::vector<std::pair<std::string, ComponentRegistrant>> list;
};

Registrants& GetRegistrants() {
  // Created on first use, so registration works from static initialisers in any order across
  // translation units.
  static Registrants* registrants = new Registrants();
  return *registrants;
}

}  // namespace

void RegisterAsComponentRegistrant(std::string name, ComponentRegistrant registrant) {
  Registrants& registrants = GetRegistrants();
  std::lock_guard<std::mutex> lock(registrants.mu);
  registrants.list.emplace_back(std::move(name), std::move(registrant));
}

ComponentContainer::ComponentContainer(std::weak_ptr<void> context)
    : context_(std::move(context)) {
  // Copied so that registrants run without the global lock; one that registers another would
  // otherwise deadlock.
  std::vector<std::pair<std::string, ComponentRegistrant>> registrants;
  {
    Registrants& all = GetRegistrants();
    std::lock_guard<std::mutex> lock(all.mu);
    registrants = all.list;
  }
  for (const auto& [name, registrant] : registrants) {
    for (Component& component : registrant()) {
      if (component.protocol == nullptr || !component.creation_block) {
        LX_LOG(ERROR) << "Ignoring an incomplete component of " << name;
        continue;
      }
      if (components_.count(component.protocol) != 0) {
        LX_LOG(ERROR) << "Attempted to register protocol " << component.protocol->name
                      << " from " << name << ", but it already has an implementation.";
        continue;
      }
      // `order_` and `components_` receive the same protocols, so the at() in
      // InstantiateEagerComponents always finds its entry.
      order_.push_back(component.protocol);
      components_.emplace(component.protocol, std::move(component));
    }
  }
}

void ComponentContainer::InstantiateEagerComponents() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  if (eager_done_) return;
  // Set before the loop, so a creation block that calls back in through the recursive lock returns
  // at once instead of starting a second pass.
  eager_done_ = true;
  for (const Protocol* protocol : order_) {
    if (components_.at(protocol).timing == InstantiationTiming::kAlwaysEager) {
      InstanceLocked(protocol);
    }
  }
}

std::shared_ptr<ComponentBase> ComponentContainer::InstanceForProtocol(
    const Protocol* protocol) {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return InstanceLocked(protocol);
}

// The caller must hold `mu_`. The cache is filled only after the creation block returns, so blocks
// must not look each other up in a circle.
std::shared_ptr<ComponentBase> ComponentContainer::InstanceLocked(const Protocol* protocol) {
  if (auto it = cached_.find(protocol); it != cached_.end()) return it->second;
  auto it = components_.find(protocol);
  if (it == components_.end()) return nullptr;
  bool is_cacheable = false;
  std::shared_ptr<ComponentBase> instance = it->second.creation_block(*this, &is_cacheable);
  // A null or non-cacheable result is not kept, and the next lookup runs the block again.
  if (instance != nullptr && is_cacheable) cached_[protocol] = instance;
  return instance;
}

// Instances are told in registration order while the cache is still filled, so they can still look
// each other up. `eager_done_` stays set: eager components come back only when looked up.
void ComponentContainer::RemoveAllCachedInstances() {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  for (const Protocol* protocol : order_) {
    if (auto it = cached_.find(protocol); it != cached_.end()) {
      it->second->ContainerWillBeEmptied();
    }
  }
  cached_.clear();
}

bool ComponentContainer::HasComponent(const Protocol* protocol) const {
  std::lock_guard<std::recursive_mutex> lock(mu_);
  return components_.count(protocol) != 0;
}

}  // namespace lexora::platform
