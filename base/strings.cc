/*
 * Validates and escapes UTF-8, converts Base32, formats doubles and joins paths, with no state
 * kept between calls. PrintableText hands IsStructurallyValidUtf8 one character at a time;
 * AppendUtf8 makes no such check, so it can write text the validator refuses. The Base32 functions
 * share one scheme: bits enter a 64-bit buffer at the low end, and `bits` counts those not yet
 * written out.
 */
#include "base/strings.h"

#include <charconv>
#include <cstdint>

namespace lexora {

bool IsAscii(std::string_view text) {
  // Read as unsigned: where char is signed, bytes from 0x80 up would be negative and pass as
  // ASCII.
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

std::string PrintableText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      shown.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    if (c == '\n' || c == '\r' || c == '\t') {
      shown.push_back('\\');
      shown.push_back(c == '\n' ? 'n' : c == '\r' ? 'r' : 't');
      ++i;
      continue;
    }
    // No byte below 0xC2 starts a valid multi-byte character. The length comes from the lead
    // alone; 0xF5 and above get 4 here and are then refused by the validator.
    if (c >= 0xC2) {
      const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      // C2 80 to C2 9F is valid UTF-8, so these controls must be singled out before the validity
      // check. C2 is then escaped alone, and the next turn of the loop escapes its second byte.
      const bool c1_control = c == 0xC2 && i + 1 < text.size() &&
                              static_cast<unsigned char>(text[i + 1]) < 0xA0;
      if (!c1_control && i + length <= text.size() &&
          IsStructurallyValidUtf8(text.substr(i, length))) {
        shown.append(text.substr(i, length));
        i += length;
        continue;
      }
    }
    shown += "\\x";
    shown.push_back(kHex[c >> 4]);
    shown.push_back(kHex[c & 15]);
    ++i;
  }
  return shown;
}

bool IsStructurallyValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int extra;
    uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;  // continuation byte, overlong lead (C0, C1) or above F4
    }
    // Guards the reads of p[i] below. The lead counts in end - p: E4 B8 at the end has 2 bytes
    // left and extra 2, so it is truncated.
    if (end - p <= extra) return false;
    for (int i = 1; i <= extra; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // Two-byte forms need no test, since the lowest lead, C2, already gives at least 0x80. E0 80
    // AF decodes to 0x2F and is refused as overlong.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000)) return false;
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += extra + 1;
  }
  return true;
}

void AppendUtf8(char32_t code_point, std::string* out) {
  const uint32_t c = code_point;
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    // The mask keeps the lead within F0 to F7: 0x200041 loses its top bit and becomes F0 80 81 81.
    out->push_back(static_cast<char>(0xF0 | ((c >> 18) & 0x07)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

namespace {
constexpr char kBase32Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
}

std::string Base32Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 4) / 5 * 8);
  uint64_t buffer = 0;
  int bits = 0;
  for (unsigned char c : bytes) {
    // Used bits are not cleared: at most 12 are pending here, and the masks below hide the older
    // ones.
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(kBase32Alphabet[(buffer >> bits) & 0x1F]);
    }
  }
  // The last bits are filled with zeros on the right: "f" is 01100110, so 01100 gives M and the
  // remaining 110 becomes 11000, Y.
  if (bits > 0) out.push_back(kBase32Alphabet[(buffer << (5 - bits)) & 0x1F]);
  while (out.size() % 8 != 0) out.push_back('=');
  return out;
}

std::optional<std::string> Base32Decode(std::string_view text) {
  if (text.size() % 8 != 0) return std::nullopt;
  size_t data_len = text.size();
  while (data_len > 0 && text[data_len - 1] == '=') --data_len;
  // Valid counts of data characters in the last 8-character group: 2, 4, 5, 7 or 8.
  const size_t tail = data_len % 8;
  // Three characters hold 15 bits, still one byte, which two would carry; 1 and 6 fail likewise.
  // The padding limit refuses a whole group of "=", where tail is 0.
  if (tail == 1 || tail == 3 || tail == 6 || text.size() - data_len > 6) return std::nullopt;
  std::string out;
  out.reserve(data_len * 5 / 8);
  uint64_t buffer = 0;
  int bits = 0;
  for (size_t i = 0; i < data_len; ++i) {
    const char c = text[i];
    int value;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= '2' && c <= '7') {
      value = c - '2' + 26;
    } else {
      return std::nullopt;
    }
    buffer = (buffer << 5) | static_cast<uint64_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

bool Base32Unescape(std::string_view text, std::string* out) {
  // Cleared before `text` is read, so `text` must not be a view of *out.
  out->clear();
  out->reserve(text.size() * 5 / 8);
  uint64_t buffer = 0;
  int bits = 0;
  bool padding = false;
  for (const char c : text) {
    int value;
    if (c == '=') {
      padding = true;
      continue;
    }
    if (padding) return false;
    if (c >= 'A' && c <= 'Z') {
      value = c - 'A';
    } else if (c >= 'a' && c <= 'z') {
      value = c - 'a';
    } else if (c >= '2' && c <= '7') {
      value = c - '2' + 26;
    } else {
      return false;
    }
    buffer = (buffer << 5) | static_cast<uint64_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return true;
}

std::string ShortestDoubleText(double value) {
  char buffer[64];
  // The shortest form of a double takes at most 24 characters, so the buffer suffices. to_chars
  // writes no terminating NUL, hence the length taken from result.ptr.
  auto result = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return std::string(buffer, result.ptr);
}

namespace file {

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  if (b.empty()) return std::string(a);
  std::string out(a);
  const bool a_slash = out.back() == '/';
  const bool b_slash = b.front() == '/';
  // With exactly one slash at the joint neither branch runs. One slash at most is dropped, so
  // "a//" and "/b" give "a//b".
  if (a_slash && b_slash) {
    b.remove_prefix(1);
  } else if (!a_slash && !b_slash) {
    out.push_back('/');
  }
  out.append(b);
  return out;
}

}  // namespace file
}  // namespace lexora
