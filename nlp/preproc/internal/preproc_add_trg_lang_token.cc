/*
 * Puts a token naming the target language in front of the first segment that has any tokens.
 * Initialize sets the flags; Tokenize then checks the training gate, takes the code from the
 * options of the call, maps it to its older form if asked to, and inserts the token. The code is
 * never kept in the component, so calls with different targets can share one instance.
 */
#include "nlp/preproc/internal/preproc_add_trg_lang_token.h"

#include <optional>
#include <string>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"
#include "nlp/common/internal/language_name_to_code.h"
#include "nlp/components/component_utilities.h"
#include "nlp/preproc/internal/preproc_simple_options.h"

namespace nlp {

absl::Status PreprocAddTrgLangToken::Initialize(std::string_view options) {
  ComponentUtilities::OptionList parsed;
  LX_RETURN_IF_ERROR(ComponentUtilities::ParseOptionsString(options, &parsed));
  for (const auto& [key, value] : parsed) {
    bool* flag = nullptr;
    // This key and use_yy2xx are accepted but have no effect, so specifications that still carry
    // them load. Their values are not even parsed, and a malformed one causes no error.
    if (key == "trg_lang") {
      LX_LOG(ERROR) << "Option 'trg_lang' is deprecated and is not being parsed."
                       "Please use ExtendedPreprocOptions.";
      continue;
    } else if (key == "use_yy2xx") {
      LX_LOG(WARNING) << "Options 'use_yy2xx' has been retired.";
      continue;
    } else if (key == "skip_in_training") {
      flag = &skip_in_training_;
    } else if (key == "skip_operation") {
      LX_LOG(WARNING) << preproc_options::kSkipOperationRenamed;
      flag = &skip_in_training_;
    } else if (key == "enforce_backward_compatible_language_code") {
      flag = &enforce_backward_compatible_language_code_;
    } else if (key == "strict") {
      flag = &strict_;
    } else {
      return absl::InvalidArgumentError(absl::StrCat("Unknown option \"", key, "\""));
    }
    const std::optional<bool> b = preproc_options::ParseBool(value);
    if (!b) return absl::InvalidArgumentError(absl::StrCat("Could not parse boolean '", value, "'"));
    *flag = *b;
  }
  return absl::OkStatus();
}

absl::Status PreprocAddTrgLangToken::Tokenize(
    const ExtendedPreprocOptions& options,
    const std::vector<TokenizableSegment*>& segments) const {
  if (options.apply_operation) LX_LOG(WARNING) << preproc_options::kApplyOperationRenamed;
  if (skip_in_training_ && !preproc_options::IsInferenceMode(options)) return absl::OkStatus();
  // A missing key and an empty code are treated alike from here on.
  std::string code = options.GetOption(ExtendedPreprocOptions::k2xx).value_or("");
  if (!code.empty() && enforce_backward_compatible_language_code_) {
    // With the flag on, as it is by default, "fil" becomes "tl" and the token reads "<2tl>".
    code = GetBackwardsCompatibleLanguageCode(code);
  }
  if (code.empty()) {
    // Strict mode turns a missing code into an error. The training gate comes earlier, so a
    // component that skips training does not fail there even when strict.
    if (strict_) {
      return absl::InvalidArgumentError(
          "This component expects the 2xx key in ExtendedPreprocOptions.");
    }
    return absl::OkStatus();
  }
  const std::string token = absl::StrCat("<2", code, ">");
  for (TokenizableSegment* segment : segments) {
    // Null and empty segments are passed over, and the break keeps the token to one segment per
    // call. If all of them are empty, nothing is inserted and the call still succeeds.
    if (segment == nullptr || segment->tokens_size() == 0) continue;
    segment->InsertMetaToken(0, token);
    break;
  }
  return absl::OkStatus();
}

REGISTER_NLP_COMPONENT(nlp::PreprocComponent, PreprocAddTrgLangToken);

}  // namespace nlp
