#include "nlp/preproc/internal/extended_preprocessor.h"

#include <list>
#include <set>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/strings.h"
#include "nlp/components/component_utilities.h"
#include "nlp/preproc/internal/preproc_utilities.h"
#include "re2/re2.h"

namespace nlp {
namespace {

std::vector<std::string> SplitTodo(std::string_view todo) {
  return absl::StrSplit(lexora::AsAbsl(todo), ':', absl::SkipEmpty());
}

}  // namespace

ExtendedPreprocessor::ExtendedPreprocessor(std::string_view preproc_spec, std::string_view spec2,
                                           std::string_view spec3, std::string_view spec4,
                                           bool use_shared_factory, bool flag)
    : ExtendedPreprocessor(ExtendedPreprocSpec{std::string(preproc_spec), std::string(spec2),
                                               std::string(spec3), std::string(spec4),
                                               {}, flag},
                           use_shared_factory) {}

ExtendedPreprocessor::ExtendedPreprocessor(const ExtendedPreprocSpec& spec,
                                           bool use_shared_factory) {
  status_ = Build(spec, use_shared_factory);
}

ExtendedPreprocessor::~ExtendedPreprocessor() = default;

absl::StatusOr<std::unique_ptr<ExtendedPreprocessor>> ExtendedPreprocessor::Create(
    const ExtendedPreprocSpec& spec, bool use_shared_factory) {
  auto preprocessor = std::make_unique<ExtendedPreprocessor>(spec, use_shared_factory);
  if (!preprocessor->status().ok()) return preprocessor->status();
  return preprocessor;
}

absl::Status ExtendedPreprocessor::Build(const ExtendedPreprocSpec& spec,
                                         bool use_shared_factory) {
  if (std::shared_ptr<PreprocComponentFactory> given = spec.prepopulated_factory.lock()) {
    LX_CHECK(spec.preproc_spec.empty())
        << "Expected empty preproc_spec when using a prepopulated factory, but "
        << "got: '" << spec.preproc_spec << "'";
    factory_ = std::move(given);
  } else if (use_shared_factory) {
    factory_ = PreprocComponentFactory::GetSharedFactory();
  } else {
    factory_ = std::make_shared<PreprocComponentFactory>();
  }
  absl::StatusOr<std::set<std::string>> specs =
      ComponentUtilities::GetComponentSpecs(spec.preproc_spec);
  if (!specs.ok()) return specs.status();
  // Every registered component is built first, so that a component that refuses its
  // options is reported even when others are missing from this build.
  std::set<std::string> unregistered;
  for (const std::string& component_spec : *specs) {
    const std::string name = ComponentUtilities::GetComponentName(component_spec);
    if (!NLPComponentRegistrarImpl::IsValidName(NLPComponentRegistrar<PreprocComponent>::kGroupName,
                                                name)) {
      unregistered.insert(name);
      continue;
    }
    absl::StatusOr<PreprocComponent*> made = factory_->CreateComponent(component_spec);
    if (!made.ok()) {
      // A package's model travels inside its specification: name it, do not print it.
      const absl::StatusOr<std::string> printable =
          ComponentUtilities::BinEscapedSpec(component_spec);
      return absl::Status(made.status().code(),
                          absl::StrCat("Failed to create preproc component based on spec: ",
                                       printable.ok() ? *printable : component_spec, ": ",
                                       made.status().message()));
    }
  }
  if (!unregistered.empty()) {
    return absl::NotFoundError(absl::StrCat("Pre-processing components not in this build: ",
                                            absl::StrJoin(unregistered, ", ")));
  }
  return absl::OkStatus();
}

absl::Status ExtendedPreprocessor::PreprocessUsingText(const ExtendedPreprocOptions& options,
                                                       std::string_view todo,
                                                       std::string_view text,
                                                       std::vector<Segment>* segments) const {
  const std::string_view segment_delimiters =
      options.split_into_segments ? std::string_view(options.segment_delimiters) : "";
  PreprocUtilities::ConvertTextToSegments(text, segments, options.skip_user_input,
                                          options.sanitize, options.token_delimiters,
                                          segment_delimiters);
  return PreprocessUsingSegments(options, todo, segments);
}

absl::Status ExtendedPreprocessor::PreprocessUsingSegments(const ExtendedPreprocOptions& options,
                                                           std::string_view todo,
                                                           std::vector<Segment>* segments) const {
  LX_CHECK(segments != nullptr) << "segments";
  if (!status_.ok()) return status_;
  LX_VLOG(1) << "Use in-memory service";
  const std::vector<std::string> operations = SplitTodo(todo);
  ExtendedPreprocOptions call_options = options;
  if (auto it = call_options.option_map.find(ExtendedPreprocOptions::kPreprocTodo);
      it == call_options.option_map.end() || it->second.empty()) {
    call_options.option_map[ExtendedPreprocOptions::kPreprocTodo] = std::string(todo);
  }
  call_options.component_factory = factory_;

  std::list<std::unique_ptr<SplittableSegment>> working;
  const auto flush = [&]() {
    if (working.empty()) return;
    size_t total = 0;
    for (const auto& piece_list : working) total += static_cast<size_t>(piece_list->NumSegments());
    segments->resize(total);
    size_t i = 0;
    for (const auto& piece_list : working) {
      for (auto piece = piece_list->begin(); piece != piece_list->end(); ++piece) {
        (*segments)[i++] = PreprocUtilities::ConvertTextToSegment(
            *piece, call_options.skip_user_input, call_options.sanitize,
            call_options.token_delimiters);
      }
    }
    working.clear();
  };

  PreprocComponentProcessMode phase = PREPROC_SPLIT;
  for (size_t k = 0; k < operations.size(); ++k) {
    const std::string& name = operations[k];
    const PreprocComponent* component = factory_->GetComponent(name);
    if (component == nullptr) {
      return absl::AbortedError(absl::StrCat("Could not find preproc operator '", name,
                                             "'. List of available operators: ",
                                             absl::StrJoin(factory_->GetShortNames(), ", ")));
    }
    const PreprocComponentProcessMode mode = component->GetMode();
    if (k > 0 && mode != PREPROC_ARBITRARY && mode < phase) {
      const std::string message =
          absl::StrCat("Wrong order of components in: ", lexora::AsAbsl(todo),
                       " for component ", component->GetName());
      LX_LOG(ERROR) << message;
      return absl::FailedPreconditionError(message);
    }
    if (mode != PREPROC_ARBITRARY) phase = mode;
    switch (phase) {
      case PREPROC_SPLIT: {
        if (working.empty()) {
          for (const Segment& segment : *segments) {
            working.push_back(
                std::make_unique<SplittableSegment>(PreprocUtilities::GetRawText(segment)));
          }
        }
        for (const auto& piece_list : working) {
          if (absl::Status status = component->Split(call_options, piece_list.get());
              !status.ok()) {
            return status;
          }
        }
        break;
      }
      case PREPROC_TOKENIZE: {
        flush();
        std::vector<TokenizableSegment> views;
        views.reserve(segments->size());
        for (Segment& segment : *segments) views.emplace_back(&segment);
        std::vector<TokenizableSegment*> pointers;
        for (TokenizableSegment& view : views) pointers.push_back(&view);
        if (absl::Status status = component->Tokenize(call_options, pointers); !status.ok()) {
          return status;
        }
        break;
      }
      case PREPROC_ANNOTATE: {
        flush();
        std::vector<AnnotatableSegment> views;
        views.reserve(segments->size());
        for (Segment& segment : *segments) views.emplace_back(&segment);
        std::vector<AnnotatableSegment*> pointers;
        for (AnnotatableSegment& view : views) pointers.push_back(&view);
        if (absl::Status status = component->Annotate(call_options, pointers); !status.ok()) {
          return status;
        }
        break;
      }
      default:
        return absl::InvalidArgumentError(
            absl::StrCat("Unknown processing mode: ", PreprocComponentProcessModeName(phase)));
    }
  }
  flush();
  for (Segment& segment : *segments) {
    for (Token& token : *segment.mutable_tokens()) {
      token.set_surface(PreprocUtilities::GetRearrangedSurface(token));
    }
  }
  return absl::OkStatus();
}

std::string ExtendedPreprocessor::GetReducedTodoString(
    std::string_view todo, const PreprocComponentProcessMode& mode) const {
  std::vector<std::string> kept;
  for (const std::string& name : SplitTodo(todo)) {
    const PreprocComponent* component = factory_->GetComponent(name);
    if (component == nullptr) {
      LX_LOG(ERROR) << "Ignoring undefined extended preprocessor operation '" << name << "'";
      continue;
    }
    if (!component->IsInModes({mode})) kept.push_back(name);
  }
  return absl::StrJoin(kept, ":");
}

std::string ExtendedPreprocessor::GetReducedTodoString(std::string_view todo,
                                                       std::string_view remove) const {
  std::set<std::string> exact;
  std::vector<std::unique_ptr<RE2>> patterns;
  for (const std::string& piece : SplitTodo(remove)) {
    if (piece.find(".*") != std::string::npos) {
      LX_VLOG(1) << "Found operation: '" << piece << "'";
      patterns.push_back(std::make_unique<RE2>(piece));
    } else {
      exact.insert(piece);
    }
  }
  std::vector<std::string> kept;
  for (const std::string& name : SplitTodo(todo)) {
    if (exact.contains(name)) continue;
    bool matched = false;
    for (const auto& pattern : patterns) {
      if (pattern->ok() && RE2::FullMatch(name, *pattern)) {
        matched = true;
        break;
      }
    }
    if (!matched) kept.push_back(name);
  }
  return absl::StrJoin(kept, ":");
}

void ExtendedPreprocessor::ExtractAndClearCounters(CounterMap* counters) const {
  if (factory_ != nullptr) factory_->ExtractAndClearCounters(counters);
}

}  // namespace nlp
