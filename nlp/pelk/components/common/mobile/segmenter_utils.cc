/*
 * Cuts text into UTF-8 characters, repairs or checks its encoding, and classifies characters
 * through two lazily built tables. Two notions of a character meet here: GetUTF8Chars trusts the
 * lead byte alone, while RepairUtf8 and IsWellFormedUtf8 share a strict check of the whole
 * sequence. Text that may be malformed should therefore be repaired before it is cut; the cut
 * views point into that text, and SetCharsAsTokens uses their addresses to compute byte offsets,
 * so the same buffer must be passed to both.
 */
#include "nlp/pelk/components/common/mobile/segmenter_utils.h"

#include <atomic>
#include <chrono>

#include "base/strings.h"
#include "nlp/pelk/components/common/mobile/lite_logging.h"

namespace nlp_pelk::mobile {
namespace {

constexpr int64_t kInvalidUtf8LogIntervalSeconds = 60;

// True at most once per interval, process-wide; the first call is true.
bool InvalidUtf8LogDue() {
  // Starts 61 seconds below zero, so the first call is due even if the steady clock reads 0: 0 -
  // (-61) is at least 60.
  static std::atomic<int64_t> last_log_seconds{-kInvalidUtf8LogIntervalSeconds - 1};
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  int64_t last = last_log_seconds.load(std::memory_order_relaxed);
  // A failed exchange reloads `last`. If another thread has just claimed the slot, the difference
  // drops below the interval and the loop ends with false; a spurious failure simply tries again.
  while (now - last >= kInvalidUtf8LogIntervalSeconds) {
    if (last_log_seconds.compare_exchange_weak(last, now, std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

// The length of the well-formed character at `p` (at most `size` bytes), 0 if none.
int WellFormedLength(const unsigned char* p, size_t size) {
  const unsigned char b0 = p[0];
  if (b0 < 0x80) return 1;
  int length;
  // These bounds apply to the second byte only, which is where overlong forms, surrogates and too
  // large code points show. E0 80 80 fails because 80 is below A0.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;   // overlong
    if (b0 == 0xED) high = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;   // overlong
    if (b0 == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    // Reached for 0x80 to 0xC1 and 0xF5 to 0xFF, which cannot start a well-formed character.
    return 0;
  }
  // Must come before the reads of p[1] and beyond, which could otherwise pass the end of the text.
  if (size < static_cast<size_t>(length)) return 0;
  if (p[1] < low || p[1] > high) return 0;
  for (int i = 2; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

void SegmenterUtils::GetUTF8Chars(std::string_view text, std::vector<std::string_view>* chars) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t length = CharLength(static_cast<unsigned char>(text[pos]));
    if (length > text.size() - pos) {
      if (InvalidUtf8LogDue()) {
        PELKM_LOG(ERROR) << "Input text not valid utf8: " << text.size() << " bytes";
      }
      // Drops everything in the vector, including entries the caller had there before the call.
      chars->clear();
      return;
    }
    chars->push_back(text.substr(pos, length));
    pos += length;
  }
}

std::string SegmenterUtils::RepairUtf8(std::string_view text) {
  std::string repaired(text);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t pos = 0;
  while (pos < text.size()) {
    const int length = WellFormedLength(bytes + pos, text.size() - pos);
    if (length == 0) {
      repaired[pos] = '?';
      // Moves on by one byte, not by the length the lead byte promised, so a valid character right
      // after a bad lead byte is kept. E4 followed by "ab" becomes "?ab".
      ++pos;
    } else {
      pos += length;
    }
  }
  return repaired;
}

bool SegmenterUtils::IsWellFormedUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  size_t pos = 0;
  while (pos < text.size()) {
    // ASCII shortcut that spares the call for plain text.
    if (bytes[pos] < 0x80) {
      ++pos;
      continue;
    }
    const int length = WellFormedLength(bytes + pos, text.size() - pos);
    if (length == 0) return false;
    pos += length;
  }
  return true;
}

void SegmenterUtils::SetCharsAsTokens(std::string_view text,
                                      const std::vector<std::string_view>& chars,
                                      Sentence* sentence) {
  sentence->clear_token();
  sentence->set_text(std::string(text));
  sentence->mutable_token()->Reserve(static_cast<int>(chars.size()));
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  for (std::string_view c : chars) {
    Token* token = sentence->add_token();
    token->set_word(std::string(c));
    // For "a中" the second view starts at offset 1 and has 3 bytes, so start is 1 and the inclusive
    // end is 3.
    if (c.data() >= begin && c.data() + c.size() <= end && !c.empty()) {
      const int start = static_cast<int>(c.data() - begin);
      token->set_start(start);
      token->set_end(start + static_cast<int>(c.size()) - 1);
    } else {
      token->set_start(0);
      token->set_end(0);
    }
  }
}

bool SegmenterUtils::IsBreakChar(std::string_view c) {
  if (c.empty()) return false;
  // Tab and line feed are not in the set, so they are tested here, by first byte alone.
  if (c[0] == '\t' || c[0] == '\n') return true;
  return GetBreakCharSet().contains(lexora::AsAbsl(c));
}

Token::BreakLevel SegmenterUtils::BreakLevel(std::string_view c) {
  // U+2028 and U+2029 are also members of the break set, so both must be tested before the set
  // lookup or they would come out as SPACE_BREAK.
  if ((!c.empty() && c[0] == '\n') || c == "\xE2\x80\xA8") return Token::LINE_BREAK;
  if (c == "\xE2\x80\xA9") return Token::SENTENCE_BREAK;
  if ((!c.empty() && c[0] == '\t') || GetBreakCharSet().contains(lexora::AsAbsl(c))) return Token::SPACE_BREAK;
  return Token::NO_BREAK;
}

bool SegmenterUtils::IsValidSegment(const Sentence& sentence, const Token& token) {
  return IsValidSegment(std::string_view(sentence.text()), token);
}

bool SegmenterUtils::IsValidSegment(std::string_view text, const Token& token) {
  return !token.word().empty() && IsValidSegment(text, token.start(), token.end());
}

bool SegmenterUtils::IsValidSegment(std::string_view text, int start, int end) {
  const int size = static_cast<int>(text.size());
  // Keeps both indexes inside the text before any byte is read; an empty text is refused here for
  // every start and end. In "a中" (4 bytes), 1 to 3 is valid, but 1 to 2 fails below because byte 3
  // is a continuation byte.
  if (start < 0 || start > end || end >= size) return false;
  auto is_continuation = [](char b) { return (static_cast<unsigned char>(b) & 0xC0) == 0x80; };
  if (is_continuation(text[start])) return false;
  if (end + 1 < size && is_continuation(text[end + 1])) return false;
  return true;
}

void SegmenterUtils::AddChar(int code_point, CharSet* set) {
  std::string c;
  lexora::AppendUtf8(static_cast<char32_t>(code_point), &c);
  set->insert(std::move(c));
}

const SegmenterUtils::CharSet& SegmenterUtils::GetBreakCharSet() {
  static const CharSet* set = [] {
    auto* chars = new CharSet;
    // The three groups add 4, 11 and 6 entries, 21 in all.
    for (int c : {0x0020, 0x00A0, 0x1680, 0x180E}) AddChar(c, chars);
    for (int c = 0x2000; c <= 0x200A; ++c) AddChar(c, chars);
    for (int c : {0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xE5E5}) AddChar(c, chars);
    return chars;
  }();
  return *set;
}

const SegmenterUtils::PropertyMap& SegmenterUtils::GetSegmentProperties() {
  static const PropertyMap* map = [] {
    static constexpr char kJoinsPrevious[] =
        "ะ   ิ ี ื ึ ุ ู ั า ำ ๅ ่ ้ ๊ ๋ ็ ์";
    std::vector<std::string_view> chars;
    GetUTF8Chars(kJoinsPrevious, &chars);
    auto* properties = new PropertyMap;
    for (std::string_view c : chars) {
      // The literal separates its marks with blanks, which GetUTF8Chars returns as characters too;
      // they must not become keys.
      if (IsBreakChar(c)) continue;
      const bool inserted = properties->emplace(std::string(c), JOINS_PREVIOUS).second;
      // A mark listed twice stops the program on first use instead of being silently merged.
      PELKM_CHECK(inserted) << "duplicate key: " << c;
    }
    return properties;
  }();
  return *map;
}

}  // namespace nlp_pelk::mobile
