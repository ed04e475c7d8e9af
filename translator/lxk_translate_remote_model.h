// The remote model of one translation language, and the unzipper of its package.
#ifndef LEXORA_TRANSLATOR_LXK_TRANSLATE_REMOTE_MODEL_H_
#define LEXORA_TRANSLATOR_LXK_TRANSLATE_REMOTE_MODEL_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "model_download/lxk_error.h"
#include "model_download/lxk_remote_model.h"

namespace lexora {

inline constexpr platform::Protocol LXKTranslateZipFileModel{"LXKTranslateZipFileModel"};

class LXKTranslateRemoteModel : public LXKRemoteModel {
 public:
  // The tag is normalised; an unsupported tag leaves the model without a language.
  static std::shared_ptr<LXKTranslateRemoteModel> translateRemoteModelWithLanguage(
      const std::optional<std::string>& language);
  explicit LXKTranslateRemoteModel(const std::optional<std::string>& language);

  const std::optional<std::string>& language() const { return language_; }
  const std::optional<std::string>& languageTag() const { return language_; }

  static std::string translateModelNameForLanguage(const std::string& language);
  // "translate:" + the model name.
  static std::string remoteModelNameForLanguage(const std::string& language);
  // The model name of "translate:<model name>", else std::nullopt.
  static std::optional<std::string> translateModelNameFromRemoteModelName(
      const std::string& remote_model_name);

  std::string description() const override;

 protected:
  bool isKindOfReceiverClass(const LXKRemoteModel& other) const override;

 private:
  std::optional<std::string> language_;
};

struct LXKUnzipper {
  // Extracts the whole archive into the destination, overwriting files; refuses archives
  // with absolute paths, ".." segments or links, and stops once it has written more than
  // max_total_bytes (0: no bound).
  static bool unzipFileAtURL(const std::string& archive, const std::string& destination,
                             LXKError* error, uint64_t max_total_bytes = 0);
  static bool unzipFileAtPath(const std::string& archive, const std::string& destination,
                              LXKError* error) {
    return unzipFileAtURL(archive, destination, error);
  }
};

}  // namespace lexora

#endif  // LEXORA_TRANSLATOR_LXK_TRANSLATE_REMOTE_MODEL_H_
