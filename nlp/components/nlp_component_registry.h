// The process-wide table through which every pluggable pre- and post-processing component
// is found by name.
//
// A component base type declares its group once in its header and defines it once in a
// source file; every concrete class registers itself from a static initialiser:
//
//   // preproc_component.h
//   DECLARE_NLP_COMPONENT_REGISTRAR_GROUP(nlp::PreprocComponent);
//   // preproc_component.cc
//   DEFINE_NLP_COMPONENT_REGISTRAR_GROUP(nlp::PreprocComponent, "nlp::PreprocComponent");
//   // preproc_add_period.cc (inside namespace nlp), in an ALWAYSLINK library
//   REGISTER_NLP_COMPONENT(nlp::PreprocComponent, PreprocAddPeriod);
//
// Both group macros stand at global namespace scope.
//
// Keys are group + "::" + name, compared byte for byte and kept in ascending order. A key
// registered twice logs an error and the later creator wins. A name that contains "::" is
// refused, because it could collide with the key of another group.
//
// Thread safety: every operation may be called from any thread. Registration happens
// during static initialisation; lookups afterwards only read.
#ifndef LEXORA_NLP_COMPONENTS_NLP_COMPONENT_REGISTRY_H_
#define LEXORA_NLP_COMPONENTS_NLP_COMPONENT_REGISTRY_H_

#include <string>
#include <string_view>
#include <vector>

// Root of everything the registry creates.
class RegistrableNLPComponent {
 public:
  virtual ~RegistrableNLPComponent() = default;
};

class NLPComponentRegistrarImpl {
 public:
  // Returns a new, default-constructed component; the caller owns it.
  using Creator = RegistrableNLPComponent* (*)();

  inline static constexpr char kGroupSeparator[] = "::";

  // Adds or replaces the creator of group::name. False (with an error log) when the name
  // is empty or contains "::"; a null group counts as empty.
  static bool RegisterComponent(const char* group, const char* name, Creator creator);

  // Whether group::name is registered.
  static bool IsValidName(std::string_view group, std::string_view name);

  // A new instance of group::name, or null when it is unknown. The path for every name
  // that comes from model data.
  static RegistrableNLPComponent* TryCreateByName(std::string_view group, std::string_view name);

  // As TryCreateByName, but an unknown key stops the program: only for names fixed in code.
  static RegistrableNLPComponent* CreateByName(std::string_view group, std::string_view name);

  // The full keys (group + "::" + name) of the group, ascending.
  static std::vector<std::string> ListComponents(std::string_view group);
};

// Typed access for one component base type T (which derives from RegistrableNLPComponent
// as its only base). kGroupName is defined by DEFINE_NLP_COMPONENT_REGISTRAR_GROUP.
template <typename T>
class NLPComponentRegistrar {
 public:
  static const char* const kGroupName;

  static std::vector<std::string> ListComponents() {
    CheckGroupName("");
    return NLPComponentRegistrarImpl::ListComponents(kGroupName);
  }

  static T* TryCreateByName(std::string_view name) {
    CheckGroupName(name);
    return static_cast<T*>(NLPComponentRegistrarImpl::TryCreateByName(kGroupName, name));
  }

 private:
  static void CheckGroupName(std::string_view name);
};

namespace nlp_component_registry_internal {
[[noreturn]] void MissingGroupName(std::string_view name);
}  // namespace nlp_component_registry_internal

template <typename T>
void NLPComponentRegistrar<T>::CheckGroupName(std::string_view name) {
  if (kGroupName == nullptr || *kGroupName == '\0') {
    nlp_component_registry_internal::MissingGroupName(name);
  }
}

#define DECLARE_NLP_COMPONENT_REGISTRAR_GROUP(base) \
  template <>                                       \
  const char* const ::NLPComponentRegistrar<base>::kGroupName

#define DEFINE_NLP_COMPONENT_REGISTRAR_GROUP(base, group_name) \
  template <>                                                  \
  const char* const ::NLPComponentRegistrar<base>::kGroupName = group_name

#define LX_NLP_REGISTRY_CONCAT2(a, b) a##b
#define LX_NLP_REGISTRY_CONCAT(a, b) LX_NLP_REGISTRY_CONCAT2(a, b)

// Registers `cls` (default-constructible, derived from `base`) under the name "cls".
#define REGISTER_NLP_COMPONENT(base, cls) REGISTER_NLP_COMPONENT_AS(base, cls, #cls)

// Registers `cls` under an explicit name (for a class written with its namespace).
// The group pointer is constant-initialised, so it is usable from any static initialiser.
#define REGISTER_NLP_COMPONENT_AS(base, cls, name)                                        \
  [[maybe_unused]] static const bool LX_NLP_REGISTRY_CONCAT(lx_nlp_component_registered_, \
                                                            __LINE__) =                   \
      ::NLPComponentRegistrarImpl::RegisterComponent(                                     \
          ::NLPComponentRegistrar<base>::kGroupName, name,                                \
          []() -> ::RegistrableNLPComponent* { return new cls; })

#endif  // LEXORA_NLP_COMPONENTS_NLP_COMPONENT_REGISTRY_H_
