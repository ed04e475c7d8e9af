/*
 * Turns a specification string into one initialised, registered component and answers later
 * lookups from tables that lead to that same object. CreateComponent parses the string, builds the
 * object, attaches the specification, runs Initialize and passes the result to RegisterComponent,
 * which files it under specification, short name and language. Lookups hand out borrowed pointers,
 * good until Clear or the factory's destruction. Components count events under their own lock, and
 * ExtractAndClearCounters gathers those counts.
 */
#include "nlp/postproc/postproc_component.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "i18n/languages/internal/languages.h"

DEFINE_NLP_COMPONENT_REGISTRAR_GROUP(nlp::PostprocComponent, "nlp::PostprocComponent");

namespace nlp {

absl::Status PostprocComponent::Initialize(const std::string& /*options*/) {
  return absl::OkStatus();
}

absl::Status PostprocComponent::Postprocess(const PostprocOptions& /*options*/,
                                            PreProcText* /*pptext*/) const {
  return absl::UnimplementedError(
      absl::StrCat("You need to provide an implementation for component ", GetName()));
}

std::string PostprocComponent::GetName() const {
  LX_CHECK(spec_ != nullptr) << "spec_ != nullptr";
  return spec_->GetName();
}

std::string PostprocComponent::GetShortName() const {
  LX_CHECK(spec_ != nullptr) << "spec_ != nullptr";
  return spec_->GetShortName();
}

void PostprocComponent::IncrementCounterBy(std::string_view name, uint64_t n) const {
  absl::MutexLock lock(&counters_mutex_);
  counters_[std::string(name)] += n;
}

void PostprocComponent::ClearCounters(PostprocCounterMap* map) const {
  absl::MutexLock lock(&counters_mutex_);
  if (map != nullptr) {
    // Adding and clearing under one lock keeps another thread's increment from being dropped
    // between the two. Equal names add up: 1 already in the map and 2 here give 3.
    for (const auto& [name, count] : counters_) (*map)[name] += count;
  }
  counters_.clear();
}

PostprocComponentFactory* PostprocComponentFactory::GetSingletonFactory() {
  static PostprocComponentFactory* const factory = new PostprocComponentFactory;
  return factory;
}

absl::Mutex* PostprocComponentFactory::SpecMutex(const std::string& spec) {
  absl::MutexLock lock(&mutex_);
  // The mutex sits on the heap, so its address survives a rehash of the table. Clear leaves these
  // entries alone, since a creating thread may still hold one.
  std::unique_ptr<absl::Mutex>& slot = spec_mutexes_[spec];
  if (slot == nullptr) slot = std::make_unique<absl::Mutex>();
  return slot.get();
}

PostprocComponent* PostprocComponentFactory::CreateComponent(const std::string& spec) {
  // Threads asking for the same string queue here, and the later one finds the finished component
  // just below. The lock is held through Initialize, so an Initialize that asks this factory for
  // its own specification would block on itself.
  absl::MutexLock creation(SpecMutex(spec));
  if (PostprocComponent* existing = GetComponent(spec); existing != nullptr) return existing;
  LX_VLOG(1) << "Create component with spec: " << spec;
  absl::StatusOr<ComponentWorkerSpec> parsed = ComponentWorkerSpec::Parse(spec);
  std::unique_ptr<PostprocComponent> component;
  if (parsed.ok()) component.reset(CreateNoInitialize(parsed->GetName()));
  if (component == nullptr) {
    LX_LOG(ERROR) << "Failed to create PostprocComponent with spec '" << spec << "'";
    return nullptr;
  }
  // Copied out before the parsed specification is moved into the component. The specification must
  // be attached before Initialize, which may call GetShortName.
  const std::string options = parsed->GetOptions();
  component->SetSpec(std::make_unique<ComponentWorkerSpec>(*std::move(parsed)));
  if (absl::Status status = component->Initialize(options); !status.ok()) {
    LX_LOG(ERROR) << "Failed to initialize PostprocComponent with spec '" << spec << "; "
                  << status;
    return nullptr;
  }
  // After success the factory's table owns the object, so the local pointer must let go with
  // release(). After a refusal the local pointer still owns it and deletes it on return.
  if (absl::Status status = RegisterComponent(spec, component.get()); !status.ok()) {
    LX_LOG(ERROR) << "Failed to register PostprocComponent with spec '" << spec << "'; "
                  << status;
    return nullptr;
  }
  return component.release();
}

PostprocComponent* PostprocComponentFactory::GetComponent(
    const std::string& spec_or_short_name) const {
  absl::ReaderMutexLock lock(&mutex_);
  const std::string* key = &spec_or_short_name;
  if (auto it = specs_by_short_name_.find(spec_or_short_name); it != specs_by_short_name_.end()) {
    key = &it->second;
  }
  auto it = components_.find(*key);
  return it == components_.end() ? nullptr : it->second.get();
}

const PostprocComponent* PostprocComponentFactory::GetComponent(
    const i18n::languages::Language& language) const {
  absl::ReaderMutexLock lock(&mutex_);
  auto it = components_by_language_.find(static_cast<int>(language));
  return it == components_by_language_.end() ? nullptr : it->second;
}

const PostprocComponent* PostprocComponentFactory::GetComponentOrDie(
    const i18n::languages::Language& language) const {
  const PostprocComponent* component = GetComponent(language);
  LX_CHECK(component != nullptr) << "Unable to get component for language: "
                                 << LanguageName(language);
  return component;
}

void PostprocComponentFactory::GetAllComponents(
    std::vector<const PostprocComponent*>* components) const {
  components->clear();
  absl::ReaderMutexLock lock(&mutex_);
  for (const auto& [spec, component] : components_) components->push_back(component.get());
}

void PostprocComponentFactory::ExtractAndClearCounters(PostprocCounterMap* counters) const {
  absl::ReaderMutexLock lock(&mutex_);
  // A reader lock is enough, because the table itself stays unchanged and ClearCounters takes the
  // component's own lock.
  for (const auto& [spec, component] : components_) component->ClearCounters(counters);
}

absl::Status PostprocComponentFactory::RegisterComponent(std::string_view spec,
                                                         PostprocComponent* component) {
  const std::string key(spec);
  const std::string short_name = component->GetShortName();
  const i18n::languages::Language language = component->Language();
  absl::MutexLock lock(&mutex_);
  // All three checks come before the first insertion, so a refusal leaves every table as it was. A
  // component whose Language() stays UNKNOWN_LANGUAGE occupies that key like any other, and a
  // second one is refused.
  if (components_.contains(key)) {
    return absl::AlreadyExistsError(absl::StrCat("Double insertion of component: ", key, ". "));
  }
  if (specs_by_short_name_.contains(short_name)) {
    return absl::AlreadyExistsError(absl::StrCat("Double insertion of component: ", key,
                                                 " and shortname: ", short_name, ". "));
  }
  if (components_by_language_.contains(static_cast<int>(language))) {
    return absl::AlreadyExistsError(absl::StrCat(
        "Double insertion of component for language: ", LanguageName(language), ". "));
  }
  components_.emplace(key, std::unique_ptr<PostprocComponent>(component));
  specs_by_short_name_.emplace(short_name, key);
  components_by_language_.emplace(static_cast<int>(language), component);
  return absl::OkStatus();
}

void PostprocComponentFactory::Clear() {
  absl::MutexLock lock(&mutex_);
  // The raw pointers go before the table that owns the objects, so no index entry outlives its
  // component.
  components_by_language_.clear();
  specs_by_short_name_.clear();
  components_.clear();
}

}  // namespace nlp
