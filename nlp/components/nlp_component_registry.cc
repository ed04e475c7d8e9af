#include "nlp/components/nlp_component_registry.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/logging.h"
#include "base/strings.h"

namespace {

struct Creators {
  std::mutex mu;
  std::map<std::string, NLPComponentRegistrarImpl::Creator, std::less<>> creators;
};

// Created on first use and never destroyed, so that registration works in whatever order
// the static initialisers run and lookups stay valid during shutdown.
Creators& GetCreators() {
  static Creators* creators = new Creators;
  return *creators;
}

std::string FullKey(std::string_view group, std::string_view name) {
  return absl::StrCat(lexora::AsAbsl(group), NLPComponentRegistrarImpl::kGroupSeparator,
                      lexora::AsAbsl(name));
}

bool IsRefusedName(std::string_view name) {
  return name.empty() || name.find(NLPComponentRegistrarImpl::kGroupSeparator) !=
                             std::string_view::npos;
}

// Looks group::name up; null when unknown. An empty table means no component family was
// linked into the executable (so far the shape of a build without them); the names come
// from model data, so the name is then unknown rather than the process stopped.
NLPComponentRegistrarImpl::Creator FindCreator(std::string_view group, std::string_view name) {
  Creators& creators = GetCreators();
  const std::string key = FullKey(group, name);
  std::lock_guard<std::mutex> lock(creators.mu);
  if (creators.creators.empty()) {
    LX_VLOG(1) << "No NLP components ever registered when asking for " << key;
    return nullptr;
  }
  if (IsRefusedName(name)) return nullptr;
  const auto it = creators.creators.find(key);
  return it == creators.creators.end() ? nullptr : it->second;
}

}  // namespace

bool NLPComponentRegistrarImpl::RegisterComponent(const char* group, const char* name,
                                                  Creator creator) {
  const std::string_view group_text = group == nullptr ? "" : group;
  const std::string_view name_text = name == nullptr ? "" : name;
  LX_VLOG(1) << "Registering NLPComponent '" << name_text << "' with group name '" << group_text
             << "'";
  if (IsRefusedName(name_text)) {
    LX_LOG(ERROR) << "Refused NLPComponent '" << name_text << "' with group name '" << group_text
                  << "': a name must be non-empty and must not contain \"" << kGroupSeparator
                  << "\".";
    return false;
  }
  Creators& creators = GetCreators();
  std::lock_guard<std::mutex> lock(creators.mu);
  auto [it, inserted] = creators.creators.emplace(FullKey(group_text, name_text), creator);
  if (!inserted) {
    LX_LOG(ERROR) << "Duplicate NLPComponent '" << name_text << "' with group name '"
                  << group_text << "'.";
    it->second = creator;
  }
  return true;
}

bool NLPComponentRegistrarImpl::IsValidName(std::string_view group, std::string_view name) {
  return FindCreator(group, name) != nullptr;
}

RegistrableNLPComponent* NLPComponentRegistrarImpl::TryCreateByName(std::string_view group,
                                                                    std::string_view name) {
  const Creator creator = FindCreator(group, name);
  return creator == nullptr ? nullptr : creator();
}

RegistrableNLPComponent* NLPComponentRegistrarImpl::CreateByName(std::string_view group,
                                                                 std::string_view name) {
  RegistrableNLPComponent* component = TryCreateByName(group, name);
  LX_CHECK(component != nullptr) << "Failed to create " << group << " of type " << name
                                 << "; registered " << group << " members are: "
                                 << absl::StrJoin(ListComponents(group), ", ");
  return component;
}

std::vector<std::string> NLPComponentRegistrarImpl::ListComponents(std::string_view group) {
  // The separator belongs to the prefix: a group never lists another group whose name
  // merely begins with the same characters.
  const std::string prefix = FullKey(group, "");
  Creators& creators = GetCreators();
  std::lock_guard<std::mutex> lock(creators.mu);
  std::vector<std::string> keys;
  for (auto it = creators.creators.lower_bound(prefix);
       it != creators.creators.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
    keys.push_back(it->first);
  }
  return keys;
}

namespace nlp_component_registry_internal {

void MissingGroupName(std::string_view name) {
  if (name.empty()) {
    LX_LOG(FATAL) << "Did you forget to include DEFINE_NLP_COMPONENT_REGISTRAR_GROUP()?";
  } else {
    LX_LOG(FATAL) << "Did you forget to include DEFINE_NLP_COMPONENT_REGISTRAR_GROUP()?"
                  << " component:" << name;
  }
  std::abort();
}

}  // namespace nlp_component_registry_internal
