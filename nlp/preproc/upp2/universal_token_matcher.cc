#include "nlp/preproc/upp2/universal_token_matcher.h"

#include <algorithm>
#include <set>
#include <utility>

#include "absl/strings/numbers.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "base/logging.h"
#include "base/strings.h"
#include "nlp/components/component_utilities.h"
#include "nlp/ostrel/nlp/languages.h"
#include "text/normalize/normalize_utf8.h"
#include "util/hash/hash.h"

namespace nlp::universal_preprocessor {
namespace {

constexpr char kIsCaseSensitive[] = "is_case_sensitive";
bool IsFieldSeparator(char c) { return c == ' ' || c == '\t'; }

absl::Status CouldNotParse(std::string_view what) {
  return absl::InvalidArgumentError(absl::StrCat("Could not parse '", lexora::AsAbsl(what), "'"));
}

// The is_case_sensitive value of an option text.
absl::StatusOr<bool> ParseEntryOptions(std::string_view options) {
  // The two forms the compiled-in list writes on most of its lines, read without the
  // general option parser, which took a third of the list's load.
  if (options == "is_case_sensitive=true") return true;
  if (options == "is_case_sensitive=false") return false;
  auto parsed = ComponentUtilities::ParseOptions(options, ':');
  if (!parsed.ok()) return parsed.status();
  bool is_case_sensitive = false;
  for (const auto& [key, value] : *parsed) {
    if (key != kIsCaseSensitive) {
      return absl::InvalidArgumentError(absl::StrCat("Unknown option: ", key));
    }
    if (!absl::SimpleAtob(value, &is_case_sensitive)) return CouldNotParse(value);
  }
  return is_case_sensitive;
}

}  // namespace

UniversalTokenMatcher::UniversalTokenMatcher(std::string_view text) {
  LX_CHECK_OK(LoadFromString(text));
}

absl::Status UniversalTokenMatcher::LoadFromString(std::string_view text) {
  entries_.clear();
  // Lines and fields are cut by hand: the general splitter, with a vector of every line's
  // fields, was a quarter of the compiled-in list's load.
  for (std::string_view rest = text; !rest.empty();) {
    const std::string_view line = lexora::NextField(&rest, '\n');
    if (line.empty() || line[0] == '#') continue;
    // The first three fields; further ones are ignored, so counting stops at three.
    std::string_view fields[3];
    size_t field_count = 0;
    for (size_t at = 0; field_count < 3;) {
      while (at < line.size() && IsFieldSeparator(line[at])) ++at;
      if (at == line.size()) break;
      const size_t start = at;
      while (at < line.size() && !IsFieldSeparator(line[at])) ++at;
      fields[field_count++] = line.substr(start, at - start);
    }
    // A line of blanks only is empty too.
    if (field_count == 0) continue;
    if (field_count < 2) {
      entries_.clear();
      return CouldNotParse(line);
    }
    i18n::languages::Language language;
    if (!ostrel_nlp::Languages::LanguageFromCodeOrName(fields[0], &language)) {
      entries_.clear();
      return CouldNotParse(fields[0]);
    }
    const std::string_view options = fields[2];
    const absl::StatusOr<bool> is_case_sensitive = ParseEntryOptions(options);
    if (!is_case_sensitive.ok()) {
      entries_.clear();
      return is_case_sensitive.status();
    }
    const std::string key = NormalizeUTF8::NormalizeForMatch(fields[1]);
    max_length_ = std::max(max_length_, static_cast<int32_t>(key.size()));
    entries_[FingerprintInterleavedImplementation(key)].emplace_back(
        language, fields[1], *is_case_sensitive);
  }
  return absl::OkStatus();
}

bool UniversalTokenMatcher::FindToken(i18n::languages::Language language,
                                      std::string_view text) const {
  const auto it =
      entries_.find(FingerprintInterleavedImplementation(NormalizeUTF8::NormalizeForMatch(text)));
  if (it == entries_.end()) return false;
  for (const Entry& entry : it->second) {
    if (language != i18n::languages::UNKNOWN_LANGUAGE && entry.language != language) continue;
    if (!entry.is_case_sensitive || text == entry.token) return true;
  }
  return false;
}

bool UniversalTokenMatcher::HasToken(std::string_view text) const {
  return HasLanguageToken(i18n::languages::UNKNOWN_LANGUAGE, text);
}

bool UniversalTokenMatcher::HasLanguageToken(i18n::languages::Language language,
                                             std::string_view text) const {
  // Long texts cannot be listed; they are turned away before any normalisation.
  if (text.size() > 5 * static_cast<size_t>(max_length_)) return false;
  return FindToken(language, text);
}

uint64_t UniversalTokenMatcher::GetFingerprint() const {
  return GetFingerprint(i18n::languages::UNKNOWN_LANGUAGE);
}

uint64_t UniversalTokenMatcher::GetFingerprint(i18n::languages::Language language) const {
  std::set<std::string> lines;
  for (const auto& [fingerprint, entries] : entries_) {
    for (const Entry& entry : entries) {
      if (language != i18n::languages::UNKNOWN_LANGUAGE && entry.language != language) continue;
      lines.insert(absl::StrCat(entry.token, "\t", entry.is_case_sensitive ? "1" : "0"));
    }
  }
  if (lines.empty()) return 0;
  return FingerprintInterleavedImplementation(absl::StrJoin(lines, "\n"));
}

}  // namespace nlp::universal_preprocessor
