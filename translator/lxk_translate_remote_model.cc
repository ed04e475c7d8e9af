/*
 * Ties a translation language to a remote model whose name has the form "translate:<model name>",
 * and converts between the two forms. The constructor normalises the tag once for the base class
 * name and once for the stored language. The unzipper at the end wraps archive extraction in a
 * bool-and-error interface.
 */
#include "translator/lxk_translate_remote_model.h"

#include <vector>

#include "absl/strings/str_split.h"
#include "base/strings.h"
#include "model_download/lxk_format.h"
#include "model_download/lxk_model_manager.h"
#include "platform/zip/zip_extractor.h"
#include "translator/lxk_translate_language.h"

namespace lexora {
namespace {

constexpr char kTranslatePrefix[] = "translate";

// Models without a language still need a name, so they share the one made from "(null)".
std::string NameFor(const std::optional<std::string>& language) {
  return LXKTranslateRemoteModel::remoteModelNameForLanguage(language.value_or("(null)"));
}

}  // namespace

std::shared_ptr<LXKTranslateRemoteModel> LXKTranslateRemoteModel::translateRemoteModelWithLanguage(
    const std::optional<std::string>& language) {
  return std::make_shared<LXKTranslateRemoteModel>(language);
}

// The tag is normalised twice because the base class needs its name before language_ exists.
LXKTranslateRemoteModel::LXKTranslateRemoteModel(const std::optional<std::string>& language)
    : LXKRemoteModel(NameFor(LXKTranslateNormalizeLanguageTag(language)),
                     &LXKTranslateModelManagerInterop),
      language_(LXKTranslateNormalizeLanguageTag(language)) {}

std::string LXKTranslateRemoteModel::translateModelNameForLanguage(const std::string& language) {
  return LXKTranslateModelNameForLanguage(language);
}

std::string LXKTranslateRemoteModel::remoteModelNameForLanguage(const std::string& language) {
  return LXKStringWithFormat("%@:%@", kTranslatePrefix, translateModelNameForLanguage(language));
}

std::optional<std::string> LXKTranslateRemoteModel::translateModelNameFromRemoteModelName(
    const std::string& remote_model_name) {
  std::vector<std::string> parts = absl::StrSplit(AsAbsl(remote_model_name), ':');
  // Exactly two parts are required, so "translate:a:b" is refused, while "translate:" gives an
  // empty name and not std::nullopt.
  if (parts.size() != 2 || parts[0] != kTranslatePrefix) return std::nullopt;
  return parts[1];
}

std::string LXKTranslateRemoteModel::description() const {
  return LXKStringWithFormat("LXKTranslateRemoteModel Language: %@", language_);
}

bool LXKTranslateRemoteModel::isKindOfReceiverClass(const LXKRemoteModel& other) const {
  // Subclasses of this class match too.
  return dynamic_cast<const LXKTranslateRemoteModel*>(&other) != nullptr;
}

bool LXKUnzipper::unzipFileAtURL(const std::string& archive, const std::string& destination,
                                 LXKError* error, uint64_t max_total_bytes) {
  LXKError extract_error = platform::zip::ExtractArchive(archive, destination, max_total_bytes);
  platform::SaveError(error, extract_error);
  // Extraction reports success as a null error.
  return extract_error == nullptr;
}

}  // namespace lexora
