/*
 * Rewrites each token of a segment in the other Chinese script, in the one direction chosen by the
 * options. Initialize must succeed first: it reads the direction and an optional language filter
 * and creates the converter that Tokenize uses without checking it. Tokenize then changes the
 * segments in place, or leaves them alone when the request's language is filtered out.
 */
#include "nlp/preproc/internal/preproc_c2c.h"

#include <string>

#include "absl/strings/str_cat.h"
#include "nlp/components/component_utilities.h"
#include "base/status.h"
#include "nlp/preproc/internal/preproc_utilities.h"

namespace nlp {

absl::Status PreprocC2C::Initialize(std::string_view options) {
  SetMode(PREPROC_TOKENIZE);
  active_languages_.clear();
  direction_ = 0;
  ComponentUtilities::OptionList parsed;
  LX_RETURN_IF_ERROR(ComponentUtilities::ParseOptionsString(options, &parsed));
  for (const auto& [key, value] : parsed) {
    if (key == "activate_languages") {
      LX_RETURN_IF_ERROR(PreprocUtilities::GetLanguagesFromString(value, &active_languages_));
    } else if (key == "direction") {
      // The comparison is case-sensitive, so "tc2sc" is refused.
      if (value == "SC2TC") {
        direction_ = kSimplifiedToTraditional;
      } else if (value == "TC2SC") {
        direction_ = kTraditionalToSimplified;
      } else {
        return absl::InvalidArgumentError(R"("direction" must be either "SC2TC" or "TC2SC")");
      }
    } else {
      return absl::InvalidArgumentError(absl::StrCat("Unknown option \"", key, "\""));
    }
  }
  // Tested after the loop because options may come in any order; 0 still means that no direction
  // was given.
  if (direction_ == 0) return absl::InvalidArgumentError(R"(Must specify "direction" in argument)");
  converter_ = std::make_unique<C2CConverter>();
  return absl::OkStatus();
}

absl::Status PreprocC2C::Tokenize(const ExtendedPreprocOptions& options,
                                  const std::vector<TokenizableSegment*>& segments) const {
  if (!active_languages_.empty() && !active_languages_.contains(options.language)) {
    return absl::OkStatus();
  }
  for (TokenizableSegment* segment : segments) {
    if (segment == nullptr) continue;
    for (int i = 0; i < segment->tokens_size(); ++i) {
      // Converted in a copy, and the token is written back only when the converter returns true.
      std::string text = segment->surface(i);
      if (converter_->ConvertString(&text, static_cast<C2CDirection>(direction_))) {
        segment->SetTokenText(i, text);
      }
    }
  }
  return absl::OkStatus();
}

REGISTER_NLP_COMPONENT(nlp::PreprocComponent, PreprocC2C);

}  // namespace nlp
