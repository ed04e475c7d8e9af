// Small string and number helpers of the analysis framework. All functions are re-entrant.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_LITE_STRINGS_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_LITE_STRINGS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nlp_pelk::mobile {

// A (pointer, length) view; the viewed bytes must outlive it.
using StringPiece = std::string_view;

// Strict integer parsing with strtol in base 0: "0x10" is 16 and "010" is 8; leading white
// space and a sign are accepted, trailing white space too, anything else after the number
// fails. Fails on null, on no digits and on values outside int32. `*out` is written whenever
// the value fits, also when trailing characters then make the call fail.
bool LiteAtoi(const char* s, int* out);
inline bool LiteAtoi(const std::string& s, int* out) { return LiteAtoi(s.c_str(), out); }

// As LiteAtoi for strtof ("inf", "nan" and hexadecimal floats included). `*out` is written
// whenever something converted.
bool LiteAtof(const char* s, float* out);
inline bool LiteAtof(const std::string& s, float* out) { return LiteAtof(s.c_str(), out); }

// True when every byte before the terminating zero is C-locale white space (also for "");
// false for null.
bool OnlyWhitespaces(const char* s);

// Splits at every `separator` byte, keeping empty pieces (leading and trailing ones too).
// An empty text gives no pieces at all. The pieces view `text`.
std::vector<StringPiece> LiteStrSplit(StringPiece text, char separator);

// Appends the pieces to `out`, in order.
template <typename... Pieces>
void LiteStrAppend(std::string* out, const Pieces&... pieces) {
  static_assert(sizeof...(Pieces) >= 1 && sizeof...(Pieces) <= 4);
  (out->append(std::string_view(pieces)), ...);
}

namespace utils {

// The end of the last whole UTF-8 character within `size` bytes of `data`, a character's
// length being taken from the high four bits of its first byte (a stray continuation byte
// counts as one byte). Stops early at a zero byte.
const char* GetSafeEndOfUtf8String(const char* data, size_t size);

}  // namespace utils
}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_LITE_STRINGS_H_
