/*
 * Works out a new order for the tokens of a segment and records it as annotations.
 * PreprocWordReorderer::Initialize obtains a WordReordering component from a factory by its spec;
 * Annotate runs it on each segment with text and stores the place each token moves to.
 * MobileSortReordering is such a component: it hands the work to a sort reorderer built on
 * registered model bytes and falls back to the given order when that registration no longer holds.
 * Initialize has to succeed before Annotate will run.
 */
#include "nlp/preproc/word_reordering/word_reordering.h"

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/strings.h"
#include "nlp/components/component_utilities.h"
#include "nlp/pelk/components/common/mobile/registered_model_bytes.h"
#include "nlp/pelk/components/common/mobile/simple_ptoa.h"
#include "nlp/preproc/internal/preproc_utilities.h"

DEFINE_NLP_COMPONENT_REGISTRAR_GROUP(WordReordering, "WordReordering");

std::string WordReordering::Reorder(int /*n*/, nlp::AnnotatableSegment* /*segment*/,
                                    std::vector<std::vector<int>>* /*orders*/,
                                    std::vector<double>* /*scores*/) const {
  LX_LOG(FATAL) << "Reorder must be implemented";
  return std::string();
}

// Wraps plain strings in a temporary segment so that callers without one can use Reorder, asking
// for the single best order. `order` may be null when just the text is wanted.
std::string WordReordering::ReorderTokens(const std::vector<std::string>& tokens,
                                          std::vector<int>* order) const {
  nlp::Segment segment;
  nlp::TokenizableSegment tokenizable(&segment);
  const std::vector<std::string_view> views(tokens.begin(), tokens.end());
  tokenizable.SetText(views, "");
  nlp::AnnotatableSegment annotatable(&segment);
  std::vector<std::vector<int>> orders;
  std::vector<double> scores;
  std::string text = Reorder(1, &annotatable, &orders, &scores);
  // An override has to give exactly one order for n = 1, even for an empty token list; the line
  // below reads orders[0].
  LX_CHECK(1 == orders.size()) << "1 == orders.size()";
  if (order != nullptr) *order = orders[0];
  return text;
}

