/*
 * Turns an option string into a word-piece model and rewrites token texts with it. Initialize sets
 * the mode and builds wpm_; Tokenize and Annotate both cut each surface with Pieces and differ in
 * what follows: one passes the lists to SplitTokens, the other joins them into a new surface.
 * Pieces dereferences wpm_ unchecked, so its callers return early, with OK and the segments
 * untouched, while no model is loaded.
 */
#include "nlp/preproc/internal/preproc_wpm_mobile.h"

#include <optional>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "nlp/components/component_utilities.h"
#include "nlp/preproc/internal/preproc_simple_options.h"

namespace nlp {

absl::Status PreprocWordPieceModelMobile::Initialize(std::string_view options) {
  // Mode and model are reset before parsing, so a second call does not inherit the earlier
  // vocabulary. After a failed call wpm_ is null, but a mode read before the failure stays set.
  SetMode(PREPROC_ANNOTATE);
  wpm_.reset();
  ComponentUtilities::OptionList parsed;
  LX_RETURN_IF_ERROR(ComponentUtilities::ParseOptionsString(options, &parsed));
  std::string model_pb_str;
  for (const auto& [key, value] : parsed) {
    if (key == "model_pb_base32_str") {
      if (!lexora::Base32Unescape(value, &model_pb_str)) {
        return absl::InvalidArgumentError("Base32Unescape(value, &model_pb_str)");
      }
    } else if (key == "mode") {
      const std::optional<PreprocComponentProcessMode> mode = preproc_options::ParseMode(value);
      if (!mode) return absl::InvalidArgumentError(absl::StrCat("Unsupported mode: ", value));
      SetMode(*mode);
    } else {
      return absl::InvalidArgumentError(absl::StrCat("Unknown option: ", key, "=", value));
    }
  }
  if (!model_pb_str.empty()) {
    // Loaded through a local pointer, so wpm_ never holds a model that failed to load.
    auto wpm = std::make_unique<WordPiecePreprocessor>();
    if (!wpm->LoadFromPbStr(model_pb_str)) {
      return absl::InvalidArgumentError("wpm_->LoadFromPbStr(model_pb_str)");
    }
    wpm_ = std::move(wpm);
  }
  return absl::OkStatus();
}

std::vector<std::string> PreprocWordPieceModelMobile::Pieces(const std::string& text) const {
  std::vector<std::string> pieces;
  for (absl::string_view word : absl::StrSplit(text, ' ', absl::SkipEmpty())) {
    if (!wpm_->Encode(std::string(word), &pieces)) {
      LX_VLOG(1) << "Word-piece encoding failed; keeping the word: " << word;
      pieces.emplace_back(word);
    }
  }
  wpm_->JoinUnkChars(&pieces);
  if (pieces.empty()) pieces.push_back(text);
  return pieces;
}

absl::Status PreprocWordPieceModelMobile::Tokenize(
    const ExtendedPreprocOptions& /*options*/,
    const std::vector<TokenizableSegment*>& segments) const {
  if (wpm_ == nullptr) return absl::OkStatus();
  for (TokenizableSegment* segment : segments) {
    if (segment == nullptr) continue;
    // The lists are gathered for the whole segment first, since splitting changes the token
    // indices the loop reads by. If SplitTokens fails, earlier segments are already split.
    std::vector<std::vector<std::string>> pieces;
    pieces.reserve(segment->tokens_size());
    for (int i = 0; i < segment->tokens_size(); ++i) pieces.push_back(Pieces(segment->surface(i)));
    LX_RETURN_IF_ERROR(segment->SplitTokens(pieces));
  }
  return absl::OkStatus();
}

absl::Status PreprocWordPieceModelMobile::Annotate(
    const ExtendedPreprocOptions& /*options*/,
    const std::vector<AnnotatableSegment*>& segments) const {
  if (wpm_ == nullptr) return absl::OkStatus();
  for (AnnotatableSegment* segment : segments) {
    if (segment == nullptr) continue;
    for (int i = 0; i < segment->tokens_size(); ++i) {
      // Each token keeps its index, as only its surface changes.
      segment->ReplaceTokenSurface(i, absl::StrJoin(Pieces(segment->surface(i)), " "));
    }
  }
  return absl::OkStatus();
}

REGISTER_NLP_COMPONENT(nlp::PreprocComponent, PreprocWordPieceModelMobile);

}  // namespace nlp
