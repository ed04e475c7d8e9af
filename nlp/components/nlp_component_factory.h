// Factories that turn a component specification "Class[/short][:options]" into an
// initialised component of one base type.
//
// - NLPComponentFactoryImpl: type-name resolution against the registry and the process-wide
//   table of shared, reference-counted instances.
// - NLPComponentFactoryWithStatus<T>: resolution and uninitialised creation for base T.
// - ComponentFactory<T>: a cache of initialised components by specification and short
//   name, with one creation lock per specification so that two threads asking for the same
//   specification get one instance.
// - NLPComponentFactory<T>: stateless creation of owned or shared components.
//
// Specifications come from model data: every way a specification can be wrong (unknown
// class, failed initialisation, a short name used twice) is an error status, never a stop.
//
// A base type T used with ComponentFactory provides `using SpecType = ...` (a spec class
// with a static Parse), `SetSpec(std::unique_ptr<SpecType>)`, `GetShortName()` and
// `Initialize(std::string_view) -> absl::Status`.
#ifndef LEXORA_NLP_COMPONENTS_NLP_COMPONENT_FACTORY_H_
#define LEXORA_NLP_COMPONENTS_NLP_COMPONENT_FACTORY_H_

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/synchronization/mutex.h"
#include "base/strings.h"
#include "nlp/components/nlp_component_registry.h"

namespace nlp {

class NLPComponentFactoryImpl {
 public:
  // type = text before the first ":", options = text after it; false for an empty type.
  // REQUIRES: type != nullptr, options != nullptr.
  static bool ParseSpec(std::string_view spec, std::string* type, std::string* options);

  // Tries the type as given, then followed by base_name, then that with its first letter
  // upper-cased, then the upper-cased type followed by base_name. Writes the registered
  // spelling into valid_type (when not null). A warning lists the group when none matches.
  static bool FindValidTypeImpl(const std::string& group, const std::string& type,
                                const std::string& base_name, std::string* valid_type);

  // The shared key: group + "::" + type + ":" + options (the ":" always present).
  static std::string FullName(std::string_view group, std::string_view type,
                              std::string_view options);

  // The shared instance for the key, made uninitialised when absent (*is_new then true);
  // null for an unknown type. Every non-null result holds one more reference.
  // REQUIRES: create_shared_lock() held, is_new != nullptr.
  static RegistrableNLPComponent* CreateSharedNoInitializeImpl(std::string_view group,
                                                               std::string_view type,
                                                               std::string_view options,
                                                               bool* is_new);

  // Drops one reference; the last one destroys the component. False (with an error log)
  // for a component that is not shared.
  static bool ReleaseSharedImpl(RegistrableNLPComponent* component);
  // As ReleaseSharedImpl. REQUIRES: create_shared_lock() held.
  static bool ReleaseSharedLocked(RegistrableNLPComponent* component);

  static absl::Mutex& create_shared_lock();
};

template <typename T>
class NLPComponentFactoryWithStatus : public NLPComponentFactoryImpl {
 public:
  explicit NLPComponentFactoryWithStatus(std::string base_name)
      : base_name_(std::move(base_name)) {}
  NLPComponentFactoryWithStatus() : base_name_(NLPComponentRegistrar<T>::kGroupName) {}
  virtual ~NLPComponentFactoryWithStatus() = default;

  bool FindValidType(const std::string& type, std::string* valid_type) const {
    return FindValidTypeImpl(NLPComponentRegistrar<T>::kGroupName, type, base_name_, valid_type);
  }

  // A new, uninitialised instance owned by the caller, or null for an unknown type.
  T* CreateNoInitialize(const std::string& type) const {
    std::string valid;
    if (!FindValidType(type, &valid)) return nullptr;
    return NLPComponentRegistrar<T>::TryCreateByName(valid);
  }

  const std::string& base_name() const { return base_name_; }

 private:
  std::string base_name_;
};

// Creation without a cache: each Create makes a new component; CreateShared hands out the
// one process-wide instance of (group, type, options).
template <typename T>
class NLPComponentFactory : public NLPComponentFactoryWithStatus<T> {
 public:
  using NLPComponentFactoryWithStatus<T>::NLPComponentFactoryWithStatus;

