// Registries of the analysis framework's pluggable classes (feature functions, transition
// systems), one per base class, over the engine's process-wide `lexora::Registry`.
//
// A base class T derives from RegisterableClass<T> and names its registry once, in its
// header, inside namespace nlp_pelk::mobile:
//
//   PELKM_DECLARE_CLASS_REGISTRY_NAME(SentenceFeature, "sentence+index feature function");
//
// and each concrete class registers itself from a static initialiser (whole-archive
// libraries keep such registrations):
//
//   PELKM_REGISTER_CLASS(SentenceFeature, "char", CharFeature);
//
// Registration happens before main; lookups afterwards only read.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_REGISTRY_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_REGISTRY_H_

#include <memory>
#include <string>

#include "base/registry.h"
#include "nlp/pelk/components/common/mobile/lite_logging.h"

namespace nlp_pelk::mobile {

// Specialised per registrable base class by PELKM_DECLARE_CLASS_REGISTRY_NAME.
template <typename T>
struct ClassRegistryName;

namespace internal {

// The named registry of the classes derived from T.
template <typename T>
class ComponentRegistry {
 public:
  using Factory = std::unique_ptr<T> (*)();

  explicit ComponentRegistry(const char* display_name) : display_name_(display_name) {}

  const char* display_name() const { return display_name_; }

  // Refuses a taken name (logging "Duplicate component: <name>"); the first stays in force.
  bool Add(const std::string& name, Factory factory) {
    if (!::lexora::Registry<T>::Global().Register(name, factory)) {
      PELKM_LOG(ERROR) << "Duplicate component: " << name;
      return false;
    }
    return true;
  }

  // Whether `name` is registered; a miss logs "Unknown <display name> component: <name>".
  bool Lookup(const std::string& name) const {
    if (::lexora::Registry<T>::Global().IsRegistered(name)) return true;
    PELKM_LOG(ERROR) << "Unknown " << display_name_ << " component: " << name;
    return false;
  }

  // A new object of the class registered under `name`, or null.
  std::unique_ptr<T> Create(const std::string& name) const {
    if (!Lookup(name)) return nullptr;
    return ::lexora::Registry<T>::Global().Create(name);
  }

 private:
  const char* display_name_;
};

}  // namespace internal

template <typename T>
class RegisterableClass {
 public:
  // The registry of T's subclasses, created on first use and never destroyed.
  static internal::ComponentRegistry<T>* registry() {
    static auto* registry = new internal::ComponentRegistry<T>(ClassRegistryName<T>::kName);
    return registry;
  }

  // A new object of the class registered under `name`; null (and an error line) when
  // unknown.
  static std::unique_ptr<T> Create(const std::string& name) {
    std::unique_ptr<T> object = registry()->Create(name);
    if (object == nullptr) PELKM_LOG(ERROR) << "Unknown RegisterableClass " << name;
    return object;
  }
};

// Adds Derived under `name` to Base's registry, once per process; every call, the first
// included, logs "Problem registering <name>" when the name was taken.
template <typename Base, typename Derived>
bool RegisterClass(const char* name) {
  static const bool added = Base::registry()->Add(
      name, []() -> std::unique_ptr<Base> { return std::make_unique<Derived>(); });
  if (!added) PELKM_LOG(ERROR) << "Problem registering " << name;
  return added;
}

}  // namespace nlp_pelk::mobile

// Used in namespace nlp_pelk::mobile.
#define PELKM_DECLARE_CLASS_REGISTRY_NAME(Base, display_name) \
  template <>                                                 \
  struct ClassRegistryName<Base> {                            \
    static constexpr const char* kName = display_name;        \
  }

#define PELKM_INTERNAL_CONCAT2(a, b) a##b
#define PELKM_INTERNAL_CONCAT(a, b) PELKM_INTERNAL_CONCAT2(a, b)

#define PELKM_REGISTER_CLASS(Base, name, Derived)                                      \
  namespace {                                                                          \
  [[maybe_unused]] const bool PELKM_INTERNAL_CONCAT(pelkm_registered_, __COUNTER__) =  \
      ::nlp_pelk::mobile::RegisterClass<Base, Derived>(name);                          \
  }

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_REGISTRY_H_
