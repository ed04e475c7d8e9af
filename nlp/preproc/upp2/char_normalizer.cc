/*
 * Rewrites text one code point at a time and records for each output character the input byte it
 * began at, so that tokens cut from the output can be mapped back to input ranges. The constructor
 * builds the code-point map from the tables below and derives an ASCII table from it.
 * NormalizeCharacters reads both, handling half-width katakana, Ethiopic wordspaces and the grave
 * accent by their neighbours. AppendUnNormalized needs the offset vector made from the same input
 * text.
 */
#include "nlp/preproc/upp2/char_normalizer.h"

#include <algorithm>
#include <initializer_list>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/strings.h"
#include "unicode/errorcode.h"
#include "unicode/normalizer2.h"
#include "unicode/uchar.h"
#include "unicode/unistr.h"
#include "unicode/utf8.h"

namespace nlp::universal_preprocessor {
namespace {

// Inclusive source ranges that all map to one target.
struct MapRow {
  int32_t target;
  std::initializer_list<std::pair<int32_t, int32_t>> sources;
};

// The code point of each run's zero; the nine digits after it follow in order, so 0x0660 + 3
// becomes '3'.
constexpr int32_t kDigitRunStarts[] = {0x0660, 0x06F0, 0x0966, 0x09E6, 0x0A66, 0x0AE6,
                                       0x0BE6, 0x0C66, 0x0CE6, 0x0D66, 0x0E50, 0x0ED0,
                                       0x0F20, 0x1040, 0x1090, 0x17E0};

// A source may stand only once here and must not be a digit or full-width source the constructor
// has already entered. The 160 digits and 92 full-width characters leave 123 sources for these
// rows, so adding or removing one means changing kMapSize.
const MapRow kPunctuationRows[] = {
    {0x0021, {{0x203C, 0x203C}, {0xFE57, 0xFE57}}},
    {0x0022,
     {{0x00AB, 0x00AB}, {0x00BB, 0x00BB}, {0x201C, 0x201F}, {0x2033, 0x2034}, {0x2036, 0x2037},
      {0x2057, 0x2057}, {0x300A, 0x3011}, {0x3014, 0x3017}, {0x301D, 0x301F}, {0xFF62, 0xFF63}}},
    {0x0023, {{0xFE5F, 0xFE5F}}},
    {0x0024, {{0xFE69, 0xFE69}}},
    {0x0025, {{0x066A, 0x066A}, {0x2030, 0x2031}, {0xFE6A, 0xFE6A}}},
    {0x0026, {{0xFE60, 0xFE60}}},
    // The full-width grave accent becomes an apostrophe, like the other single quotes.
    {0x0027, {{0x2018, 0x201B}, {0x2032, 0x2032}, {0x2035, 0x2035}, {0xFF40, 0xFF40}}},
    {0x0028, {{0x0F3A, 0x0F3A}, {0x0F3C, 0x0F3C}, {0xFE59, 0xFE59}, {0xFF5F, 0xFF5F}}},
    {0x0029, {{0x0F3B, 0x0F3B}, {0x0F3D, 0x0F3D}, {0xFE5A, 0xFE5A}, {0xFF60, 0xFF60}}},
    {0x002A, {{0x2217, 0x2217}, {0xFE61, 0xFE61}}},
    {0x002B, {{0xFE62, 0xFE62}}},
    {0x002C,
     {{0x055D, 0x055D}, {0x060C, 0x060C}, {0x0F14, 0x0F14}, {0x1363, 0x1363}, {0x3001, 0x3001},
      {0xFE50, 0xFE51}, {0xFF64, 0xFF64}}},
    {0x002D, {{0x00AD, 0x00AD}, {0x2010, 0x2015}, {0x2212, 0x2212}, {0xFE58, 0xFE58},
              {0xFE63, 0xFE63}}},
    {0x002E,
     {{0x0589, 0x0589}, {0x06D4, 0x06D4}, {0x0964, 0x0965}, {0x0970, 0x0970}, {0x09F7, 0x09F7},
      {0x0F08, 0x0F08}, {0x0F0D, 0x0F0F}, {0x0F11, 0x0F11}, {0x104A, 0x104B}, {0x1362, 0x1362},
      {0x17D4, 0x17D5}, {0x2024, 0x2024}, {0x3002, 0x3002}, {0xFE52, 0xFE52}, {0xFF61, 0xFF61}}},
    {0x002F, {{0x2215, 0x2215}}},
    {0x003A, {{0x1365, 0x1366}, {0x17D6, 0x17D6}, {0xFE55, 0xFE55}}},
    {0x003B, {{0x061B, 0x061B}, {0x1364, 0x1364}, {0xFE54, 0xFE54}}},
    {0x003C, {{0x2039, 0x2039}, {0x3008, 0x3008}, {0xFE64, 0xFE64}}},
    {0x003D, {{0xFE66, 0xFE66}}},
    {0x003E, {{0x203A, 0x203A}, {0x3009, 0x3009}, {0xFE65, 0xFE65}}},
    {0x003F, {{0x061F, 0x061F}, {0x1367, 0x1367}, {0x2047, 0x2047}, {0xFE56, 0xFE56}}},
    {0x0040, {{0xFE6B, 0xFE6B}}},
    {0x005B, {{0xFE5D, 0xFE5D}}},
    {0x005C, {{0x2216, 0x2216}, {0xFE68, 0xFE68}}},
    {0x005D, {{0xFE5E, 0xFE5E}}},
    {0x007B, {{0xFE5B, 0xFE5B}}},
    {0x007D, {{0xFE5C, 0xFE5C}}},
    {0x00A2, {{0xFFE0, 0xFFE0}}},
    {0x00A3, {{0xFFE1, 0xFFE1}}},
    {0x00A5, {{0xFFE5, 0xFFE5}}},
    {0x20A9, {{0xFFE6, 0xFFE6}}},
};

constexpr int32_t kArmenianComma = 0x055D;
constexpr int32_t kEthiopicWordspace = 0x1361;

bool IsHalfWidthKatakana(int32_t c) { return c >= 0xFF65 && c <= 0xFF9F; }
bool IsSoundMark(int32_t c) { return c == 0xFF9E || c == 0xFF9F; }

// The range stops at U+200B, so the joiners U+200C and U+200D are not turned into spaces and pass
// through unmapped.
bool BecomesSpace(int32_t c) {
  return (c >= 0x2000 && c <= 0x200B) || u_isUWhiteSpace(c) || c == 0x200E || c == 0x200F ||
         c == 0x205F || c == 0xFEFF;
}

// Tab, line feed, form feed and carriage return are the only controls allowed.
bool IsValidForInterchange(int32_t c) {
  if (c < 0 || c > 0x10FFFF) return false;
  // These four still end up as spaces, because both callers ask BecomesSpace first and it takes
  // them as white space.
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\f' || c == '\r';
  if (c >= 0x7F && c <= 0x9F) return false;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  // Rejects the last two code points of every plane: 0x1FFFF & 0xFFFE is 0xFFFE, as it is for
  // 0xFFFE itself.
  return (c & 0xFFFE) != 0xFFFE;
}

void AppendUtf8(int32_t c, std::string* out) {
  char buffer[U8_MAX_LENGTH];
  int32_t length = 0;
  // Every emitted value is a valid code point (invalid input became a space).
  U8_APPEND_UNSAFE(buffer, length, c);
  out->append(buffer, length);
}

}  // namespace

CharNormalizer::CharNormalizer() {
  for (const int32_t start : kDigitRunStarts) {
    for (int32_t d = 0; d < 10; ++d) map_[start + d] = '0' + d;
  }
  // Full-width ASCII, but for the full-width backslash and grave accent.
  for (int32_t c = 0xFF01; c <= 0xFF5E; ++c) {
    // U+FF21 less 0xFEE0 is 0x41, "A". The backslash gets no entry and stays full-width; the grave
    // accent must be left to the apostrophe row, whose emplace would otherwise find it taken.
    if (c != 0xFF3C && c != 0xFF40) map_[c] = c - 0xFEE0;
  }
  for (const MapRow& row : kPunctuationRows) {
    for (const auto& [first, last] : row.sources) {
      for (int32_t c = first; c <= last; ++c) {
        // emplace does not overwrite, so a source listed twice stops the program here and not by
        // silently keeping one of two targets.
        LX_CHECK(map_.emplace(c, row.target).second) << "duplicate source " << c;
      }
    }
  }
  LX_CHECK_EQ(map_.size(), static_cast<size_t>(kMapSize));
  // Must follow the filling of the map, which it reads.
  for (int32_t c = 0; c < 0x80; ++c) {
    if (BecomesSpace(c) || !IsValidForInterchange(c)) {
      ascii_[c] = ' ';
    } else {
      const auto it = map_.find(c);
      ascii_[c] = it == map_.end() ? c : it->second;
    }
  }
}

std::string CharNormalizer::HalfWidthToFullWidthKatakana(std::string_view half_width) {
  LX_CHECK(half_width.size() == 3 || half_width.size() == 6)
      << "half_width_text.size() == 3 || half_width_text.size() == 6";
  icu::ErrorCode status;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  LX_CHECK(status.isSuccess()) << status.errorName();
  // U+FF76 U+FF9E gives the single U+30AC, 3 bytes; U+FF71 U+FF9E has no composed form and gives
  // U+30A2 U+3099, 6 bytes. NormalizeCharacters tells the two apart by that length.
  const icu::UnicodeString full = nfkc->normalize(
      icu::UnicodeString::fromUTF8(icu::StringPiece(half_width.data(), half_width.size())),
      status);
  LX_CHECK(status.isSuccess()) << status.errorName();
  std::string out;
  full.toUTF8String(out);
  return out;
}

std::pair<std::string, std::vector<int>> CharNormalizer::NormalizeCharacters(
    i18n::languages::Language /*language*/, std::string_view text) const {
  std::pair<std::string, std::vector<int>> result;
  NormalizeCharacters(text, &result.first, &result.second);
  return result;
}

void CharNormalizer::NormalizeCharacters(std::string_view text, std::string* normalized,
                                         std::vector<int>* offset_vector) const {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  // One entry more than the text for an empty text, whose end must be recorded too.
  offset_vector->assign(std::max<size_t>(4 * text.size(), 1), -1);
  std::vector<int>& offsets = *offset_vector;
  std::string& out = *normalized;
  out.clear();
  out.reserve(text.size());
  int32_t in_offset = 0;
  int32_t previous = -1;
  int32_t i = 0;
  // At the top of each round in_offset equals i, and out.size() is where the next character will
  // start; each branch has to advance both input positions by the same bytes.
  while (i < length) {
    // The grave accent is kept out of the fast path because its result depends on the character
    // before it.
    if (bytes[i] < 0x80 && bytes[i] != '`') {
      // Most text is ASCII, whose rewrites are all in one table.
      const int32_t c = bytes[i++];
      offsets[out.size()] = in_offset++;
      previous = c;
      AppendUtf8(ascii_[c], &out);
      continue;
    }
    const int32_t start = i;
    int32_t c;
    // Ill-formed bytes give a negative c, while i still moves forward, so the loop ends.
    U8_NEXT(bytes, i, length, c);
    offsets[out.size()] = in_offset;
    int32_t emitted;
    if (IsHalfWidthKatakana(c)) {
      int32_t after = i;
      int32_t next = -1;
      // Looks ahead through a copy of i; at the end of the text next stays -1, which is no sound
      // mark.
      if (after < length) U8_NEXT(bytes, after, length, next);
      const bool with_mark = IsSoundMark(next);
      const std::string full = HalfWidthToFullWidthKatakana(
          text.substr(start, (with_mark ? after : i) - start));
      int32_t k = 0;
      // Takes only the first character of the result. A mark that did not combine is still unread
      // in the input, and the next round emits it with an offset of its own.
      U8_NEXT(reinterpret_cast<const uint8_t*>(full.data()), k,
              static_cast<int32_t>(full.size()), emitted);
      in_offset += i - start;
      if (with_mark && full.size() == 3) {
        // The mark combined with the letter.
        in_offset += after - i;
        // Comes after the addition above, which needs the old i to measure the mark's bytes.
        i = after;
      }
    } else if (c == kEthiopicWordspace) {
      int32_t after = i;
      int32_t next = -1;
      if (after < length) U8_NEXT(bytes, after, length, next);
      // Pairs are taken from the left: three wordspaces become a full stop and one wordspace.
      if (next == kEthiopicWordspace) {
        emitted = '.';
        i = after;
      } else {
        emitted = c;
      }
      in_offset += i - start;
    } else {
      // previous holds the input character, not what was emitted, so of two grave accents after an
      // Armenian letter only the first becomes a comma.
      if (c == '`' && previous >= 0x0530 && previous <= 0x058F) {
        emitted = map_.at(kArmenianComma);
      } else if (c < 0 || BecomesSpace(c) || !IsValidForInterchange(c)) {
        emitted = ' ';
      } else {
        const auto it = map_.find(c);
        emitted = it == map_.end() ? c : it->second;
      }
      in_offset += i - start;
    }
    previous = c;
    AppendUtf8(emitted, &out);
  }
  // The end needs an entry because a token's exclusive end is looked up like a start; for the last
  // token it is this one.
  offsets[out.size()] = in_offset;
  LX_VLOG(1) << "Normalized text: " << out;
}

absl::StatusOr<std::vector<Token>> CharNormalizer::UnNormalizeCharacters(
    const std::string& input_text, const std::vector<int>& offsets, int base_offset,
    const std::list<Token>& tokens) const {
  std::vector<Token> result;
  if (absl::Status status =
          AppendUnNormalized(input_text, offsets, base_offset, tokens, &result);
      !status.ok()) {
    // Tokens already restored are dropped with the local vector.
    return status;
  }
  return result;
}

absl::Status CharNormalizer::AppendUnNormalized(std::string_view input_text,
                                                const std::vector<int>& offsets,
                                                int base_offset, const std::list<Token>& tokens,
                                                std::vector<Token>* out) const {
  out->reserve(out->size() + tokens.size());
  const int32_t size = static_cast<int32_t>(offsets.size());
  for (const Token& token : tokens) {
    // end is tested with >= too, since it is used as an index below.
    if (token.begin < 0 || token.begin >= size || token.end < 0 || token.end >= size) {
      return absl::OutOfRangeError(absl::StrCat("Token offsets outside the offset vector: begin=",
                                                token.begin, " end=", token.end,
                                                " offsets.size()=", size));
    }
    // For the input U+FF21 U+FF22 U+200B "cd" the vector starts 0, 3, 6, 9, 10, 11, so a token at
    // 3 to 5 covers input bytes 9 to 11.
    const int b = offsets[token.begin];
    const int e = offsets[token.end];
    // The last test catches a vector that belongs to a longer text. Equal offsets pass and give an
    // empty token.
    if (b == -1 || e == -1 || e < b || e > static_cast<int>(input_text.size())) {
      const std::string message =
          absl::StrCat("Bad token: begin=", b, " end=", e, " orig_text.length()=",
                       input_text.size(), " orig_text: ", lexora::AsAbsl(input_text));
      LX_LOG(ERROR) << message;
      return absl::InternalError(message);
    }
    // The text is cut from the input and token.text is ignored, so the original spelling returns;
    // base_offset shifts only the reported offsets, not the cut.
    out->emplace_back(std::string(input_text.substr(b, e - b)), token.is_fixed,
                      b + base_offset, e + base_offset);
  }
  return absl::OkStatus();
}

}  // namespace nlp::universal_preprocessor
