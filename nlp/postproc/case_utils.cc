/*
 * Runs ICU's UTF-8 case mappings for callers that hold string views and want a new string back.
 * Each conversion passes a lambda to one helper that owns the output, the sink and the error code,
 * so the lambda only picks the mapping and its options.
 */
#include "nlp/postproc/case_utils.h"

#include <cstdint>

#include "unicode/bytestream.h"
#include "unicode/casemap.h"
#include "unicode/stringpiece.h"
#include "unicode/uchar.h"

namespace q3icu {
namespace {

// U_TITLECASE_WHOLE_STRING | U_TITLECASE_NO_LOWERCASE: the whole string is one "word", and
// only its first cased letter changes.
constexpr uint32_t kTitleFirstOptions = 0x120;

icu::StringPiece Piece(std::string_view s) {
  return icu::StringPiece(s.data(), static_cast<int32_t>(s.size()));
}

template <typename Fn>
std::string Convert(Fn fn) {
  std::string out;
  // The sink writes through its pointer to `out`, so `out` is declared first and outlives it.
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  fn(sink, status);
  return out;
}

}  // namespace

std::string ToLower(std::string_view locale, std::string_view text) {
  // c_str() below needs a terminating NUL, which a string_view does not guarantee; the copy
  // supplies it.
  const std::string loc(locale);
  return Convert([&](icu::ByteSink& sink, UErrorCode& status) {
    icu::CaseMap::utf8ToLower(loc.c_str(), 0, Piece(text), sink, nullptr, status);
  });
}

std::string ToUpper(std::string_view locale, std::string_view text) {
  const std::string loc(locale);
  return Convert([&](icu::ByteSink& sink, UErrorCode& status) {
    icu::CaseMap::utf8ToUpper(loc.c_str(), 0, Piece(text), sink, nullptr, status);
  });
}

std::string ToTitleFirst(std::string_view locale, std::string_view text) {
  const std::string loc(locale);
  return Convert([&](icu::ByteSink& sink, UErrorCode& status) {
    icu::CaseMap::utf8ToTitle(loc.c_str(), kTitleFirstOptions, nullptr, Piece(text), sink,
                              nullptr, status);
  });
}

void ToTitleFirst(std::string_view locale, std::string* text) {
  *text = ToTitleFirst(locale, *text);
}

// Takes no locale. One character may become several, as "ß" becomes "ss".
std::string Fold(std::string_view text) {
  return Convert([&](icu::ByteSink& sink, UErrorCode& status) {
    icu::CaseMap::utf8Fold(0, Piece(text), sink, nullptr, status);
  });
}

}  // namespace q3icu
