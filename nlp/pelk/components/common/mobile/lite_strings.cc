/*
 * Converts text to numbers, splits strings and finds UTF-8 boundaries. Both number parsers let the
 * C library convert a prefix, then use OnlyWhitespaces to judge what follows it.
 */
#include "nlp/pelk/components/common/mobile/lite_strings.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace nlp_pelk::mobile {
namespace {

bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

bool OnlyWhitespaces(const char* s) {
  if (s == nullptr) return false;
  for (; *s != '\0'; ++s) {
    if (!IsCSpace(*s)) return false;
  }
  return true;
}

bool LiteAtoi(const char* s, int* out) {
  if (s == nullptr) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old ERANGE would fail a good number.
  errno = 0;
  const long value = std::strtol(s, &end, 0);
  // Where long has 64 bits, 4294967296 converts without ERANGE and only the INT_MAX comparison
  // rejects it.
  if (errno == ERANGE || value < INT_MIN || value > INT_MAX) return false;
  if (end == s) return false;
  *out = static_cast<int>(value);
  return OnlyWhitespaces(end);
}

bool LiteAtof(const char* s, float* out) {
  if (s == nullptr) return false;
  char* end = nullptr;
  const float value = std::strtof(s, &end);
  if (end == s) return false;
  *out = value;
  return OnlyWhitespaces(end);
}

std::vector<StringPiece> LiteStrSplit(StringPiece text, char separator) {
  std::vector<StringPiece> pieces;
  if (text.empty()) return pieces;
  size_t start = 0;
  while (true) {
    const size_t at = text.find(separator, start);
    if (at == StringPiece::npos) {
      // After a trailing separator start equals the size, and substr then gives the final empty
      // piece.
      pieces.push_back(text.substr(start));
      return pieces;
    }
    pieces.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

namespace utils {

const char* GetSafeEndOfUtf8String(const char* data, size_t size) {
  static constexpr int kLengthByHighNibble[16] = {1, 1, 1, 1, 1, 1, 1, 1,
                                                  1, 1, 1, 1, 2, 2, 3, 4};
  size_t pos = 0;
  while (pos < size && data[pos] != '\0') {
    // The cast keeps bytes from 0x80 up from becoming negative indexes. For 0xE2 the index is 14
    // and the length 3; with only two bytes left the walk stops before it.
    const size_t length = kLengthByHighNibble[static_cast<unsigned char>(data[pos]) >> 4];
    if (length > size - pos) break;
    pos += length;
  }
  return data + pos;
}

}  // namespace utils
}  // namespace nlp_pelk::mobile
