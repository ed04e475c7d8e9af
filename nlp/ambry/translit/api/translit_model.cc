/*
 * Text enters through GetTransliteration, which either hands it to the engine whole or walks it
 * delimiter by delimiter, trying the exact-match rules on each piece before falling back to the
 * virtual ApplyModel. Load fills rules_ and has to run first, because the presence of rules also
 * decides whether the text is cut at all. GetFilePath stands apart from that state and only looks
 * at the paths it is given.
 */
#include "nlp/ambry/translit/api/translit_model.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/strings.h"
#include "base/status.h"
#include "base/strings.h"
#include "translating/offline/caskhold/file_utils.h"

namespace translit::api {

TranslitModelInterface::TranslitModelInterface(std::string_view language,
                                               const TranslitModelConfig& config,
                                               std::string_view rapid_response, int32_t top_k,
                                               std::string_view service,
                                               bool accepts_whole_text)
    : language_(language),
      model_path_(config.model_path),
      resource_to_file_handle_map_(config.resource_to_file_handle_map),
      rapid_response_(rapid_response),
      top_k_(top_k),
      service_(service),
      accepts_whole_text_(accepts_whole_text) {}

absl::Status TranslitModelInterface::Load() {
  // Dropping the old set first means that a failed or repeated Load leaves no stale rules behind,
  // so has_rules() is false after an error.
  rules_.reset();
  if (rapid_response_.empty()) return absl::OkStatus();
  absl::StatusOr<std::unique_ptr<TransliterateRapidResponse>> rules =
      TransliterateRapidResponse::Create(rapid_response_);
  if (!rules.ok()) return LX_STATUS_BUILDER(rules.status());
  rules_ = *std::move(rules);
  return absl::OkStatus();
}

bool TranslitModelInterface::ApplyRapidResponse(std::string_view text, std::string* out) const {
  return rules_ != nullptr && rules_->ApplyRules(text, out);
}

std::string TranslitModelInterface::RapidResponseOrApplyModel(std::string_view text) const {
  std::string out;
  if (ApplyRapidResponse(text, &out)) return out;
  return ApplyModel(text);
}

std::string TranslitModelInterface::GetTransliteration(std::string_view text) const {
  // A rule matches one complete piece, so once rules are loaded even a whole-text engine gets
  // pieces: a rule for "b" could not fire on "a b" otherwise.
  if (accepts_whole_text_ && rules_ == nullptr) return ApplyModel(text);
  std::string result;
  std::string_view rest = text;
  // pos counts from the start of rest, which shrinks each round. "a  b\n" yields "a", "" and "b"
  // here, and the empty remainder goes through the call after the loop.
  for (size_t pos = rest.find_first_of(kDelimiters); pos != std::string_view::npos;
       pos = rest.find_first_of(kDelimiters)) {
    result += RapidResponseOrApplyModel(rest.substr(0, pos));
    result += rest[pos];
    rest.remove_prefix(pos + 1);
  }
  result += RapidResponseOrApplyModel(rest);
  return result;
}

std::vector<std::pair<std::string, float>> TranslitModelInterface::GetTopKTransliterations(
    std::string_view text) const {
  return {{GetTransliteration(text), 0.0f}};
}

std::string TranslitModelInterface::Info() const {
  return absl::StrFormat("Model with top_k=%d", top_k_);
}

absl::StatusOr<std::string> TranslitModelInterface::GetFilePath(
    std::string_view model_path, std::string_view file_name) const {
  using translating::offline::caskhold::FileUtils;
  bool is_directory = false;
  const absl::Status exists = FileUtils::GetInstance()->Exists(model_path, &is_directory);
  // A model_path that does not exist falls through as well, so the status returned at the end is
  // the one for the joined candidate.
  if (exists.ok() && !is_directory) return std::string(model_path);
  const std::string candidate = lexora::file::JoinPath(model_path, file_name);
  const absl::Status candidate_exists = FileUtils::GetInstance()->Exists(candidate);
  if (candidate_exists.ok()) return candidate;
  return LX_STATUS_BUILDER(candidate_exists)
         << "Couldn't access model file from: '" << model_path
         << "'. This path should either be a model file or a directory containing the file '"
         << file_name << "'.";
}

}  // namespace translit::api
