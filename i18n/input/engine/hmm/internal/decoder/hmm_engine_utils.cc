/*
 * Turns serialized data and setting schemes into enrolled entries of a data manager or a setting
 * manager. A file is read into a string, its format is settled from the argument or the name's
 * ending, and the bytes are parsed as a binary protobuf message; text is recognised but refused. A
 * data scheme then passes a check of its entries against the model directory before it is
 * serialized again and handed over. A setting scheme skips that check but needs an engine id. No
 * state is kept here between calls: what persists lies in the managers passed in.
 */
#include "i18n/input/engine/hmm/internal/decoder/hmm_engine_utils.h"

#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "i18n/input/engine/formats/setting_scheme.pb.h"
#include "i18n/input/engine/lib/mmap.h"

namespace z18a_vuvir::engine::hmm {
namespace {

constexpr char kUnableToLoad[] = "Unable to load ";
constexpr char kTextNotSupported[] = "Text format is not supported.";

struct FormatName {
  std::string_view text;
  SchemeFileFormat format;
};
// Matching is exact and case-sensitive, so "Binary" finds no row.
constexpr FormatName kStringToSchemeFileFormatMapping[] = {
    {"binary", BINARY_SCHEME_FILE},     {"BINARY_SCHEME_FILE", BINARY_SCHEME_FILE},
    {"text", TEXTPB_SCHEME_FILE},       {"TEXTPB_SCHEME_FILE", TEXTPB_SCHEME_FILE},
    {"auto", AUTO_SCHEME_FILE},
};

// Every failure is logged where it happens, as well as returned, so that a caller that
// only reports "failed" still leaves the cause in the log.
absl::Status Logged(absl::Status status) {
  // Takes and returns the status so that a failure can be logged and returned in one expression.
  LX_LOG(ERROR) << status.message();
  return status;
}

// Binary or text; an automatic format is told by the name's ending.
absl::StatusOr<SchemeFileFormat> ResolveFileFormat(std::string_view file_name,
                                                   SchemeFileFormat format) {
  // An explicit format wins over the name: "a.txt" passed with BINARY_SCHEME_FILE is parsed as
  // binary.
  if (format == BINARY_SCHEME_FILE || format == TEXTPB_SCHEME_FILE) return format;
  if (file_name.ends_with(".textpb") || file_name.ends_with(".txt")) return TEXTPB_SCHEME_FILE;
  if (file_name.ends_with(".bin") || file_name.ends_with(".jpg")) return BINARY_SCHEME_FILE;
  return Logged(absl::InvalidArgumentError(
      absl::StrCat("Unknown scheme file format for: ", lexora::AsAbsl(file_name))));
}

// The file's bytes ("" for an empty file); NOT_FOUND when it does not exist.
absl::StatusOr<std::string> ReadSchemeFile(const std::string& path) {
  // Failures here are returned unlogged, because the callers weigh them differently: a missing
  // data scheme is only a warning, a missing setting scheme an error.
  FileMMapFactory::Status outcome = FileMMapFactory::kOpened;
  const std::unique_ptr<MMap> map(
      FileMMapFactory::Create(path, MMap::kReadOnly, /*create_if_missing=*/false, 0, &outcome));
  if (map != nullptr) {
    // The bytes are copied out because the mapping is released when this function returns.
    return std::string(reinterpret_cast<const char*>(map->GetBasePointer()),
                       static_cast<size_t>(map->GetSize()));
  }
  if (outcome == FileMMapFactory::kNotFound) {
    return absl::NotFoundError(absl::StrCat(kUnableToLoad, path));
  }
  // An empty file cannot be mapped, yet it reads fine: as no bytes.
  std::error_code error;
  // One outcome covers both a failed stat and an empty file, so the size is asked again. On an
  // error file_size returns the largest value, not 0, and the case falls through to the failure
  // below.
  if (outcome == FileMMapFactory::kStatFailedOrEmpty &&
      std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) == 0) {
    return std::string();
  }
  const char* why = outcome == FileMMapFactory::kOpenFailed ? "cannot be opened"
                    : outcome == FileMMapFactory::kMapFailed ? "cannot be mapped"
                                                             : "has no readable size";
  return absl::InternalError(absl::StrCat(kUnableToLoad, path, ": the file ", why, "."));
}

// Lexically normalised, without a trailing separator.
std::string NormalisedPath(std::string_view path) {
  // For example, "/srv/a/../m/" becomes "/srv/m/" and then "/srv/m". The size test in the loop
  // keeps "/" itself from being stripped to nothing.
  std::string normal = std::filesystem::path(path).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  return normal;
}

// Message sizes are int: longer contents do not parse.
template <typename Message>
bool ParseBinary(std::string_view contents, Message* message) {
  // The size test must come before the cast: 2147483648 bytes would not fit a 32-bit int.
  return contents.size() <= static_cast<size_t>(std::numeric_limits<int>::max()) &&
         message->ParseFromArray(contents.data(), static_cast<int>(contents.size()));
}

// Both paths must already be normalised. The separator in the prefix keeps siblings out: with root
// "/m", "/m/x" is inside, while "/m2/x" and "/m" itself are not. Root "/" is used as it is, since
// adding a separator would give "//", which no normalised path here would match.
bool LiesInside(const std::string& normal_path, const std::string& root) {
  const std::string prefix = root == "/" ? root : root + "/";
  return normal_path.size() > prefix.size() && normal_path.starts_with(prefix);
}

// Refuses a scheme that names a library to load. With a root, rewrites relative entries
// into absolute paths inside it and refuses any path entry that lies outside it.
absl::Status ConfineEntries(const std::string& root, proto::DataScheme* scheme) {
  // Entries are rewritten in place, so a refusal midway leaves earlier ones already changed; the
  // caller drops the scheme in that case.
  for (proto::DataInfo& entry : *scheme->mutable_data_info()) {
    switch (entry.location_type()) {
      case proto::SYMBOL_NAME_LOCATION:
        // This refusal does not depend on the root, so it holds without a model directory too.
        if (!scheme->bundle_library_file().empty()) {
          return absl::PermissionDeniedError(
              absl::StrCat("Data entry ", entry.data_id(), " names a library to load: ",
                           scheme->bundle_library_file()));
        }
        break;
      case proto::RELATIVE_PATH_LOCATION:
      case proto::CORVANEDATA_HMM_ENGINE_RELATIVE_PATH_LOCATION:
        if (root.empty()) break;
        // The joined path goes through the same check as an absolute one. With root "/m", the
        // entry "../x" is joined to "/m/../x", normalises to "/x" and is refused.
        entry.set_location_type(proto::ABSOLUTE_PATH_LOCATION);
        entry.set_data_path(lexora::file::JoinPath(root, entry.data_path()));
        [[fallthrough]];
      case proto::ABSOLUTE_PATH_LOCATION:
        if (!root.empty() && !LiesInside(NormalisedPath(entry.data_path()), root)) {
          return absl::PermissionDeniedError(absl::StrCat("Data entry ", entry.data_id(),
                                                          " lies outside the model directory ",
                                                          root, ": ", entry.data_path()));
        }
        break;
      default:
        break;  // the data manager refuses the locations it does not serve
    }
  }
  return absl::OkStatus();
}

}  // namespace

