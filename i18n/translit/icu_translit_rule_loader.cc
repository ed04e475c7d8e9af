/*
 * Compiles transform rules from a text file and registers the result with ICU, so that it can then
 * be created by its ID. load derives the path from the ID and the directory flag, then hands over
 * to LoadRules, which checks ICU's registry, reads the file, compiles and registers. One mutex is
 * held throughout, so two threads loading the same ID through this code cannot both register it.
 * With the default directory, process initialisation must have mounted the rule files first.
 */
#include "i18n/translit/icu_translit_rule_loader.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "base/file.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "i18n/translit/embedded_rules.h"
#include "unicode/translit.h"
#include "unicode/unistr.h"
#include "unicode/utypes.h"

namespace i18n_translit {
namespace {

// One mutex for all loader objects, because ICU's registry is shared by the whole process. It is
// never deleted, so it stays usable during static destruction.
std::mutex& LoaderMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

std::string ToUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Scans ICU's whole ID list for an exact match. The loop goes on after a hit so that the verbose
// log shows the full list.
absl::StatusOr<bool> IsRegistered(const icu::UnicodeString& id) {
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<icu::StringEnumeration> ids(icu::Transliterator::getAvailableIDs(error));
  if (U_FAILURE(error) || ids == nullptr) {
    return absl::InternalError(
        absl::StrCat("Could not list the available transliterators: ", u_errorName(error)));
  }
  LX_VLOG(2) << "Available IDs:";
  bool found = false;
  for (const icu::UnicodeString* next = ids->snext(error); next != nullptr && U_SUCCESS(error);
       next = ids->snext(error)) {
    LX_VLOG(2) << "  " << ToUtf8(*next);
    if (*next == id) found = true;
  }
  // snext returns null both at the end and on an error, so only the error code tells a complete
  // scan from a broken one.
  if (U_FAILURE(error)) {
    return absl::InternalError(
        absl::StrCat("Could not list the available transliterators: ", u_errorName(error)));
  }
  return found;
}

}  // namespace

// With the default flag, ID "xx" is read from "/memfile/corvanedata/i18n/translit/xx.txt".
absl::Status ICUTranslitRuleLoader::load(std::string_view id) {
  const std::string path = lexora::file::JoinPath(absl::GetFlag(FLAGS_translit_rules_dir),
                                                  absl::StrCat(lexora::AsAbsl(id), ".txt"));
  return LoadRules(id, path, FORWARD);
}

absl::Status ICUTranslitRuleLoader::LoadRules(std::string_view id, std::string_view path,
                                              TransDirection direction) {
  std::lock_guard<std::mutex> lock(LoaderMutex());
  LX_VLOG(2) << "Trying to load " << id << " from file " << path;
  const icu::UnicodeString icu_id =
      icu::UnicodeString::fromUTF8(icu::StringPiece(id.data(), static_cast<int32_t>(id.size())));
  // Checked before anything else, so a registered ID succeeds even if the direction is bad or the
  // file cannot be read.
  LX_ASSIGN_OR_RETURN(const bool registered, IsRegistered(icu_id));
  if (registered) {
    LX_LOG(INFO) << "ID " << id << " has already been registered!";
    return absl::OkStatus();
  }
  // Without this check, any other value would be compiled as REVERSE by the choice further down.
  if (direction != FORWARD && direction != REVERSE) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "Bad direction %d for transform rules [%s] from %s", static_cast<int>(direction),
        lexora::AsAbsl(id), lexora::AsAbsl(path)));
  }
  absl::StatusOr<std::vector<std::string>> lines = lexora::file::ReadLines(path);
  if (!lines.ok()) {
    return LX_STATUS_BUILDER(lines.status())
           << "Could not read transform rules [" << id << "] from " << path;
  }
  std::string rules;
  for (const std::string& line : *lines) {
    // Only a "#" in the first column marks a line to drop; an indented one is passed on to ICU.
    if (line.empty() || line[0] == '#') continue;
    absl::StrAppend(&rules, line, "\n");
  }
  LX_VLOG(2) << "Done reading rules:\n" << rules;

  const icu::UnicodeString icu_rules = icu::UnicodeString::fromUTF8(rules);
  UParseError parse_error{};
  UErrorCode error = U_ZERO_ERROR;
  std::unique_ptr<icu::Transliterator> transliterator(icu::Transliterator::createFromRules(
      icu_id, icu_rules, direction == FORWARD ? UTRANS_FORWARD : UTRANS_REVERSE, parse_error,
      error));
  if (U_FAILURE(error) || transliterator == nullptr) {
    const int32_t offset = parse_error.offset;
    // The excerpt starts 10 units before the offset, or at 0 when there are fewer: offset 37 shows
    // up to 20 units from 27, offset 4 starts at 0.
    const int32_t start = offset > 10 ? offset - 10 : 0;
    return absl::InvalidArgumentError(absl::StrFormat(
        "Transform rules [%s] from %s do not compile: %s at offset %d near \"%s\"",
        lexora::AsAbsl(id), lexora::AsAbsl(path), u_errorName(error), offset,
        ToUtf8(icu::UnicodeString(icu_rules, start, 20))));
  }
  // The ID is copied first because registerInstance takes ownership, after which the object
  // belongs to ICU and must not be used here.
  const std::string registered_id = ToUtf8(transliterator->getID());
  icu::Transliterator::registerInstance(transliterator.release());
  LX_VLOG(1) << "Registered " << registered_id;
  return absl::OkStatus();
}

}  // namespace i18n_translit
