// Enrolment of a language package's two scheme files into an engine factory's managers:
// the data scheme (the package's models and where they lie) into its data manager, the
// setting scheme (the engine's settings) into its setting manager under an engine id and
// a user id. Scheme files are binary messages; their format is named by the caller or,
// when automatic, told by the file name's ending.
//
// A data scheme comes with a downloaded package, so the paths it names are confined: with
// a model directory, that directory becomes a data root of the data manager, relative
// entries are rewritten to absolute paths inside it, and an entry that does not lie
// inside it (an absolute path elsewhere, a ".." that climbs out, a library to load) is
// refused before anything of the scheme is enrolled.
//
// Failures come back as statuses whose messages name the file or the entry, and each is
// also logged once, at error level (a missing data scheme, which is no failure, at
// warning level); the callers add the language pair.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_HMM_ENGINE_UTILS_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_HMM_ENGINE_UTILS_H_

#include <string_view>

#include "absl/status/status.h"
#include "i18n/input/engine/formats/data_scheme.pb.h"
#include "i18n/input/engine/hmm/internal/storage/data_manager.h"
#include "i18n/input/engine/hmm/internal/storage/setting_manager.h"

namespace z18a_vuvir::engine::hmm {

enum SchemeFileFormat {
  AUTO_SCHEME_FILE = 0,    // told by the file name
  BINARY_SCHEME_FILE = 1,  // a serialised message
  TEXTPB_SCHEME_FILE = 2,  // the message's text form: recognised, not supported
};

// "binary" and "BINARY_SCHEME_FILE" are binary, "text" and "TEXTPB_SCHEME_FILE" text;
// anything else ("auto", "", "Binary") is automatic. Case matters.
SchemeFileFormat SchemeFileFormatFromString(std::string_view text);

// Parses the contents (empty contents are an empty scheme). The file name only decides an
// automatic format: ".textpb" and ".txt" are text, ".bin" and ".jpg" binary, any other
// name has no format.
absl::Status GetDataScheme(std::string_view file_name, std::string_view contents,
                           SchemeFileFormat format, proto::DataScheme* scheme);

// Reads, confines and enrols the data scheme at `path`. A missing file is an empty
// scheme (a warning, not an error); a file that exists but cannot be read is an error.
// With an empty model directory the entries keep their locations, which the data manager
// resolves against its own roots.
absl::Status EnrollDataSchemeFromFile(std::string_view path, SchemeFileFormat format,
                                      std::string_view model_directory,
                                      DataManager* data_manager);

// Reads and enrols the setting scheme at `path`; unlike the data scheme, it is required.
absl::Status EnrollSettingSchemeFromFile(std::string_view path, SchemeFileFormat format,
                                         std::string_view engine_id, std::string_view user_id,
                                         SettingManagerInterface* setting_manager);

// Enrols a setting scheme under the engine id, or, when that is empty, under the scheme's
// own engine id.
absl::Status EnrollSettingSchemeFromBuffer(std::string_view file_name, std::string_view contents,
                                           SchemeFileFormat format, std::string_view engine_id,
                                           std::string_view user_id,
                                           SettingManagerInterface* setting_manager);

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_HMM_ENGINE_UTILS_H_
