// Small text helpers the engine relies on.
#ifndef LEXORA_BASE_STRINGS_H_
#define LEXORA_BASE_STRINGS_H_

#include <optional>
#include <string>
#include <string_view>

#include "absl/strings/string_view.h"

namespace lexora {

// Debian's Abseil has a string_view of its own; project APIs take std::string_view and
// convert at the boundary with these.
inline absl::string_view AsAbsl(std::string_view s) { return {s.data(), s.size()}; }
inline std::string_view AsStd(absl::string_view s) { return {s.data(), s.size()}; }

// The text of *rest up to the first `separator` (or all of it); *rest keeps what follows.
inline std::string_view NextField(std::string_view* rest, char separator) {
  const size_t end = rest->find(separator);
  const std::string_view field = rest->substr(0, end);
  rest->remove_prefix(end == std::string_view::npos ? rest->size() : end + 1);
  return field;
}

// True when every byte is below 0x80 (the empty text included).
bool IsAscii(std::string_view text);

// True when `text` is well-formed UTF-8: shortest forms only, no surrogates (U+D800 to
// U+DFFF), nothing above U+10FFFF.
bool IsStructurallyValidUtf8(std::string_view text);

// `text` as printable text for a line of a terminal or a log: ASCII controls as \n, \r,
// \t or \xHH, and so are the bytes of C1 controls (U+0080 to U+009F) and bytes that are
// not UTF-8; other UTF-8 is kept. Text from outside (a tag typed, a file's bytes) can then
// neither break the line nor reach the terminal as an escape sequence.
std::string PrintableText(std::string_view text);

// Appends the UTF-8 form of `code_point`: one byte below U+0080, two below U+0800, three
// below U+10000, four from there on. Surrogates are written like any other value, and
// of a value above U+1FFFFF only the low 21 bits are.
void AppendUtf8(char32_t code_point, std::string* out);

// RFC 4648 Base32 (alphabet "A-Z2-7") with "=" padding to a multiple of 8 characters.
std::string Base32Encode(std::string_view bytes);
// Inverse of Base32Encode; std::nullopt for a character outside the alphabet, a length
// that is not a multiple of 8, or misplaced padding.
std::optional<std::string> Base32Decode(std::string_view text);
// The lenient reading of the same alphabet that model options are written in: letters in
// either case, "=" only at the end, and a last group shorter than 8 characters read as if
// padded (bits that do not fill a byte are dropped). False, with *out unspecified, for any
// other character or for data after padding.
// REQUIRES: out != nullptr.
bool Base32Unescape(std::string_view text, std::string* out);

// The shortest decimal text that reads back as exactly `value` ("0.1", "1e+100", "inf").
std::string ShortestDoubleText(double value);

namespace file {

// Joins path pieces with single "/" separators; empty pieces are skipped.
std::string JoinPath(std::string_view a, std::string_view b);
template <typename... Rest>
std::string JoinPath(std::string_view a, std::string_view b, Rest... rest) {
  return JoinPath(JoinPath(a, b), rest...);
}

}  // namespace file
}  // namespace lexora

#endif  // LEXORA_BASE_STRINGS_H_