SchemeFileFormat SchemeFileFormatFromString(std::string_view text) {
  for (const FormatName& row : kStringToSchemeFileFormatMapping) {
    if (row.text == text) return row.format;
  }
  // Unknown text is not an error here; the choice is left to the file name's ending.
  return AUTO_SCHEME_FILE;
}

// Use the scheme only after an OK status, since a failed parse may leave it partly filled.
absl::Status GetDataScheme(std::string_view file_name, std::string_view contents,
                           SchemeFileFormat format, proto::DataScheme* scheme) {
  LX_ASSIGN_OR_RETURN(const SchemeFileFormat resolved, ResolveFileFormat(file_name, format));
  if (resolved == TEXTPB_SCHEME_FILE) return Logged(absl::UnimplementedError(kTextNotSupported));
  if (!ParseBinary(contents, scheme)) {
    return Logged(absl::InvalidArgumentError(
        absl::StrCat("Failed to parse binary data scheme file: ", lexora::AsAbsl(file_name))));
  }
  return absl::OkStatus();
}

// An empty model directory leaves the root empty, which turns off both the rewriting of relative
// entries and the path check.
absl::Status EnrollDataSchemeFromFile(std::string_view path, SchemeFileFormat format,
                                      std::string_view model_directory,
                                      DataManager* data_manager) {
  const std::string file(path);
  std::string contents;
  absl::StatusOr<std::string> read = ReadSchemeFile(file);
  if (read.ok()) {
    contents = *std::move(read);
  } else if (absl::IsNotFound(read.status())) {
    // A missing file goes on with empty contents, but the format must still resolve: under the
    // automatic format a missing "a.bin" passes that step, while a missing "a.dat" fails.
    LX_LOG(WARNING) << kUnableToLoad << file;
  } else {
    return Logged(read.status());
  }
  proto::DataScheme scheme;
  LX_RETURN_IF_ERROR(GetDataScheme(path, contents, format, &scheme));

  std::string root;
  if (!model_directory.empty()) {
    std::error_code error;
    // A relative directory is taken from the current working directory. The error_code overload
    // reports a failure through the code, so it can be returned as a status.
    const std::filesystem::path absolute = std::filesystem::absolute(model_directory, error);
    if (error) {
      return Logged(absl::InvalidArgumentError(
          absl::StrCat("Model directory without an absolute path: ",
                       lexora::AsAbsl(model_directory))));
    }
    root = NormalisedPath(absolute.string());
  }
  if (absl::Status confined = ConfineEntries(root, &scheme); !confined.ok()) {
    return Logged(std::move(confined));
  }
  // The root is registered only after the entries pass the check, and before enrolling, so that
  // the manager knows it when the entries arrive.
  if (!root.empty()) data_manager->RegisterDataRoot(root);
  if (!data_manager->EnrollDataScheme(scheme.SerializeAsString())) {
    return Logged(absl::InvalidArgumentError(
        absl::StrCat("Unable to enroll every entry of the data scheme ", file,
                     " (the log names each failure).")));
  }
  return absl::OkStatus();
}