  virtual absl::StatusOr<std::unique_ptr<T>> Create(std::string_view spec) const {
    std::string type;
    std::string options;
    if (!NLPComponentFactoryImpl::ParseSpec(spec, &type, &options)) {
      return absl::InvalidArgumentError(absl::StrCat("Malformed component spec '", lexora::AsAbsl(spec), "'"));
    }
    return Create(type, options);
  }

  virtual absl::StatusOr<std::unique_ptr<T>> Create(std::string_view name,
                                                     std::string_view options) const {
    std::unique_ptr<T> component(this->CreateNoInitialize(std::string(name)));
    if (component == nullptr) return UnknownType(name);
    if (absl::Status status = component->Initialize(options); !status.ok()) return status;
    return component;
  }

  // The shared instance, initialised by whoever made it; the last holder's release
  // destroys it. A failed initialisation is returned and the instance dropped.
  virtual absl::StatusOr<std::shared_ptr<T>> CreateShared(std::string_view name,
                                                          std::string_view options) const {
    std::string valid;
    if (!this->FindValidType(std::string(name), &valid)) return UnknownType(name);
    absl::MutexLock lock(&NLPComponentFactoryImpl::create_shared_lock());
    bool is_new = false;
    RegistrableNLPComponent* shared = NLPComponentFactoryImpl::CreateSharedNoInitializeImpl(
        NLPComponentRegistrar<T>::kGroupName, valid, options, &is_new);
    if (shared == nullptr) return UnknownType(name);
    T* component = static_cast<T*>(shared);
    if (is_new) {
      if (absl::Status status = component->Initialize(options); !status.ok()) {
        // Dropped before the lock opens, so nobody is handed an uninitialised instance.
        NLPComponentFactoryImpl::ReleaseSharedLocked(shared);
        return status;
      }
    }
    return std::shared_ptr<T>(component, [](T* released) {
      NLPComponentFactoryImpl::ReleaseSharedImpl(released);
    });
  }

 private:
  static absl::Status UnknownType(std::string_view name) {
    return absl::InvalidArgumentError(
        absl::StrCat("Failed to create ", NLPComponentRegistrar<T>::kGroupName, " with spec '",
                     lexora::AsAbsl(name), "' Available components are '",
                     absl::StrJoin(NLPComponentRegistrar<T>::ListComponents(), ", "), "'"));
  }
};

// A cache of initialised components of base T, owned by the factory.
template <typename T>
class ComponentFactory : protected NLPComponentFactoryWithStatus<T> {
 public:
  using SpecT = typename T::SpecType;
  // Called on a new component before it is initialised; a non-OK status drops it.
  using OnCreated = std::function<absl::Status(const SpecT&, T*)>;

  ComponentFactory() = default;
  ComponentFactory(const ComponentFactory&) = delete;
  ComponentFactory& operator=(const ComponentFactory&) = delete;
  virtual ~ComponentFactory() { Clear(nullptr); }

  // The component for spec, made, initialised and registered on first request (by
  // specification or short name). The factory keeps ownership.
  absl::StatusOr<T*> CreateComponentWithStatus(std::string_view spec,
                                               const OnCreated& on_created) {
    absl::Mutex* spec_mutex = SpecMutex(spec);
    absl::MutexLock creation(spec_mutex);
    if (T* existing = GetComponent(spec); existing != nullptr) return existing;
    absl::StatusOr<SpecT> parsed = SpecT::Parse(spec);
    if (!parsed.ok()) return parsed.status();
    std::unique_ptr<T> component(this->CreateNoInitialize(parsed->GetName()));
    if (component != nullptr && on_created) {
      if (absl::Status status = on_created(*parsed, component.get()); !status.ok()) {
        return status;
      }
    }
    if (component == nullptr) {
      return absl::InvalidArgumentError(absl::StrCat(
          "Failed to create ", NLPComponentRegistrar<T>::kGroupName, " with spec '", lexora::AsAbsl(spec),
          "' Available components are '",
          absl::StrJoin(NLPComponentRegistrar<T>::ListComponents(), ", "), "'"));
    }
    const std::string options = parsed->GetOptions();
    component->SetSpec(std::make_unique<SpecT>(*std::move(parsed)));
    if (absl::Status status = component->Initialize(options); !status.ok()) return status;
    T* made = component.get();
    if (absl::Status status = RegisterComponent(spec, std::move(component)); !status.ok()) {
      return status;
    }
    return made;
  }

