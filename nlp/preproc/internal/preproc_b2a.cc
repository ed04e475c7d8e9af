#include "nlp/preproc/internal/preproc_b2a.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include "absl/strings/ascii.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "i18n/languages/internal/languages.pb.h"
#include "nlp/components/component_utilities.h"
#include "nlp/preproc/internal/b2a_spelling_data.h"
#include "nlp/preproc/internal/preproc_simple_options.h"
#include "unicode/uchar.h"
#include "unicode/utf8.h"

namespace nlp {
namespace {

enum class Case { kNone, kLower, kUpperOrTitle };

Case CaseOf(UChar32 c) {
  switch (u_charType(c)) {
    case U_LOWERCASE_LETTER:
      return Case::kLower;
    case U_UPPERCASE_LETTER:
    case U_TITLECASE_LETTER:
      return Case::kUpperOrTitle;
    default:
      return Case::kNone;
  }
}

// At most once a minute: the text comes from users, and one bad document must not flood
// the log.
bool ShouldLogIllFormed() {
  static std::atomic<int64_t> last_seconds{std::numeric_limits<int64_t>::min() / 2};
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  int64_t last = last_seconds.load(std::memory_order_relaxed);
  return now - last >= 60 &&
         last_seconds.compare_exchange_strong(last, now, std::memory_order_relaxed);
}

}  // namespace

Capitalization GetCapitalizationFromUTF8String(std::string_view text) {
  std::vector<Case> cases;
  bool ill_formed = false;
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c < 0) {
      ill_formed = true;
      continue;  // read as a space, which has no case
    }
    const Case kind = CaseOf(c);
    if (kind != Case::kNone) cases.push_back(kind);
  }
  if (ill_formed && ShouldLogIllFormed()) {
    LX_LOG(ERROR) << "GetCapitalizationFromUTF8String: ill-formed UTF-8 encountered";
  }
  if (cases.empty()) return Capitalization::kNoCase;
  if (cases.size() == 1) {
    return cases[0] == Case::kLower ? Capitalization::kAllLower : Capitalization::kAllUpper;
  }
  if (cases[0] == Case::kLower && cases[1] == Case::kUpperOrTitle) return Capitalization::kMixed;
  Capitalization result;
  if (cases[0] == Case::kUpperOrTitle) {
    result = cases[1] == Case::kUpperOrTitle ? Capitalization::kAllUpper
                                             : Capitalization::kInitialCapital;
  } else {
    result = Capitalization::kAllLower;
  }
  for (size_t k = 2; k < cases.size(); ++k) {
    if (result == Capitalization::kAllUpper && cases[k] == Case::kLower) {
      return Capitalization::kMixed;
    }
    if (result != Capitalization::kAllUpper && cases[k] == Case::kUpperOrTitle) {
      return Capitalization::kMixed;
    }
  }
  return result;
}

absl::Status PreprocB2A::Initialize(std::string_view options) {
  return Initialize(options, B2ASpellingData());
}

