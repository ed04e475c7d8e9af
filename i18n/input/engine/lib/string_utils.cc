/*
 * Steps through, cuts, converts and classifies UTF-8 text. Characters are found in two ways: by
 * lead byte alone, which checks nothing and serves the advancing, substring and splitting
 * functions, or by decoding, where a malformed byte becomes one U+FFFD unit and which serves
 * whatever needs code points. The two agree on well-formed text but can count malformed text
 * differently. The ASCII tests look at single bytes instead.
 */
#include "i18n/input/engine/lib/string_utils.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_replace.h"
#include "base/strings.h"
#include "unicode/uscript.h"
#include "unicode/utf8.h"

namespace z18a_vuvir::engine::string_utils {
namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

// Looks the length up by the byte's high four bits: 0xE4 gives index 14 and so 3. Continuation
// bytes (0x80 to 0xBF) count as 1, so a stray one is a character of its own and stepping always
// moves on.
size_t LeadByteLength(char lead) {
  static constexpr uint8_t kLengths[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};
  return kLengths[static_cast<uint8_t>(lead) >> 4];
}

// Length of the character at `pos` by its lead byte, cut short at the end of the text.
size_t CharLengthAt(std::string_view text, size_t pos) {
  return std::min(LeadByteLength(text[pos]), text.size() - pos);
}

// One decoding unit at `pos`: a well-formed sequence and its code point, or one byte
// read as U+FFFD. Returns the unit's byte length (at least 1).
size_t DecodeAt(std::string_view text, size_t pos, char32_t* code_point) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.data()) + pos;
  // Four bytes are the longest UTF-8 sequence, and the cap keeps a large remainder within int32_t.
  const auto left = static_cast<int32_t>(std::min<size_t>(text.size() - pos, 4));
  int32_t length = 0;
  UChar32 c;
  U8_NEXT(p, length, left, c);
  if (c < 0) {
    *code_point = kReplacementCharacter;
    // U8_NEXT may have moved past several bytes; taking only one lets the next be decoded afresh.
    // A text ending in the cut sequence E4 B8 thus gives two units.
    return 1;
  }
  *code_point = static_cast<char32_t>(c);
  return static_cast<size_t>(length);
}

// Calls visit(code_point, pos, length) for each decoding unit.
template <typename Visit>
void ForEachCodePoint(std::string_view text, Visit visit) {
  size_t pos = 0;
  while (pos < text.size()) {
    char32_t c;
    const size_t length = DecodeAt(text, pos, &c);
    // A visitor returning false ends the walk early.
    if (!visit(c, pos, length)) return;
    pos += length;
  }
}

// Calls visit(character) for each character by lead byte; returns their number.
template <typename Visit>
int ForEachChar(std::string_view text, Visit visit) {
  int count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) {
    const size_t length = CharLengthAt(text, pos);
    visit(text.substr(pos, length));
    pos += length;
  }
  return count;
}

int CountCodePoints(std::string_view text) {
  int count = 0;
  ForEachCodePoint(text, [&](char32_t, size_t, size_t) { return ++count, true; });
  return count;
}

// Byte offset after skipping n characters by lead byte, clamped to the text.
size_t SkipChars(std::string_view text, size_t pos, int n) {
  // A zero or negative n leaves the position as it is.
  for (; n > 0 && pos < text.size(); --n) pos += CharLengthAt(text, pos);
  return pos;
}

// True for an empty text, and so are the IsAll functions built on it.
template <typename Pred>
bool AllBytes(std::string_view text, Pred pred) {
  return std::all_of(text.begin(), text.end(), [&](char c) { return pred(c); });
}

template <typename Pred>
bool AnyByte(std::string_view text, Pred pred) {
  return std::any_of(text.begin(), text.end(), [&](char c) { return pred(c); });
}

bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Checks no bound, so p must point at a complete character; a zero byte is stepped over like any
// other.
const char* AdvanceOneUTF8Character(const char* p) { return p + LeadByteLength(*p); }

const char* AdvanceUTF8Characters(const char* p, int n) {
  for (; n > 0 && *p != '\0'; --n) {
    // A character cut short by the terminating zero byte ends there.
    const size_t length = LeadByteLength(*p);
    ++p;
    for (size_t i = 1; i < length && *p != '\0'; ++i) ++p;
  }
  return p;
}

