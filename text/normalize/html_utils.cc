/*
 * Turns the character reference at the front of a byte range into a code point, or -1. ReadEntity
 * checks the "&" and picks the numeric or the named reader by the byte after it; both get the
 * range from the "&" on, so their indexes and lengths count it. Numbers are parsed and then
 * filtered by CheckedValue, while names are looked up by binary search in the included table,
 * which must be sorted by name in byte order.
 */
#include "text/normalize/html_utils.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace utf8 {
namespace {

struct NamedReference {
  const char* name;
  char32_t value;
};

#include "text/normalize/html_tables.inc"

constexpr int kMaxNameLength = 15;
constexpr uint32_t kMaxCodePoint = 0x10FFFF;

bool IsAsciiAlnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Values that no text may carry come out as U+FFFD.
int CheckedValue(uint32_t value) {
  if (value <= 0xFF) return static_cast<int>(kNumericReferences[value]);
  if (value < 0xD800) return static_cast<int>(value);
  // The mask catches the last two code points of each plane: 0x1FFFF & 0xFFFE is 0xFFFE, so
  // "&#x1FFFF;" falls through to U+FFFD.
  if (value >= 0xE000 && value <= kMaxCodePoint && (value & 0xFFFE) != 0xFFFE &&
      !(value >= 0xFDD0 && value <= 0xFDEF)) {
    return static_cast<int>(value);
  }
  return 0xFFFD;
}

int ReadNumeric(const char* bytes, int available, int* consumed) {
  // "&#" plus at least one digit and room for a ";".
  if (available < 4) return -1;
  const bool hex = bytes[2] == 'x' || bytes[2] == 'X';
  const int base = hex ? 16 : 10;
  int p = hex ? 3 : 2;
  while (p < available && bytes[p] == '0') ++p;
  auto digit = [&](int i) {
    if (i >= available) return -1;
    if (hex) return HexValue(bytes[i]);
    return bytes[i] >= '0' && bytes[i] <= '9' ? bytes[i] - '0' : -1;
  };
  // Leading zeros are skipped by now, so "&#0;" stands at its ";" here and is refused; a value of
  // zero never reaches CheckedValue.
  if (digit(p) < 0) return -1;
  // Digit strings past U+10FFFF all read alike, so the value stops growing there.
  uint32_t value = 0;
  for (int d; (d = digit(p)) >= 0; ++p) {
    // The largest result is 0x10FFFF * 16 + 15 = 0x10FFFFF, which fits 32 bits; further digits are
    // still consumed.
    if (value <= kMaxCodePoint) value = value * base + static_cast<uint32_t>(d);
  }
  *consumed = p + (p < available && bytes[p] == ';' ? 1 : 0);
  return CheckedValue(value);
}

int ReadNamed(const char* bytes, int available, int* consumed) {
  int end = 1;
  while (end < available && IsAsciiAlnum(bytes[end])) ++end;
  const int length = end - 1;
  if (length == 0 || length > kMaxNameLength) return -1;
  const std::string_view name(bytes + 1, static_cast<size_t>(length));
  const NamedReference* table_end = kNamedReferences + kNumNamedReferences;
  const NamedReference* found = std::lower_bound(
      kNamedReferences, table_end, name,
      [](const NamedReference& entry, std::string_view key) { return entry.name < key; });
  if (found == table_end || found->name != name) return -1;
  const bool semicolon = end < available && bytes[end] == ';';
  // "&copy" (0xA9) passes without its ";", but "&hellip" (0x2026) is refused, and *consumed keeps
  // the 1 set by ReadEntity.
  if (found->value >= 0x100 && !semicolon) return -1;
  *consumed = end + (semicolon ? 1 : 0);
  return static_cast<int>(found->value);
}

}  // namespace

int HtmlUtils::ReadEntity(const char* bytes, int available, int* consumed) {
  *consumed = 0;
  if (available < 1 || bytes[0] != '&') return -1;
  *consumed = 1;
  if (available == 1) return -1;
  if (bytes[1] == '#') return ReadNumeric(bytes, available, consumed);
  return ReadNamed(bytes, available, consumed);
}

}  // namespace utf8
