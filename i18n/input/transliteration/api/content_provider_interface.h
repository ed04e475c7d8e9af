// Serves the files of input-engine models by name, for models that do not lie in a
// directory (a language package handed over as open files).
#ifndef LEXORA_I18N_INPUT_TRANSLITERATION_API_CONTENT_PROVIDER_INTERFACE_H_
#define LEXORA_I18N_INPUT_TRANSLITERATION_API_CONTENT_PROVIDER_INTERFACE_H_

#include <string_view>

#include "absl/status/status.h"
#include "i18n/input/transliteration/proto/transliterator_config.pb.h"

namespace z18a_vuvir::transliteration {

// The bytes a provider hands out stay owned by it and valid, unchanged, for as long as it
// lives. Read-only use from several threads is safe; storing is not.
class ContentProviderInterface {
 public:
  virtual ~ContentProviderInterface() = default;

  // The bytes stored under `name`; an empty view when the name is unknown.
  virtual std::string_view GetContent(std::string_view name) const = 0;
  // Stores `bytes` under `name`. Providers that only serve what they were made with do
  // not support it (UNIMPLEMENTED).
  virtual absl::Status SetContent(std::string_view name, std::string_view bytes);
  // Reads an HMM model's files from its directory (options.model_dir) and stores each
  // under the name the options or the data scheme give it: the data scheme, every entry
  // it names, the setting scheme. Entries must lie inside the directory.
  virtual absl::Status SetHmmDecoderData(const proto::HmmDecoderOptions& options);
};

}  // namespace z18a_vuvir::transliteration

#endif  // LEXORA_I18N_INPUT_TRANSLITERATION_API_CONTENT_PROVIDER_INTERFACE_H_
