/*
 * Holds the shared behaviour of pre-processing components: mode names, default operations, names
 * taken from the specification, and counters. The default Split, Tokenize and Annotate end the
 * program, so a component must override the operation of its mode. A specification has to be set
 * before names are read or counters incremented, because counter keys start with the short name.
 * Counters can change through const methods and are guarded by their own mutex; the factory
 * gathers them into one map.
 */
#include "nlp/preproc/internal/preproc_component.h"

#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/strings.h"

DEFINE_NLP_COMPONENT_REGISTRAR_GROUP(nlp::PreprocComponent, "nlp::PreprocComponent");

namespace nlp {
namespace {

// One row ties a mode to the two spellings SetMode accepts, so a new mode needs a row here to be
// both readable and printable.
struct ModeRow {
  PreprocComponentProcessMode mode;
  const char* name;
  const char* word;
};

constexpr ModeRow kModes[] = {
    {PREPROC_SPLIT, "PREPROC_SPLIT", "split"},
    {PREPROC_TOKENIZE, "PREPROC_TOKENIZE", "tokenize"},
    {PREPROC_ANNOTATE, "PREPROC_ANNOTATE", "annotate"},
    {PREPROC_ARBITRARY, "PREPROC_ARBITRARY", "arbitrary"},
};

constexpr char kNoImplementation[] = "You need to provide an implementation for component ";

}  // namespace

std::string PreprocComponentProcessModeName(PreprocComponentProcessMode mode) {
  for (const ModeRow& row : kModes) {
    if (row.mode == mode) return row.name;
  }
  return "";
}

absl::Status PreprocComponent::Split(const ExtendedPreprocOptions& /*options*/,
                                     SplittableSegment* /*segment*/) const {
  // Separates two errors: a call in the wrong mode stops here, while a call in the right mode goes
  // on to the missing-implementation message. The mode must match exactly, so PREPROC_ARBITRARY
  // fails too, unlike in IsInModes.
  LX_CHECK(PREPROC_SPLIT == GetMode())
      << "Split method should only be used in PREROC_SPLIT mode " << "but got " << GetModeName();
  LX_LOG(FATAL) << kNoImplementation << GetName();
  return absl::OkStatus();
}

absl::Status PreprocComponent::Tokenize(const ExtendedPreprocOptions& /*options*/,
                                        const std::vector<TokenizableSegment*>& /*segments*/) const {
  LX_CHECK(PREPROC_TOKENIZE == GetMode())
      << "Tokenize method should only be used in PREROC_TOKENIZE mode " << "but got "
      << GetModeName();
  LX_LOG(FATAL) << kNoImplementation << GetName();
  return absl::OkStatus();
}

absl::Status PreprocComponent::Annotate(const ExtendedPreprocOptions& /*options*/,
                                        const std::vector<AnnotatableSegment*>& /*segments*/) const {
  LX_CHECK(PREPROC_ANNOTATE == GetMode())
      << "Annotate method should only be used in PREPROC_ANNOTATE mode " << "but got "
      << GetModeName();
  LX_LOG(FATAL) << kNoImplementation << GetName();
  return absl::OkStatus();
}

void PreprocComponent::Lookup(
    const ExtendedPreprocOptions& /*options*/, const std::vector<Segment>& /*segments*/,
    absl::flat_hash_map<std::string, std::vector<std::string>*>* /*results*/) const {}

// Lookup's default quietly leaves the results untouched, but this one stops the program, since
// pairs handed to it would otherwise be lost without notice.
void PreprocComponent::CacheServedPairs(
    const absl::flat_hash_map<std::string, std::vector<std::string>>& /*pairs*/) const {
  LX_LOG(FATAL) << "Should be implemented if a client was used";
}

// mode_ is assigned only on a match, so a failed call keeps the previous mode. "Tokenize" matches
// no enumerator name in the first pass, then matches "tokenize" in the second and sets
// PREPROC_TOKENIZE.
absl::Status PreprocComponent::SetMode(std::string_view text) {
  const absl::string_view wanted = lexora::AsAbsl(text);
  for (const ModeRow& row : kModes) {
    if (absl::EqualsIgnoreCase(wanted, row.name)) {
      mode_ = row.mode;
      return absl::OkStatus();
    }
  }
  for (const ModeRow& row : kModes) {
    if (absl::EqualsIgnoreCase(wanted, row.word)) {
      mode_ = row.mode;
      return absl::OkStatus();
    }
  }
  return absl::InvalidArgumentError(absl::StrCat("Unknown mode '", wanted, "'"));
}

std::string PreprocComponent::GetModeName() const {
  std::string name = PreprocComponentProcessModeName(mode_);
  // A value outside the table, such as 7, is logged as a number and returned as an empty name.
  if (name.empty()) LX_LOG(ERROR) << "Unknown mode: '" << static_cast<int32_t>(mode_) << "'";
  return name;
}

bool PreprocComponent::IsInModes(std::initializer_list<PreprocComponentProcessMode> modes) const {
  // Holds even for an empty list of modes.
  if (mode_ == PREPROC_ARBITRARY) return true;
  for (const PreprocComponentProcessMode mode : modes) {
    if (mode == mode_) return true;
  }
  return false;
}

std::string PreprocComponent::GetName() const {
  LX_CHECK(spec_ != nullptr) << "spec_ != nullptr";
  return spec_->GetName();
}

std::string PreprocComponent::GetShortName() const {
  LX_CHECK(spec_ != nullptr) << "spec_ != nullptr";
  return spec_->GetShortName();
}

std::string PreprocComponent::GetClientName() const {
  LX_CHECK(spec_ != nullptr) << "spec_ != nullptr";
  return spec_->GetReservedValue(ComponentBaseSpec::kClientName);
}

void PreprocComponent::IncrementCounterBy(std::string_view name, uint64_t n) const {
  // Built before the lock is taken, which keeps the string work out of the critical section. Short
  // name "x" and name "hits" give the key "x-hits", which starts at zero on first use.
  const std::string key = absl::StrCat(GetShortName(), "-", lexora::AsAbsl(name));
  absl::MutexLock lock(&counters_mutex_);
  counters_[key] += n;
}

void PreprocComponent::ClearCounters(CounterMap* out) const {
  // Copying and clearing happen under one lock; an increment arriving between them would otherwise
  // be lost.
  absl::MutexLock lock(&counters_mutex_);
  if (out != nullptr) {
    for (const auto& [key, count] : counters_) (*out)[key] += count;
  }
  counters_.clear();
}

PreprocComponentFactory* PreprocComponentFactory::GetSingletonFactory() {
  return SingletonOf<PreprocComponentFactory>();
}

std::shared_ptr<PreprocComponentFactory> PreprocComponentFactory::GetSharedFactory() {
  return SharedOf<PreprocComponentFactory>();
}

void PreprocComponentFactory::ExtractAndClearCounters(CounterMap* counters) const {
  // ClearCounters adds to the map instead of overwriting it, so counts already there are kept and
  // equal keys are summed.
  Apply(&PreprocComponent::ClearCounters, counters);
}

}  // namespace nlp
