// The base of the post-processing components, their per-call options, and the process-wide
// factory that creates them from specification strings and finds them by specification,
// short name or language.
//
// Thread safety: components are immutable after Initialize (only their counters change,
// under their own lock) and may serve several threads at once. The factory's tables are
// guarded by one reader/writer lock; creation of one specification is serialised by that
// specification's own lock, taken before the factory lock, and the factory lock is never
// held while a component initialises.
#ifndef LEXORA_NLP_POSTPROC_POSTPROC_COMPONENT_H_
#define LEXORA_NLP_POSTPROC_POSTPROC_COMPONENT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "i18n/languages/internal/languages.pb.h"
#include "nlp/components/component_spec.h"
#include "nlp/components/nlp_component_factory.h"
#include "nlp/components/nlp_component_registry.h"

class PreProcText;

namespace nlp {

struct PostprocOptions {
  PostprocOptions() = default;
  explicit PostprocOptions(i18n::languages::Language language) : language(language) {}
  PostprocOptions(i18n::languages::Language language, std::string_view source_text,
                  bool is_partial_sentence, bool is_title_or_headline)
      : language(language),
        source_text(source_text),
        is_partial_sentence(is_partial_sentence),
        is_title_or_headline(is_title_or_headline) {}

  // The target language of the sentence.
  i18n::languages::Language language = i18n::languages::UNKNOWN_LANGUAGE;
  // The source sentence that was translated.
  std::string source_text;
  // A fragment: not capitalised.
  bool is_partial_sentence = false;
  bool is_title_or_headline = false;
};

using PostprocCounterMap = std::map<std::string, uint64_t>;

class PostprocComponent : public RegistrableNLPComponent {
 public:
  using SpecType = ComponentWorkerSpec;

  ~PostprocComponent() override = default;

  // Receives the option part of the specification.
  virtual absl::Status Initialize(const std::string& options);
  // Repairs the tokens of `pptext` in place. The default is UNIMPLEMENTED.
  virtual absl::Status Postprocess(const PostprocOptions& options, PreProcText* pptext) const;
  virtual i18n::languages::Language Language() const { return language_; }

  // REQUIRES (both): a specification was attached (a check failure otherwise).
  std::string GetName() const;
  std::string GetShortName() const;

  void IncrementCounter(std::string_view name) const { IncrementCounterBy(name, 1); }
  void IncrementCounterBy(std::string_view name, uint64_t n) const;
  // Adds every counter into *map (unless map is null) and drops them.
  void ClearCounters(PostprocCounterMap* map) const;

  void SetSpec(std::unique_ptr<ComponentWorkerSpec> spec) { spec_ = std::move(spec); }
  const ComponentWorkerSpec* spec() const { return spec_.get(); }

 protected:
  i18n::languages::Language language_ = i18n::languages::UNKNOWN_LANGUAGE;

 private:
  std::unique_ptr<ComponentWorkerSpec> spec_;
  mutable absl::Mutex counters_mutex_;
  mutable PostprocCounterMap counters_ ABSL_GUARDED_BY(counters_mutex_);
};

class PostprocComponentFactory : public NLPComponentFactoryWithStatus<PostprocComponent> {
 public:
  PostprocComponentFactory() : NLPComponentFactoryWithStatus("PostprocComponent") {}
  PostprocComponentFactory(const PostprocComponentFactory&) = delete;
  PostprocComponentFactory& operator=(const PostprocComponentFactory&) = delete;
  ~PostprocComponentFactory() override { Clear(); }

  // The process-wide factory, never destroyed.
  static PostprocComponentFactory* GetSingletonFactory();

  // The component for a specification (or a registered short name), created, initialised
  // and registered on first request; null (with an error log) when the class is unknown,
  // initialisation fails or the specification, short name or language is taken. The
  // factory keeps ownership.
  PostprocComponent* CreateComponent(const std::string& spec);

  PostprocComponent* GetComponent(const std::string& spec_or_short_name) const;
  const PostprocComponent* GetComponent(const i18n::languages::Language& language) const;
  // As GetComponent, but a missing component is a check failure: for languages whose
  // component the caller created itself.
  const PostprocComponent* GetComponentOrDie(const i18n::languages::Language& language) const;
  // Every component, in specification order.
  void GetAllComponents(std::vector<const PostprocComponent*>* components) const;
  void ExtractAndClearCounters(PostprocCounterMap* counters) const;

  // All or nothing: ALREADY_EXISTS when the specification, the component's short name or
  // its language is taken (the caller then still owns the component).
  absl::Status RegisterComponent(std::string_view spec, PostprocComponent* component);
  // Destroys every component.
  void Clear();

 private:
  absl::Mutex* SpecMutex(const std::string& spec);

  mutable absl::Mutex mutex_;
  std::map<std::string, std::unique_ptr<PostprocComponent>> components_ ABSL_GUARDED_BY(mutex_);
  absl::flat_hash_map<std::string, std::string> specs_by_short_name_ ABSL_GUARDED_BY(mutex_);
  absl::flat_hash_map<int, PostprocComponent*> components_by_language_ ABSL_GUARDED_BY(mutex_);
  absl::flat_hash_map<std::string, std::unique_ptr<absl::Mutex>> spec_mutexes_
      ABSL_GUARDED_BY(mutex_);
};

}  // namespace nlp

DECLARE_NLP_COMPONENT_REGISTRAR_GROUP(nlp::PostprocComponent);

#endif  // LEXORA_NLP_POSTPROC_POSTPROC_COMPONENT_H_
