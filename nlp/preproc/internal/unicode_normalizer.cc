#include "nlp/preproc/internal/unicode_normalizer.h"

#include <array>
#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "absl/strings/ascii.h"
#include "base/logging.h"
#include "base/memfile.h"
#include "base/strings.h"
#include "unicode/uchar.h"
#include "unicode/utf8.h"

namespace nlp {

// The compiled-in unicode_normalizer_map.txt (written by lexora_embed_files).
const lexora::FileToc* unicode_normalizer_files_create();

namespace {

using lexora::NextField;

// A hexadecimal code point; -1 for anything else.
int32_t ParseCodePoint(std::string_view hex) {
  int32_t value = 0;
  const char* end = hex.data() + hex.size();
  auto [ptr, error] = std::from_chars(hex.data(), end, value, 16);
  return hex.empty() || error != std::errc() || ptr != end || value < 0 || value > 0x10FFFF
             ? -1
             : value;
}

std::vector<int32_t> Decode(std::string_view s) {
  std::vector<int32_t> out;
  out.reserve(s.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const int32_t length = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    out.push_back(c < 0 ? 0xFFFD : c);
  }
  return out;
}

void Append(int32_t c, std::string* out) {
  char buffer[U8_MAX_LENGTH];
  int32_t n = 0;
  bool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buffer), n, U8_MAX_LENGTH, c, error);
  if (!error) out->append(buffer, n);
}

// Base letters and their voiced and semi-voiced forms, in parallel strings of equal length.
void AddVoicing(std::u32string_view bases, std::u32string_view composed, char32_t mark,
                UnicodeNormalizer::TwoCharMap* map) {
  for (size_t k = 0; k < bases.size(); ++k) {
    std::string key;
    Append(static_cast<int32_t>(bases[k]), &key);
    Append(static_cast<int32_t>(mark), &key);
    std::string value;
    Append(static_cast<int32_t>(composed[k]), &value);
    (*map)[key] = value;
  }
}

UnicodeNormalizer::TwoCharMap* BuildTwoCharMap() {
  auto* map = new UnicodeNormalizer::TwoCharMap;
  // Half-width katakana with the half-width voiced and semi-voiced marks.
  AddVoicing(U"ｳｶｷｸｹｺｻｼｽｾｿﾀﾁﾂﾃﾄﾊﾋﾌﾍﾎ", U"ヴガギグゲゴザジズゼゾダヂヅデドバビブベボ", U'\uFF9E', map);
  AddVoicing(U"ﾊﾋﾌﾍﾎ", U"パピプペポ", U'\uFF9F', map);
  // Kana with the spacing (U+309B, U+309C) and combining (U+3099, U+309A) marks.
  for (const char32_t mark : {U'\u309B', U'\u3099'}) {
    AddVoicing(U"ウカキクケコサシスセソタチツテトハヒフヘホ",
               U"ヴガギグゲゴザジズゼゾダヂヅデドバビブベボ", mark, map);
    AddVoicing(U"うかきくけこさしすせそたちつてとはひふへほ",
               U"ゔがぎぐげござじずぜぞだぢづでどばびぶべぼ", mark, map);
  }
  for (const char32_t mark : {U'\u309C', U'\u309A'}) {
    AddVoicing(U"ハヒフヘホ", U"パピプペポ", mark, map);
    AddVoicing(U"はひふへほ", U"ぱぴぷぺぽ", mark, map);
  }
  map->emplace(std::string("\xE1\x8D\xA1\xE1\x8D\xA1"), std::string("."));  // two Ethiopic wordspaces
  return map;
}

// Calls visit(key, replacement fields, line) for each entry line of the compiled-in
// unicode_normalizer_map.txt: "#" comments, or a code point in hex, a tab and the
// replacement's code points in hex separated by spaces (none for a deletion). The file is
// the program's own, so a line that does not read is a defect of the build.
template <typename Visit>
void ForEachMapLine(Visit visit) {
  const lexora::FileToc* file = unicode_normalizer_files_create();
  LX_CHECK(file->name != nullptr) << "unicode_normalizer_map.txt is not compiled in";
  std::string_view rest(file->data, file->size);
  while (!rest.empty()) {
    const std::string_view line = NextField(&rest, '\n');
    if (line.empty() || line[0] == '#') continue;
    std::string_view fields = line;
    const int32_t key = ParseCodePoint(NextField(&fields, '\t'));
    LX_CHECK(key >= 0) << "bad normaliser line: " << line;
    visit(key, fields, line);
  }
}

// Per code point below 256, whether either pass may change it.
using LowChanges = std::array<bool, 256>;

const LowChanges& GetLowChanges() {
  static constexpr LowChanges changes = [] {
    LowChanges made{};
    for (const char32_t c : UnicodeNormalizer::kLowCodePointsChanged) made[c] = true;
    return made;
  }();
  return changes;
}