// Stops at `end`, which is exclusive, even inside a character; zero bytes do not stop it.
const char* SafeAdvanceUTF8Characters(const char* p, int n, const char* end) {
  for (; n > 0 && p < end; --n) {
    p += std::min<ptrdiff_t>(static_cast<ptrdiff_t>(LeadByteLength(*p)), end - p);
  }
  return p;
}

// Returns a view into the text. A negative count means up to the end, and a negative start counts
// as 0. For the bytes 61 E4 B8 AD 62, start 1 and count 1 give the range from 1 to 4, the
// three-byte character.
std::string_view UTF8Substring(std::string_view text, int start, int count) {
  const size_t begin = SkipChars(text, 0, start);
  const size_t end = count < 0 ? text.size() : SkipChars(text, begin, count);
  return text.substr(begin, end - begin);
}

std::string_view UTF8Prefix(std::string_view text, int n) { return UTF8Substring(text, 0, n); }

std::string_view UTF8Suffix(std::string_view text, int start) {
  return UTF8Substring(text, start, -1);
}

// The range check counts decoded units in the whole text, zero bytes included, while the copy
// stops at the first zero byte. For the five bytes "ab", zero, "cd" and the range 0 to 4, the
// check passes but only "ab" is appended. Earlier content of `out` is kept.
bool GetUTF8Substring(std::string_view text, int start, int end, std::string* out) {
  if (start < 0 || start >= end || CountCodePoints(text) < end) return false;
  // The characters are stepped by lead byte and end early at a zero byte.
  const std::string_view until_zero = text.substr(0, std::min(text.find('\0'), text.size()));
  const size_t begin = SkipChars(until_zero, 0, start);
  const size_t stop = SkipChars(until_zero, begin, end - start);
  out->append(until_zero.substr(begin, stop - begin));
  return true;
}

// A refused range gives an empty string.
std::string GetUTF8Substring(std::string_view text, int start, int end) {
  std::string out;
  GetUTF8Substring(text, start, end, &out);
  return out;
}

// Adds to the vector without clearing it; the result counts only the characters of this call.
int SplitToUTF8Chars(std::string_view text, std::vector<std::string>* chars) {
  return ForEachChar(text, [&](std::string_view c) { chars->emplace_back(c); });
}

// The views point into the text, which must outlive them.
int SplitToUTF8Chars(std::string_view text, std::vector<std::string_view>* chars) {
  return ForEachChar(text, [&](std::string_view c) { chars->push_back(c); });
}

int SplitToUnicodePoints(std::string_view text, std::vector<char32_t>* code_points) {
  code_points->clear();
  ForEachCodePoint(text, [&](char32_t c, size_t, size_t) {
    code_points->push_back(c);
    return true;
  });
  return static_cast<int>(code_points->size());
}

std::string ReverseUTF8String(std::string_view text) {
  // A well-formed character keeps its bytes; a byte that starts none is moved on its own,
  // so the result has the input's byte length and each unit lands as far from the end as
  // it began from the start.
  std::string reversed(text.size(), '\0');
  ForEachCodePoint(text, [&](char32_t, size_t pos, size_t length) {
    // For the bytes 61 E4 B8 AD, the second unit (position 1, length 3) goes to 4 - 1 - 3 = 0 and
    // the first to 4 - 0 - 1 = 3.
    std::memcpy(reversed.data() + text.size() - pos - length, text.data() + pos, length);
    return true;
  });
  return reversed;
}

bool ContainNonBmpUnicodes(std::string_view text) {
  bool found = false;
  // Stops at the first code point above 0xFFFF; malformed bytes read as U+FFFD and never count.
  ForEachCodePoint(text, [&](char32_t c, size_t, size_t) { return !(found = c > 0xFFFF); });
  return found;
}

std::string Char32ToUtf8String(char32_t c) {
  // U8_APPEND_UNSAFE does not check its input, so surrogates and values past the Unicode range are
  // replaced first.
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacementCharacter;
  uint8_t bytes[U8_MAX_LENGTH];
  int32_t length = 0;
  U8_APPEND_UNSAFE(bytes, length, static_cast<UChar32>(c));
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(length));
}

