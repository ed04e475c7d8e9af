// The component container: maps a protocol to the one instance that implements it for a
// context.
//
// Classes declare their components at static initialisation (ComponentRegistrar); a
// container made for a context collects every declared component, refusing (with an error
// log) a second component for a protocol already taken. Eager components are created once
// by InstantiateEagerComponents(), in registration order; lazy ones on first lookup.
// Lookups, eager creation and emptying are serialised by the container's lock, which is
// recursive so that a creation block may look up other protocols.
#ifndef LEXORA_PLATFORM_COMPONENT_CONTAINER_H_
#define LEXORA_PLATFORM_COMPONENT_CONTAINER_H_

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lexora::platform {

// A protocol is identified by the address of its one constant; the name is for logs.
struct Protocol {
  const char* name;
};

// Base of component instances.
class ComponentBase {
 public:
  virtual ~ComponentBase() = default;
  // Called before the container forgets its cached instances.
  virtual void ContainerWillBeEmptied() {}
};

class ComponentContainer;

enum class InstantiationTiming { kLazy, kAlwaysEager };

struct Component {
  const Protocol* protocol = nullptr;
  InstantiationTiming timing = InstantiationTiming::kLazy;
  std::vector<const Protocol*> dependencies;
  // Makes the instance, or none; sets *is_cacheable when the container may keep it.
  std::function<std::shared_ptr<ComponentBase>(ComponentContainer& container,
                                               bool* is_cacheable)>
      creation_block;
};

using ComponentRegistrant = std::function<std::vector<Component>()>;

// Declares a registrant; call from static initialisation.
void RegisterAsComponentRegistrant(std::string name, ComponentRegistrant registrant);

struct ComponentRegistrar {
  ComponentRegistrar(std::string name, ComponentRegistrant registrant) {
    RegisterAsComponentRegistrant(std::move(name), std::move(registrant));
  }
};

class ComponentContainer {
 public:
  // Collects the components of every registrant declared so far. The context is held
  // weakly.
  explicit ComponentContainer(std::weak_ptr<void> context);
  ComponentContainer(const ComponentContainer&) = delete;
  ComponentContainer& operator=(const ComponentContainer&) = delete;

  // The context, or null once it is gone.
  std::shared_ptr<void> context() const { return context_.lock(); }
  template <typename T>
  std::shared_ptr<T> context_as() const {
    return std::static_pointer_cast<T>(context_.lock());
  }

  // Creates every always-eager component, once.
  void InstantiateEagerComponents();

  // The cached instance, else the result of the creation block (cached when the block
  // allows); null when no component implements the protocol.
  std::shared_ptr<ComponentBase> InstanceForProtocol(const Protocol* protocol);
  template <typename T>
  std::shared_ptr<T> InstanceFor(const Protocol* protocol) {
    return std::dynamic_pointer_cast<T>(InstanceForProtocol(protocol));
  }

  // Tells each cached instance that the container will be emptied, then forgets them.
  void RemoveAllCachedInstances();

  // Whether a component for the protocol is registered.
  bool HasComponent(const Protocol* protocol) const;

 private:
  std::shared_ptr<ComponentBase> InstanceLocked(const Protocol* protocol);

  std::weak_ptr<void> context_;
  mutable std::recursive_mutex mu_;
  std::vector<const Protocol*> order_;  // registration order
  std::map<const Protocol*, Component> components_;
  std::map<const Protocol*, std::shared_ptr<ComponentBase>> cached_;
  bool eager_done_ = false;
};

}  // namespace lexora::platform

#endif  // LEXORA_PLATFORM_COMPONENT_CONTAINER_H_