// Whether `s` is well-formed UTF-8 of code points below 256 that no pass changes: most words
// of Latin-script text, which then come back as they are without being decoded twice.
bool KeptAsIs(std::string_view s) {
  const LowChanges& changes = GetLowChanges();
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = bytes[i];
    if (c >= 0x80) {
      // U+0080 to U+00FF are the two-byte sequences led by C2 or C3.
      if ((c != 0xC2 && c != 0xC3) || i + 1 == s.size() || (bytes[i + 1] & 0xC0) != 0x80) {
        return false;
      }
      c = (c & 0x1F) << 6 | (bytes[++i] & 0x3F);
    }
    if (changes[c]) return false;
  }
  return true;
}

constexpr int32_t kZeroWidthJoiner = 0x200D;

// Whether a joiner between `before` and `after` is part of an emoji sequence: it follows
// an emoji (or the skin tone or presentation selector that ends one) and comes before one.
bool JoinsEmoji(int32_t before, int32_t after) {
  const bool ends_emoji = before == 0xFE0F ||
                          u_hasBinaryProperty(before, UCHAR_EXTENDED_PICTOGRAPHIC) ||
                          u_hasBinaryProperty(before, UCHAR_EMOJI_MODIFIER);
  return ends_emoji && u_hasBinaryProperty(after, UCHAR_EXTENDED_PICTOGRAPHIC);
}

// U+FB00 to U+FB06, ff to st: each becomes the ASCII letters it joins.
constexpr int32_t kFirstLatinLigature = 0xFB00;
constexpr int32_t kLastLatinLigature = 0xFB06;

// Whether the word around chars[i] is written in capitals: none of its letters is
// lower case (the ligatures aside), and a capital stands past its first letter ("Oﬀ" is
// "Off", "ﬁLE" is "FILE").
bool InWordOfCapitals(const std::vector<int32_t>& chars, size_t i) {
  size_t begin = i;
  while (begin > 0 && u_isalpha(chars[begin - 1])) --begin;
  size_t end = i + 1;
  while (end < chars.size() && u_isalpha(chars[end])) ++end;
  bool capital_inside = false;
  for (size_t k = begin; k < end; ++k) {
    const int32_t c = chars[k];
    if (c >= kFirstLatinLigature && c <= kLastLatinLigature) continue;
    if (u_islower(c)) return false;
    capital_inside = capital_inside || (k > begin && u_isupper(c));
  }
  return capital_inside;
}

}  // namespace

const UnicodeNormalizer::TwoCharMap& UnicodeNormalizer::GetTwoCharMap() {
  static const TwoCharMap* const map = BuildTwoCharMap();
  return *map;
}

const UnicodeNormalizer::CharMap& UnicodeNormalizer::GetMap() {
  static const CharMap* const map = [] {
    auto* built = new CharMap;
    ForEachMapLine([built](int32_t key, std::string_view fields, std::string_view line) {
      std::string replacement;
      while (!fields.empty()) {
        const int32_t c = ParseCodePoint(NextField(&fields, ' '));
        LX_CHECK(c >= 0) << "bad normaliser line: " << line;
        Append(c, &replacement);
      }
      LX_CHECK(built->emplace(key, std::move(replacement)).second)
          << "repeated normaliser key: " << line;
    });
    return built;
  }();
  return *map;
}

std::string UnicodeNormalizer::NormalizeString(std::string_view s) {
  LX_VLOG(1) << "s: " << s;
  if (KeptAsIs(s)) return std::string(s);
  const TwoCharMap& pairs = GetTwoCharMap();
  const std::vector<int32_t> chars = Decode(s);
  std::string first;
  first.reserve(s.size());
  std::string key;
  for (size_t i = 0; i < chars.size();) {
    if (i + 1 < chars.size()) {
      key.clear();
      Append(chars[i], &key);
      Append(chars[i + 1], &key);
      if (auto it = pairs.find(key); it != pairs.end()) {
        first += it->second;
        i += 2;
        continue;
      }
    }
    Append(chars[i], &first);
    ++i;
  }
  LX_VLOG(1) << "r: " << first;
  const CharMap& map = GetMap();
  std::string second;
  second.reserve(first.size());
  const std::vector<int32_t> folded = Decode(first);
  for (size_t i = 0; i < folded.size(); ++i) {
    const int32_t c = folded[i];
    if (c == kZeroWidthJoiner && i > 0 && i + 1 < folded.size() &&
        JoinsEmoji(folded[i - 1], folded[i + 1])) {
      // Between two emoji the joiner makes them one (a family, a profession): deleted, it
      // would split the one picture into its parts.
      Append(c, &second);
    } else if (c >= kFirstLatinLigature && c <= kLastLatinLigature &&
               InWordOfCapitals(folded, i)) {
      // A ligature is written small, but in a word of capitals its letters are capitals:
      // "\uFB01LE" is "FILE", not "fiLE", which no dictionary holds.
      second += absl::AsciiStrToUpper(map.at(c));
    } else if (auto it = map.find(c); it != map.end()) {
      second += it->second;
    } else {
      Append(c, &second);
    }
  }
  LX_VLOG(1) << "r: " << second;
  return second;
}

}  // namespace nlp