// Drops the first occurrence of each prefix, wherever it stands, and reads the rest as
// hexadecimal: "U+4E2D" gives the bytes E4 B8 AD.
std::string UnicodeStringToUtf8String(std::string_view text) {
  std::string hex(text);
  for (const char* prefix : {"U+", "u+"}) {
    const size_t at = hex.find(prefix);
    if (at != std::string::npos) hex.erase(at, 2);
  }
  uint32_t value = 0;
  // A text that is not a hexadecimal number names no character.
  if (!absl::SimpleHexAtoi(hex, &value)) return std::string();
  return Char32ToUtf8String(value);
}

// An empty text gives 0, the same as one that starts with a zero byte.
char32_t Utf8StringToChar32(std::string_view text) {
  if (text.empty()) return 0;
  char32_t c;
  DecodeAt(text, 0, &c);
  return c;
}

void StripWordSeparatorTags(std::string_view remove, std::string_view blank,
                            std::string* text) {
  // Blank tags turn into spaces before the trimming, so those at either end vanish. With "-" to
  // remove and "_" as blank, "_a-b_c_" becomes "ab c".
  absl::StrReplaceAll({{lexora::AsAbsl(remove), ""}}, text);
  absl::StrReplaceAll({{lexora::AsAbsl(blank), " "}}, text);
  absl::StripTrailingAsciiWhitespace(text);
  absl::StripLeadingAsciiWhitespace(text);
}

bool IsAllAsciiChar(std::string_view text) {
  // The cast matters where char is signed: a byte such as 0xE4 would be negative and pass the
  // comparison.
  return AllBytes(text, [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

bool IsAllPunct(std::string_view text) {
  return AllBytes(text, [](char c) { return absl::ascii_ispunct(static_cast<unsigned char>(c)); });
}

bool IsAllDigit(std::string_view text) { return AllBytes(text, IsAsciiDigit); }

bool HasDigit(std::string_view text) { return AnyByte(text, IsAsciiDigit); }

bool IsAllAlpha(std::string_view text) {
  return AllBytes(text, [](char c) { return absl::ascii_isalpha(static_cast<unsigned char>(c)); });
}

bool IsAllAlphaNum(std::string_view text) {
  return AllBytes(text, [](char c) { return absl::ascii_isalnum(static_cast<unsigned char>(c)); });
}

bool ContainsAlphaNum(std::string_view text) {
  // In well-formed UTF-8 every ASCII byte starts a character of its own.
  return lexora::IsStructurallyValidUtf8(text) &&
         AnyByte(text, [](char c) { return absl::ascii_isalnum(static_cast<unsigned char>(c)); });
}

bool ContainsOnlyAlphaNumOrSpace(std::string_view text) {
  // Unlike the IsAll functions, this refuses an empty text.
  return !text.empty() && AllBytes(text, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return absl::ascii_isalnum(byte) || absl::ascii_isspace(byte);
  });
}

// Tests for the Han script, so kanji in Japanese text count while kana do not.
bool HasChineseChar(std::string_view text) {
  bool found = false;
  ForEachCodePoint(text, [&](char32_t c, size_t, size_t) {
    UErrorCode error = U_ZERO_ERROR;
    found = uscript_getScript(static_cast<UChar32>(c), &error) == USCRIPT_HAN && U_SUCCESS(error);
    return !found;
  });
  return found;
}

// A malformed first byte comes back as the encoded U+FFFD, not as itself.
std::string GetFirstUTF8Char(std::string_view text) {
  return text.empty() ? std::string() : Char32ToUtf8String(Utf8StringToChar32(text));
}

std::string GetLastUTF8Char(std::string_view text) {
  if (text.empty()) return std::string();
  char32_t last = 0;
  // Decoding runs forwards only, so the whole text is walked and the last unit kept.
  ForEachCodePoint(text, [&](char32_t c, size_t, size_t) { return last = c, true; });
  return Char32ToUtf8String(last);
}

// Looks for n equal characters in a row, compared by their bytes. For "abbb" the run goes 1, 1, 2,
// 3, so n = 3 succeeds. An n of 0 or less holds even for an empty text.
bool ContainRepeatedUtf8Characters(std::string_view text, int n) {
  if (n <= 0) return true;
  std::vector<std::string_view> chars;
  SplitToUTF8Chars(text, &chars);
  int run = 0;
  for (size_t i = 0; i < chars.size(); ++i) {
    run = i > 0 && chars[i] == chars[i - 1] ? run + 1 : 1;
    if (run >= n) return true;
  }
  return false;
}

}  // namespace z18a_vuvir::engine::string_utils
