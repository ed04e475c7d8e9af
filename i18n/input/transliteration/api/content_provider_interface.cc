/*
 * Copies the files of an HMM model from a directory into a content provider. SetHmmDecoderData
 * drives it: the data scheme is stored first, read back through GetContent and parsed, and its
 * entries then tell which other files to store. The first failure ends the work, and files stored
 * before it remain in the provider.
 */
#include "i18n/input/transliteration/api/content_provider_interface.h"

#include <filesystem>
#include <string>

#include "absl/strings/str_cat.h"
#include "base/file.h"
#include "base/status.h"
#include "base/strings.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/decoder/hmm_engine_utils.h"

namespace z18a_vuvir::transliteration {
namespace {

// Reads directory/name into the provider. A name that is absolute or climbs out of the
// directory is refused: the names come from a downloaded scheme.
absl::Status StoreFile(ContentProviderInterface* provider, std::string_view directory,
                       std::string_view name) {
  const std::filesystem::path normal = std::filesystem::path(name).lexically_normal();
  // Normalizing resolves inner dots first: "a/../b" becomes "b" and passes, while "a/../../b"
  // becomes "../b" and is refused. The test for an empty name must come first, since an empty path
  // has no first element to dereference.
  if (name.empty() || normal.is_absolute() || *normal.begin() == "..") {
    return absl::PermissionDeniedError(absl::StrCat(
        "The model file ", lexora::AsAbsl(name), " lies outside the model directory ",
        lexora::AsAbsl(directory)));
  }
  LX_ASSIGN_OR_RETURN(const std::string bytes,
                      lexora::file::GetContents(lexora::file::JoinPath(directory, name)));
  // Stored under the name as given, not the normalized one, so that a lookup with the scheme's own
  // spelling finds it.
  return provider->SetContent(name, bytes);
}

}  // namespace

absl::Status ContentProviderInterface::SetContent(std::string_view, std::string_view) {
  return absl::UnimplementedError("SetContent is not implemented yet");
}

absl::Status ContentProviderInterface::SetHmmDecoderData(const proto::HmmDecoderOptions& options) {
  const std::string& directory = options.model_dir();
  LX_RETURN_IF_ERROR(StoreFile(this, directory, options.data_scheme_file()));
  engine::hmm::proto::DataScheme scheme;
  LX_RETURN_IF_ERROR(engine::hmm::GetDataScheme(
      options.data_scheme_file(), GetContent(options.data_scheme_file()),
      engine::hmm::SchemeFileFormatFromString(options.data_scheme_file_format()), &scheme));
  for (const engine::hmm::proto::DataInfo& entry : scheme.data_info()) {
    LX_RETURN_IF_ERROR(StoreFile(this, directory, entry.data_path()));
  }
  // An empty setting scheme name is refused by StoreFile, so the option is required.
  return StoreFile(this, directory, options.setting_scheme_file());
}

}  // namespace z18a_vuvir::transliteration
