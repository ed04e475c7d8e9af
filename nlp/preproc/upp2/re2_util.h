// The one place where the steps' texts meet RE2, whose interface in this build takes its
// own string-piece type rather than std::string_view.
#ifndef LEXORA_NLP_PREPROC_UPP2_RE2_UTIL_H_
#define LEXORA_NLP_PREPROC_UPP2_RE2_UTIL_H_

#include <memory>
#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "re2/re2.h"

namespace nlp::universal_preprocessor::re2_util {

inline re2::StringPiece Piece(std::string_view text) { return {text.data(), text.size()}; }

// The pattern compiled with RE2's default options (UTF-8, case-sensitive); INTERNAL when
// it does not compile (the patterns are fixed in code, so that is a build fault).
absl::Status Compile(std::string_view pattern, std::unique_ptr<RE2>* out);

// Rewrites the first match in *text; "\1".."\9" in `rewrite` stand for groups.
inline bool Replace(std::string* text, const RE2& re, std::string_view rewrite) {
  return RE2::Replace(text, re, Piece(rewrite));
}

// Rewrites every non-overlapping match; returns their number.
inline int GlobalReplace(std::string* text, const RE2& re, std::string_view rewrite) {
  return RE2::GlobalReplace(text, re, Piece(rewrite));
}

inline bool FullMatch(std::string_view text, const RE2& re) {
  return RE2::FullMatch(Piece(text), re);
}

// Whether some part of `text` matches; *group1 receives the first group.
inline bool PartialMatch(std::string_view text, const RE2& re, std::string* group1) {
  return RE2::PartialMatch(Piece(text), re, group1);
}

inline std::string QuoteMeta(std::string_view text) { return RE2::QuoteMeta(Piece(text)); }

}  // namespace nlp::universal_preprocessor::re2_util

#endif  // LEXORA_NLP_PREPROC_UPP2_RE2_UTIL_H_