// Unlike a data scheme, a missing file is a failure here.
absl::Status EnrollSettingSchemeFromFile(std::string_view path, SchemeFileFormat format,
                                         std::string_view engine_id, std::string_view user_id,
                                         SettingManagerInterface* setting_manager) {
  absl::StatusOr<std::string> contents = ReadSchemeFile(std::string(path));
  if (!contents.ok()) return Logged(contents.status());
  return EnrollSettingSchemeFromBuffer(path, *contents, format, engine_id, user_id,
                                       setting_manager);
}

absl::Status EnrollSettingSchemeFromBuffer(std::string_view file_name, std::string_view contents,
                                           SchemeFileFormat format, std::string_view engine_id,
                                           std::string_view user_id,
                                           SettingManagerInterface* setting_manager) {
  LX_ASSIGN_OR_RETURN(const SchemeFileFormat resolved, ResolveFileFormat(file_name, format));
  if (resolved == TEXTPB_SCHEME_FILE) return Logged(absl::UnimplementedError(kTextNotSupported));
  proto::SettingScheme scheme;
  if (!ParseBinary(contents, &scheme)) {
    return Logged(absl::InvalidArgumentError(
        absl::StrCat("Failed to parse binary setting scheme file: ", lexora::AsAbsl(file_name))));
  }
  // The caller's id takes precedence over the one in the scheme. The scheme itself is not updated,
  // so the two may differ in what is enrolled.
  const std::string id(engine_id.empty() ? std::string_view(scheme.engine_id()) : engine_id);
  if (id.empty()) return Logged(absl::InvalidArgumentError("Engine id not specified."));
  if (!setting_manager->EnrollSettingScheme(id, std::string(user_id),
                                            scheme.SerializeAsString())) {
    return Logged(absl::InternalError(absl::StrCat("Unable to enroll the setting scheme ",
                                                   lexora::AsAbsl(file_name),
                                                   " for the engine id ", id, ".")));
  }
  return absl::OkStatus();
}

}  // namespace z18a_vuvir::engine::hmm