absl::Status PreprocB2A::Initialize(std::string_view options, std::string_view spelling_list) {
  ComponentUtilities::OptionList parsed;
  LX_RETURN_IF_ERROR(ComponentUtilities::ParseOptionsString(options, &parsed));
  for (const auto& [key, value] : parsed) {
    if (key == "mode") {
      const std::optional<PreprocComponentProcessMode> mode = preproc_options::ParseMode(value);
      if (!mode) return absl::InvalidArgumentError(absl::StrCat("unsupported mode: '", value, "'"));
      SetMode(*mode);
    } else if (key == "use_tokenizer") {
      const std::optional<bool> b = preproc_options::ParseBool(value);
      if (!b) {
        return absl::InvalidArgumentError(
            absl::StrCat("invalid boolean value '", value, "' for key '", key, "'"));
      }
      use_tokenizer_ = *b;
    } else {
      return absl::InvalidArgumentError(absl::StrCat("unsupported option: '", key, "'"));
    }
  }
  if (use_tokenizer_ && GetMode() != PREPROC_TOKENIZE) {
    return absl::InvalidArgumentError("`use_tokenizer` is only supported in mode TOKENIZE");
  }
  spelling_map_.clear();
  // Room for a line's entry each, made at once: the list has a thousand lines, and a map
  // grown as they come moved every entry about twice.
  spelling_map_.reserve(std::count(spelling_list.begin(), spelling_list.end(), '\n') + 1);
  for (absl::string_view line : absl::StrSplit(lexora::AsAbsl(spelling_list), '\n',
                                               absl::SkipEmpty())) {
    if (line.front() == '#') continue;
    // The fields are read in place; only their number matters past the second.
    absl::string_view fields[2];
    size_t count = 0;
    for (absl::string_view field : absl::StrSplit(line, '\t', absl::SkipEmpty())) {
      if (count < 2) fields[count] = field;
      ++count;
    }
    if (count != 2) {
      return absl::InternalError(absl::StrCat("invalid b2a_spelling_data with '", count,
                                              "' value(s): line='", line, "'"));
    }
    const std::string british = absl::AsciiStrToLower(fields[0]);
    if (!spelling_map_.emplace(british, absl::AsciiStrToLower(fields[1])).second) {
      return absl::InternalError(
          absl::StrCat("invalid b2a_spelling_data: '", british, "' is listed twice"));
    }
  }
  return absl::OkStatus();
}

std::vector<std::string> PreprocB2A::GetTokenParts(const Token& token) const {
  return {token.surface()};
}

bool PreprocB2A::Replace(std::string_view part, std::string* out) const {
  const Capitalization capitalization = GetCapitalizationFromUTF8String(part);
  const auto it = spelling_map_.find(absl::AsciiStrToLower(lexora::AsAbsl(part)));
  if (it == spelling_map_.end()) return false;
  *out = it->second;
  if (capitalization == Capitalization::kAllUpper) {
    absl::AsciiStrToUpper(out);
  } else if (capitalization == Capitalization::kInitialCapital && !out->empty()) {
    (*out)[0] = absl::ascii_toupper(static_cast<unsigned char>((*out)[0]));
  }
  return true;
}

absl::Status PreprocB2A::Tokenize(const ExtendedPreprocOptions& options,
                                  const std::vector<TokenizableSegment*>& segments) const {
  if (options.language != i18n::languages::ENGLISH) {
    LX_VLOG(1) << "Ignore non-English segments";
    return absl::OkStatus();
  }
  for (TokenizableSegment* segment : segments) {
    if (segment == nullptr) continue;
    for (int i = 0; i < segment->tokens_size(); ++i) {
      std::vector<std::string> parts = GetTokenParts(segment->tokens(i));
      bool replaced = false;
      for (std::string& part : parts) {
        std::string american;
        if (Replace(part, &american)) {
          part = std::move(american);
          replaced = true;
        }
      }
      if (replaced) segment->SetTokenText(i, absl::StrJoin(parts, ""));
    }
  }
  return absl::OkStatus();
}

absl::Status PreprocB2A::Annotate(const ExtendedPreprocOptions& options,
                                  const std::vector<AnnotatableSegment*>& segments) const {
  if (options.language != i18n::languages::ENGLISH) {
    LX_VLOG(1) << "Ignore non-English segments";
    return absl::OkStatus();
  }
  for (size_t s = 0; s < segments.size(); ++s) {
    AnnotatableSegment* segment = segments[s];
    if (segment == nullptr) {
      return absl::InvalidArgumentError(absl::StrCat("segments contain null at index ", s));
    }
    for (int i = 0; i < segment->tokens_size(); ++i) {
      std::string american;
      if (Replace(segment->surface(i), &american)) segment->ReplaceTokenSurface(i, american);
    }
  }
  return absl::OkStatus();
}

REGISTER_NLP_COMPONENT(nlp::PreprocComponent, PreprocB2A);

}  // namespace nlp
