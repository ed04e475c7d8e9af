// The base of every pre-processing step a chain runs, and the factory that makes them.
//
// A component works in one phase: splitting raw text into segments, tokenising segments,
// annotating tokenised segments, or "arbitrary" (the phase of the component before it).
// Components are shared read-only between threads after Initialize; only the counters
// change, under their own lock.
#ifndef LEXORA_NLP_PREPROC_INTERNAL_PREPROC_COMPONENT_H_
#define LEXORA_NLP_PREPROC_INTERNAL_PREPROC_COMPONENT_H_

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/base/thread_annotations.h"
#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/synchronization/mutex.h"
#include "nlp/components/component_spec.h"
#include "nlp/components/nlp_component_factory.h"
#include "nlp/components/nlp_component_registry.h"
#include "nlp/preproc/internal/extended_preproc_options.h"
#include "nlp/preproc/internal/preproc_segment.h"
#include "nlp/segment/segment.pb.h"

namespace nlp {

enum PreprocComponentProcessMode : int32_t {
  PREPROC_SPLIT = 0,
  PREPROC_TOKENIZE = 1,
  PREPROC_ANNOTATE = 2,
  PREPROC_ARBITRARY = 3,
};

// The enumerator name, or "" for a value outside the enumeration.
std::string PreprocComponentProcessModeName(PreprocComponentProcessMode mode);

using CounterMap = absl::flat_hash_map<std::string, uint64_t>;

class PreprocComponent : public RegistrableNLPComponent {
 public:
  using SpecType = ComponentWorkerSpec;

  ~PreprocComponent() override = default;

  // Receives the option part of the specification.
  virtual absl::Status Initialize(std::string_view /*options*/) { return absl::OkStatus(); }
  // The defaults stop the program: the chain only calls the operation of the component's
  // phase, so reaching one means a subclass forgot its override.
  virtual absl::Status Split(const ExtendedPreprocOptions& options,
                             SplittableSegment* segment) const;
  virtual absl::Status Tokenize(const ExtendedPreprocOptions& options,
                                const std::vector<TokenizableSegment*>& segments) const;
  virtual absl::Status Annotate(const ExtendedPreprocOptions& options,
                                const std::vector<AnnotatableSegment*>& segments) const;
  virtual void Lookup(const ExtendedPreprocOptions& options, const std::vector<Segment>& segments,
                      absl::flat_hash_map<std::string, std::vector<std::string>*>* results) const;
  virtual void CacheServedPairs(
      const absl::flat_hash_map<std::string, std::vector<std::string>>& pairs) const;

  PreprocComponentProcessMode GetMode() const { return mode_; }
  void SetMode(const PreprocComponentProcessMode& mode) { mode_ = mode; }
  // The enumerator name or its short word ("split", "tokenize", "annotate", "arbitrary"),
  // in any letter case; INVALID_ARGUMENT "Unknown mode '...'" otherwise (the text comes
  // from model data).
  absl::Status SetMode(std::string_view text);
  std::string GetModeName() const;
  // True in PREPROC_ARBITRARY mode or when the mode is one of `modes`.
  bool IsInModes(std::initializer_list<PreprocComponentProcessMode> modes) const;

  // REQUIRES (all three): a specification was set.
  std::string GetName() const;
  std::string GetShortName() const;
  std::string GetClientName() const;

  void IncrementCounter(std::string_view name) const { IncrementCounterBy(name, 1); }
  // Adds to the counter short name + "-" + name.
  void IncrementCounterBy(std::string_view name, uint64_t n) const;
  // Adds every counter into *out (unless out is null) and drops them.
  void ClearCounters(CounterMap* out) const;

  void SetSpec(std::unique_ptr<ComponentWorkerSpec> spec) { spec_ = std::move(spec); }
  const ComponentWorkerSpec* spec() const { return spec_.get(); }

 protected:
  PreprocComponentProcessMode mode_ = PREPROC_ARBITRARY;

 private:
  std::unique_ptr<ComponentWorkerSpec> spec_;
  mutable absl::Mutex counters_mutex_;
  mutable CounterMap counters_ ABSL_GUARDED_BY(counters_mutex_);
};

class PreprocComponentFactory : public ComponentFactory<PreprocComponent> {
 public:
  static PreprocComponentFactory* GetSingletonFactory();
  static std::shared_ptr<PreprocComponentFactory> GetSharedFactory();

  void ExtractAndClearCounters(CounterMap* counters) const;
};

}  // namespace nlp

DECLARE_NLP_COMPONENT_REGISTRAR_GROUP(nlp::PreprocComponent);

#endif  // LEXORA_NLP_PREPROC_INTERNAL_PREPROC_COMPONENT_H_
