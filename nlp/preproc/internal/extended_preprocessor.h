// A chain of pre-processing components built from one list of specifications
// ("Class/short:key=value:...", separated by ","), run per call by a to-do list of
// component names (short names or specifications, separated by ":"). Splitting,
// tokenising and annotating components run in that phase order.
//
// Construction can fail (a malformed list, an unknown class, a component that refuses its
// options): status() then says why and the chain must not be used. Create() returns the
// failure as a status.
//
// Thread safety: the run operations are const and keep their state per call; one chain may
// serve several threads at once.
#ifndef LEXORA_NLP_PREPROC_INTERNAL_EXTENDED_PREPROCESSOR_H_
#define LEXORA_NLP_PREPROC_INTERNAL_EXTENDED_PREPROCESSOR_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "nlp/preproc/internal/extended_preproc_options.h"
#include "nlp/preproc/internal/preproc_component.h"
#include "nlp/segment/segment.pb.h"

namespace nlp {

struct ExtendedPreprocSpec {
  std::string preproc_spec;
  // Carried for callers that pass them; not read.
  std::string spec2;
  std::string spec3;
  std::string spec4;
  // When it refers to a live factory, the chain runs on it and preproc_spec must be empty.
  std::weak_ptr<PreprocComponentFactory> prepopulated_factory;
  bool flag = false;
};

class ExtendedPreprocessor {
 public:
  ExtendedPreprocessor(std::string_view preproc_spec, std::string_view, std::string_view,
                       std::string_view, bool use_shared_factory, bool);
  ExtendedPreprocessor(const ExtendedPreprocSpec& spec, bool use_shared_factory);
  ExtendedPreprocessor(const ExtendedPreprocessor&) = delete;
  ExtendedPreprocessor& operator=(const ExtendedPreprocessor&) = delete;
  ~ExtendedPreprocessor();

  // A chain whose every component was built, or why not. NOT_FOUND when the only fault is
  // that some classes are not registered (the message names them).
  static absl::StatusOr<std::unique_ptr<ExtendedPreprocessor>> Create(
      const ExtendedPreprocSpec& spec, bool use_shared_factory);

  const absl::Status& status() const { return status_; }

  // *segments becomes the text cut into segments and initial tokens, then `todo` runs.
  absl::Status PreprocessUsingText(const ExtendedPreprocOptions& options, std::string_view todo,
                                   std::string_view text, std::vector<Segment>* segments) const;
  absl::Status PreprocessUsingSegments(const ExtendedPreprocOptions& options,
                                       std::string_view todo,
                                       std::vector<Segment>* segments) const;

  // The to-do list without the names whose component is in `mode` (unknown names are
  // dropped with an error log).
  std::string GetReducedTodoString(std::string_view todo,
                                   const PreprocComponentProcessMode& mode) const;
  // The to-do list without the names listed in `remove`; a piece holding ".*" is a pattern
  // that must match a whole name.
  std::string GetReducedTodoString(std::string_view todo, std::string_view remove) const;

  void ExtractAndClearCounters(CounterMap* counters) const;
  void ExtractAndResetTimeStatistics(CounterMap* /*times*/) const {}
  void UpdateTimes(const PreprocComponent* /*component*/, uint64_t /*micros*/) const {}

 private:
  absl::Status Build(const ExtendedPreprocSpec& spec, bool use_shared_factory);

  std::shared_ptr<PreprocComponentFactory> factory_;
  absl::Status status_;
};

}  // namespace nlp

#endif  // LEXORA_NLP_PREPROC_INTERNAL_EXTENDED_PREPROCESSOR_H_