namespace nlp {
namespace {

// Whether `order` lists every index below `size` exactly once.
bool IsPermutation(const std::vector<int>& order, int size) {
  // With the length equal, no index out of range and none repeated, none can be missing: for size
  // 3, {0, 2, 2} fails at the second 2 and {0, 1} fails here.
  if (static_cast<int>(order.size()) != size) return false;
  std::vector<bool> seen(size, false);
  for (int index : order) {
    if (index < 0 || index >= size || seen[index]) return false;
    seen[index] = true;
  }
  return true;
}

}  // namespace

WordReorderingFactory* WordReorderingFactory::GetSingletonFactory() {
  return SingletonOf<WordReorderingFactory>();
}

absl::Status MobileSortReordering::Initialize(std::string_view options) {
  ComponentUtilities::OptionList parsed;
  if (absl::Status status = ComponentUtilities::ParseOptionsString(options, &parsed);
      !status.ok()) {
    return status;
  }
  std::string address;
  std::string size;
  for (const auto& [key, value] : parsed) {
    if (key == "model_file") {
      // An empty model_file is let through, so an options string may name the key without a value.
      if (!value.empty()) {
        return absl::InvalidArgumentError("model_file option not supported on mobile");
      }
    } else if (key == "model_data_address") {
      address = value;
    } else if (key == "model_data_size") {
      size = value;
    } else {
      return absl::InvalidArgumentError(absl::StrCat("Unknown option '", key, "'"));
    }
  }
  nlp_pelk::mobile::SortReordering::Options sort_options;
  if (!address.empty()) sort_options.emplace_back("model_data_address", address);
  if (!size.empty()) sort_options.emplace_back("model_data_size", size);
  absl::StatusOr<std::unique_ptr<nlp_pelk::mobile::SortReordering>> made =
      nlp_pelk::mobile::SortReordering::Create(sort_options);
  if (!made.ok()) {
    // The sort reorderer has logged its own cause.
    LX_LOG(ERROR) << "invalid SortReordering object: maybe corrupted model bytes";
    return made.status();
  }
  // Read before the move into reorderer_, which leaves `made` without an object to ask. The
  // members change only once creation has succeeded.
  model_data_ = (*made)->model().data();
  model_size_ = (*made)->model().size();
  model_serial_ = nlp_pelk::mobile::RegisteredModelBytesSerial(model_data_, model_size_);
  reorderer_ = *std::move(made);
  return absl::OkStatus();
}

absl::Status MobileSortReordering::CheckUsable() const {
  // The null test covers a component whose Initialize has not succeeded. The serial is looked up
  // again on each call, and one that differs from the value taken in Initialize is treated as the
  // model being gone, though address and size are the same.
  if (reorderer_ != nullptr &&
      nlp_pelk::mobile::RegisteredModelBytesSerial(model_data_, model_size_) == model_serial_) {
    return absl::OkStatus();
  }
  return absl::InvalidArgumentError(
      absl::StrCat("model_data_address ", nlp_pelk::mobile::SimplePtoa(model_data_),
                   " with model_data_size ", model_size_, " is not a registered model"));
}

std::string MobileSortReordering::Reorder(int n, AnnotatableSegment* segment,
                                          std::vector<std::vector<int>>* orders,
                                          std::vector<double>* scores) const {
  const std::vector<std::string_view> tokens = PreprocUtilities::GetTokenVector(*segment);
  if (const absl::Status usable = CheckUsable(); !usable.ok()) {
    LX_LOG(ERROR) << usable.message() << "; keeping the order";
    // The fallback fills the outputs like a real result, with one order whatever n is: three
    // tokens give {0, 1, 2}, score 0 and the tokens joined by blanks. Clearing first keeps earlier
    // contents of the vectors out, so ReorderTokens still finds just one order.
    orders->clear();
    scores->clear();
    std::vector<int> identity(tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) identity[i] = static_cast<int>(i);
    orders->push_back(std::move(identity));
    scores->push_back(0.0);
    std::string text;
    for (size_t i = 0; i < tokens.size(); ++i) {
      if (i > 0) text += ' ';
      text.append(tokens[i].data(), tokens[i].size());
    }
    return text;
  }
  return reorderer_->Reorder(n, tokens, orders, scores);
}

absl::Status PreprocWordReorderer::Initialize(std::string_view options) {
  SetMode(PREPROC_ANNOTATE);
  // Cleared before anything can fail, so after an error Annotate refuses to run rather than use an
  // old component. The plain pointer goes before the factory it may have come from.
  reorderer_ = nullptr;
  factory_.reset();
  ComponentUtilities::OptionList parsed;
  if (absl::Status status = ComponentUtilities::ParseOptionsString(options, &parsed);
      !status.ok()) {
    return status;
  }
  std::string spec;
  bool use_singleton_factory = true;
  for (const auto& [key, value] : parsed) {
    if (key == "spec") {
      spec = value;
    } else if (key == "nbest") {
      // accepted and ignored
    } else if (key == "use_singleton_factory") {
      if (!absl::SimpleAtob(lexora::AsAbsl(value), &use_singleton_factory)) {
        return absl::InvalidArgumentError(
            absl::StrCat("Invalid value of use_singleton_factory: \"", value, "\""));
      }
    } else {
      return absl::InvalidArgumentError(absl::StrCat("Unknown option \"", key, "\""));
    }
  }
  WordReorderingFactory* factory = nullptr;
  if (use_singleton_factory) {
    LX_VLOG(1) << "Using singleton WordReorderingFactory";
    factory = WordReorderingFactory::GetSingletonFactory();
  } else {
    LX_VLOG(1) << "Using owned WordReorderingFactory";
    factory_ = std::make_unique<WordReorderingFactory>();
    factory = factory_.get();
  }
  absl::StatusOr<WordReordering*> made = factory->CreateComponent(spec);
  if (!made.ok()) {
    return absl::Status(made.status().code(),
                        absl::StrCat("No word reordering component for spec '", spec,
                                     "': ", made.status().message()));
  }
  // A component from the process-wide factory may have been made for a model that is gone.
  if (absl::Status usable = (*made)->CheckUsable(); !usable.ok()) return usable;
  // Set last, so a component that is not usable is never kept.
  reorderer_ = *made;
  return absl::OkStatus();
}

absl::Status PreprocWordReorderer::Annotate(const ExtendedPreprocOptions& /*options*/,
                                            const std::vector<AnnotatableSegment*>& segments) const {
  if (reorderer_ == nullptr) {
    return absl::FailedPreconditionError("PreprocWordReorderer has no word reordering component");
  }
  for (AnnotatableSegment* segment : segments) {
    const std::string text = PreprocUtilities::GetTokenizedText(*segment);
    if (absl::StripAsciiWhitespace(text).empty()) continue;
    std::vector<std::vector<int>> orders;
    std::vector<double> scores;
    // The returned text is dropped; only the order is used, and Annotate does not move the tokens
    // itself.
    reorderer_->Reorder(1, segment, &orders, &scores);
    // Checked before the order serves as indices into `positions`, where a stray value would write
    // out of bounds. A bad result costs only this segment its new annotations; the others go on
    // and the status stays OK.
    if (orders.empty() || !IsPermutation(orders[0], segment->tokens_size())) {
      LX_LOG(ERROR) << "The word reordering gave no permutation of the segment's "
                    << segment->tokens_size() << " tokens; the segment keeps its order";
      continue;
    }
    const std::vector<int>& order = orders[0];
    std::vector<int> positions(order.size(), 0);
    // Turns the order around: order[k] is the token for place k, and positions[i] is the place of
    // token i. From {2, 0, 1} comes {1, 2, 0}: token 2 goes first, token 0 second, token 1 third.
    for (size_t k = 0; k < order.size(); ++k) positions[order[k]] = static_cast<int>(k);
    for (size_t i = 0; i < positions.size(); ++i) {
      TokenAnnotation* annotation =
          segment->AddTokenAnnotation(static_cast<int>(i), TokenAnnotation::REORDERING);
      annotation->clear_labels();  // a segment reordered twice keeps one position per token
      annotation->add_labels()->set_int_value(positions[i]);
    }
  }
  return absl::OkStatus();
}

REGISTER_NLP_COMPONENT(PreprocComponent, PreprocWordReorderer);

}  // namespace nlp

namespace nlp {
// Registered as a WordReordering, the type CreateComponent returns to PreprocWordReorderer.
REGISTER_NLP_COMPONENT(WordReordering, MobileSortReordering);
}  // namespace nlp
