/*
 * Hands out components that are shared by group, type and option text, and counts their users.
 * Creating looks up the combined name, makes the object through the registrar on a miss and adds
 * one to its count; releasing takes one off and deletes the object at zero. Both work on the same
 * process-wide tables, which create_shared_lock() guards. Separate helpers split a specification
 * and match a loosely written type to a registered name.
 */
#include "nlp/components/nlp_component_factory.h"

#include <cctype>

#include "base/logging.h"

namespace nlp {
namespace {

// The tables own the components. Each shared component has one entry in both maps, and its count
// is above zero between calls; code that changes one map has to keep the other in step.
struct SharedTables {
  std::map<std::string, RegistrableNLPComponent*> spec_to_pointer_map;
  std::map<RegistrableNLPComponent*, int32_t> pointer_to_count_map;
};

// Allocated once and not freed, so the tables remain usable while other static objects are
// destroyed at exit.
SharedTables& Tables() {
  static SharedTables* const tables = new SharedTables;
  return *tables;
}

std::string AsciiUpper(std::string text) {
  // The cast to unsigned char is needed because toupper is undefined for negative values, which
  // bytes above 127 can be where char is signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

absl::Mutex& NLPComponentFactoryImpl::create_shared_lock() {
  static absl::Mutex* const mutex = new absl::Mutex;
  return *mutex;
}

// Cuts at the first colon only: "Foo:a=1:b" gives "Foo" and "a=1:b". For ":x" the result is false,
// but both outputs have been written by then.
bool NLPComponentFactoryImpl::ParseSpec(std::string_view spec, std::string* type,
                                        std::string* options) {
  LX_CHECK(type != nullptr) << "type != nullptr";
  LX_CHECK(options != nullptr) << "options != nullptr";
  const size_t colon = spec.find(':');
  *type = std::string(spec.substr(0, colon));
  *options = colon == std::string_view::npos ? std::string() : std::string(spec.substr(colon + 1));
  return !type->empty();
}

// Tries four spellings and takes the first registered one. For type "foo" and base name "Bar" they
// are "foo", "fooBar", "FooBar" and "FOOBar". valid_type may be null when only the answer matters,
// and it is left alone on failure.
bool NLPComponentFactoryImpl::FindValidTypeImpl(const std::string& group, const std::string& type,
                                                const std::string& base_name,
                                                std::string* valid_type) {
  std::string with_base = type + base_name;
  std::string capitalised = with_base;
  if (!capitalised.empty()) {
    capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
  }
  const std::string candidates[] = {type, with_base, capitalised, AsciiUpper(type) + base_name};
  for (const std::string& candidate : candidates) {
    if (NLPComponentRegistrarImpl::IsValidName(group, candidate)) {
      if (valid_type != nullptr) *valid_type = candidate;
      return true;
    }
  }
  LX_LOG(WARNING) << "Couldn't match type " << type << " in group " << group
                  << " (should compile components with 'alwayslink = 1')."
                  << " Available types: "
                  << absl::StrJoin(NLPComponentRegistrarImpl::ListComponents(group), ",");
  return false;
}

// The colon before the options is written even when they are empty, as in "grp::Foo:".
std::string NLPComponentFactoryImpl::FullName(std::string_view group, std::string_view type,
                                              std::string_view options) {
  return absl::StrCat(lexora::AsAbsl(group), "::", lexora::AsAbsl(type), ":",
                      lexora::AsAbsl(options));
}

// The caller must hold create_shared_lock(), as the tables are used here without locking. Sharing
// goes by exact option text, so "a=1:b=2" and "b=2:a=1" give two objects. *is_new is true just for
// an object made by this call.
RegistrableNLPComponent* NLPComponentFactoryImpl::CreateSharedNoInitializeImpl(
    std::string_view group, std::string_view type, std::string_view options, bool* is_new) {
  LX_CHECK(is_new != nullptr) << "is_new != nullptr";
  SharedTables& tables = Tables();
  const std::string key = FullName(group, type, options);
  RegistrableNLPComponent* component = nullptr;
  *is_new = false;
  if (auto it = tables.spec_to_pointer_map.find(key); it != tables.spec_to_pointer_map.end()) {
    component = it->second;
  } else {
    component = NLPComponentRegistrarImpl::TryCreateByName(group, type);
    // Returns before either table changes, so a failed creation leaves no entry and a later call
    // tries again.
    if (component == nullptr) return nullptr;
    tables.spec_to_pointer_map.emplace(key, component);
    *is_new = true;
  }
  // A missing count starts at zero, so a new component ends up with 1 and a reused one gains one
  // user.
  if (component != nullptr) ++tables.pointer_to_count_map[component];
  return component;
}

// absl::Mutex is not reentrant: a thread that already holds the lock has to call
// ReleaseSharedLocked instead.
bool NLPComponentFactoryImpl::ReleaseSharedImpl(RegistrableNLPComponent* component) {
  absl::MutexLock lock(&create_shared_lock());
  return ReleaseSharedLocked(component);
}

// Requires the lock to be held. True means that a use was given back, whether or not the object
// was deleted; false means that the pointer is not in the tables.
bool NLPComponentFactoryImpl::ReleaseSharedLocked(RegistrableNLPComponent* component) {
  SharedTables& tables = Tables();
  auto iter = tables.pointer_to_count_map.find(component);
  if (iter == tables.pointer_to_count_map.end()) {
    LX_LOG(ERROR) << "Trying to delete non-shared component";
    return false;
  }
  LX_CHECK(iter->second > 0) << "Shared component should have been deleted in a previous call";
  if (--iter->second > 0) return true;
  // The map is keyed by name, so finding the entry of a pointer takes a linear search, done only
  // for the last user.
  auto found = tables.spec_to_pointer_map.begin();
  while (found != tables.spec_to_pointer_map.end() && found->second != component) ++found;
  LX_CHECK(found != tables.spec_to_pointer_map.end())
      << "Component in PointerToCountMap but not in SpecToPointerMap";
  // Logged before the erase, which destroys the name that is printed.
  LX_LOG(INFO) << "Delete shared component " << found->first;
  tables.spec_to_pointer_map.erase(found);
  tables.pointer_to_count_map.erase(iter);
  // Both entries are gone before the destructor runs. It runs with the lock held, so a destructor
  // that gives back other shared components must use ReleaseSharedLocked.
  delete component;
  return true;
}

}  // namespace nlp