  absl::StatusOr<T*> CreateComponent(std::string_view spec) {
    return CreateComponentWithStatus(spec, nullptr);
  }
  absl::StatusOr<T*> CreateComponent(std::string_view spec, const OnCreated& on_created) {
    return CreateComponentWithStatus(spec, on_created);
  }

  // The registered component for a specification or a short name, or null.
  T* GetComponent(std::string_view spec_or_short_name) const {
    absl::ReaderMutexLock lock(&mutex_);
    std::string key(spec_or_short_name);
    if (auto it = shortnames_.find(key); it != shortnames_.end()) key = it->second;
    auto it = components_.find(key);
    return it == components_.end() ? nullptr : it->second.get();
  }

  std::set<std::string> GetShortNames() const {
    absl::ReaderMutexLock lock(&mutex_);
    return ShortNamesLocked();
  }

  // Takes ownership; a specification or short name registered before is refused (and the
  // component destroyed).
  absl::Status RegisterComponent(std::string_view spec, std::unique_ptr<T> component) {
    absl::MutexLock lock(&mutex_);
    const std::string key(spec);
    const std::string short_name = component->GetShortName();
    if (components_.contains(key)) {
      return absl::AlreadyExistsError(absl::StrCat(
          "Double insertion of ", NLPComponentRegistrar<T>::kGroupName, " '", key, "'"));
    }
    if (shortnames_.contains(short_name)) {
      return absl::AlreadyExistsError(absl::StrCat(
          "Double insertion of ", NLPComponentRegistrar<T>::kGroupName, " '", key,
          "' and short name '", short_name, "'. Short names must be unique. ",
          "Check if you have used the short name '", short_name, "' twice ",
          "in your list of component specs. Existing short names: ", "GetShortNames()", " = ",
          absl::StrJoin(ShortNamesLocked(), ", ")));
    }
    components_.emplace(key, std::move(component));
    shortnames_.emplace(short_name, key);
    return absl::OkStatus();
  }

  // Calls fn(component, args...) on every registered component under the reader lock.
  template <typename Fn, typename... Args>
  void Apply(Fn fn, Args&&... args) const {
    absl::ReaderMutexLock lock(&mutex_);
    for (const auto& [spec, component] : components_) {
      std::invoke(fn, *component, std::forward<Args>(args)...);
    }
  }

  // Destroys every component and creation lock; `then` runs under the lock.
  void Clear(const std::function<void()>& then) {
    absl::MutexLock lock(&mutex_);
    components_.clear();
    shortnames_.clear();
    spec_mutexes_.clear();
    if (then) then();
  }

 protected:
  // The process-wide factory of type F, never destroyed.
  template <typename F>
  static F* SingletonOf() {
    static F* const factory = new F;
    return factory;
  }

  // The factory of type F shared while somebody holds it; afterwards a fresh one.
  template <typename F>
  static std::shared_ptr<F> SharedOf() {
    static absl::Mutex* const mutex = new absl::Mutex;
    static std::weak_ptr<F>* const factory_ptr = new std::weak_ptr<F>;
    absl::MutexLock lock(mutex);
    if (std::shared_ptr<F> live = factory_ptr->lock()) return live;
    auto made = std::make_shared<F>();
    *factory_ptr = made;
    return made;
  }

 private:
  absl::Mutex* SpecMutex(std::string_view spec) {
    absl::MutexLock lock(&mutex_);
    std::unique_ptr<absl::Mutex>& slot = spec_mutexes_[std::string(spec)];
    if (slot == nullptr) slot = std::make_unique<absl::Mutex>();
    return slot.get();
  }

  std::set<std::string> ShortNamesLocked() const ABSL_SHARED_LOCKS_REQUIRED(mutex_) {
    std::set<std::string> names;
    for (const auto& [name, spec] : shortnames_) names.insert(name);
    return names;
  }

  absl::flat_hash_map<std::string, std::unique_ptr<T>> components_ ABSL_GUARDED_BY(mutex_);
  absl::flat_hash_map<std::string, std::string> shortnames_ ABSL_GUARDED_BY(mutex_);
  mutable absl::Mutex mutex_;
  absl::flat_hash_map<std::string, std::unique_ptr<absl::Mutex>> spec_mutexes_
      ABSL_GUARDED_BY(mutex_);
};

}  // namespace nlp

#endif  // LEXORA_NLP_COMPONENTS_NLP_COMPONENT_FACTORY_H_
