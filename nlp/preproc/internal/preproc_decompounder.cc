/*
 * Splits compound words inside tokens into blank-separated pieces, optionally tagging each piece
 * by its place in the compound. Initialize reads the settings and builds the splitter from a
 * serialised vocabulary; without one it fails, and Annotate relies on that because it uses the
 * splitter unchecked. Annotate first lets the request's use_morphology option and the language
 * filter turn the step off, then goes through the tokens and replaces those the splitter changed.
 */
#include "nlp/preproc/internal/preproc_decompounder.h"

#include <string>

#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "i18n/languages/internal/languages.h"
#include "nlp/components/component_utilities.h"
#include "nlp/morphology/compound_splitting/compound_vocabularies.pb.h"
#include "nlp/preproc/internal/preproc_simple_options.h"
#include "nlp/preproc/internal/preproc_utilities.h"

namespace nlp {
namespace {

// The leading run of letters and digits after blanks decides; anything unreadable counts
// as true, so that a bare key switches the option on.
bool ReadBoolDefaultTrue(std::string_view value) {
  // For " No, thanks" i stops at 1 and j at 3, so the word is "no" and the result false. An empty
  // value gives an empty word and therefore true.
  size_t i = 0;
  while (i < value.size() && absl::ascii_isspace(static_cast<unsigned char>(value[i]))) ++i;
  size_t j = i;
  while (j < value.size() && absl::ascii_isalnum(static_cast<unsigned char>(value[j]))) ++j;
  const std::string word = absl::AsciiStrToLower(lexora::AsAbsl(value.substr(i, j - i)));
  return !(word == "false" || word == "no" || word == "0" || word == "n");
}

}  // namespace

absl::Status PreprocDecompounder::Initialize(std::string_view options) {
  // Everything is reset first, so a repeated call without model_spec fails instead of going on
  // with the earlier splitter.
  mode_ = PREPROC_ANNOTATE;
  use_suffix_annotations_ = false;
  activate_all_languages_ = true;
  activated_languages_.clear();
  splitter_.reset();
  ComponentUtilities::OptionList parsed;
  LX_RETURN_IF_ERROR(ComponentUtilities::ParseOptionsString(options, &parsed));
  for (const auto& [key, value] : parsed) {
    if (key == "use_suffix_annotations") {
      use_suffix_annotations_ = ReadBoolDefaultTrue(value);
    } else if (key == "activate_languages") {
      activate_all_languages_ = absl::EqualsIgnoreCase(lexora::AsAbsl(value), "ALL");
      if (!activate_all_languages_) {
        LX_RETURN_IF_ERROR(PreprocUtilities::GetLanguagesFromString(value, &activated_languages_));
      }
    } else if (key == "model_spec") {
      CompoundVocabularies vocabularies;
      // The value is binary protobuf data, so the error gives its size and not its content.
      if (!vocabularies.ParseFromString(value)) {
        return absl::InvalidArgumentError(absl::StrCat(
            "Could not parse compound vocabulary protobuf (", value.size(), " bytes)"));
      }
      absl::StatusOr<std::unique_ptr<CompoundSplitter>> splitter =
          CompoundSplitter::Create(vocabularies);
      if (!splitter.ok()) return splitter.status();
      splitter_ = *std::move(splitter);
    } else {
      return absl::InvalidArgumentError(absl::StrCat("Unknown option \"", key, "\""));
    }
  }
  if (splitter_ == nullptr) return absl::InvalidArgumentError("Option model_spec is required");
  return absl::OkStatus();
}

absl::Status PreprocDecompounder::Annotate(const ExtendedPreprocOptions& options,
                                           const std::vector<AnnotatableSegment*>& segments) const {
  // A request without this option leaves splitting on. Unlike the component's own flag, a value
  // that cannot be read is an error here and does not count as true.
  if (const std::optional<std::string> use_morphology = options.GetOption("use_morphology")) {
    const std::optional<bool> on = preproc_options::ParseBool(*use_morphology);
    if (!on) return absl::InvalidArgumentError(absl::StrCat("Could not parse '", *use_morphology, "'"));
    if (!*on) {
      LX_VLOG(1) << "Decompounding disabled via options";
      return absl::OkStatus();
    }
  }
  const i18n::languages::Language language = options.language;
  if (!activate_all_languages_ && !activated_languages_.contains(language)) {
    LX_VLOG(1) << LanguageName(language) << " is not an activated language. Skipping this entry.";
    return absl::OkStatus();
  }
  CompoundSplitterOptions splitter_options;
  splitter_options.attach_joint_morphemes = use_suffix_annotations_;
  for (AnnotatableSegment* segment : segments) {
    if (segment == nullptr) continue;
    for (int j = 0; j < segment->tokens_size(); ++j) {
      const std::string& surface = segment->surface(j);
      // The splitter edits its argument in place, so it gets a copy, and the original remains for
      // the comparison that skips unchanged tokens.
      std::string text = surface;
      splitter_->SplitAndReplace(language, splitter_options, &text);
      if (text == surface) continue;
      // Without suffix annotations this is the final result; with them, a text of two or more
      // pieces is replaced again below in tagged form.
      segment->ReplaceTokenSurface(j, text);
      if (!use_suffix_annotations_) continue;
      std::vector<std::string> pieces = absl::StrSplit(text, ' ');
      // A changed text without a blank is a single piece, so it keeps the untagged replacement.
      if (pieces.size() < 2) continue;
      // The last piece is treated as the head and the ones before it as truncated: "a b c" gets
      // kTruncTag after a and b and kHeadCompTag after c. Writing k + 1 < size() leaves out the
      // last piece without an unsigned subtraction.
      for (size_t k = 0; k + 1 < pieces.size(); ++k) pieces[k] += kTruncTag;
      pieces.back() += kHeadCompTag;
      segment->ReplaceTokenSurface(j, absl::StrJoin(pieces, " "));
    }
  }
  return absl::OkStatus();
}

REGISTER_NLP_COMPONENT(nlp::PreprocComponent, PreprocDecompounder);

}  // namespace nlp
