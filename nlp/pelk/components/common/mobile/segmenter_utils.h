// Character-level helpers of the word segmenter and of the character features it runs on:
// cutting text into UTF-8 characters, one-character tokens, break characters and their
// break levels, and the check that a word token covers whole characters.
//
// A character's length is taken from the high four bits of its first byte (0x0 to 0xB one
// byte, so a stray continuation byte counts as a character of its own; 0xC and 0xD two; 0xE
// three; 0xF four). The two tables are built once, on first use, and never freed.
// Thread safety: every function may be called from any thread.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_SEGMENTER_UTILS_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_SEGMENTER_UTILS_H_

#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "nlp/pelk/components/common/mobile/sentence.pb.h"

namespace nlp_pelk::mobile {

class SegmenterUtils {
 public:
  enum SEGMENT_PROPERTY : int {
    NO_PROPERTY = 0,
    // A Thai vowel sign, tone mark or other mark that attaches to the preceding consonant.
    JOINS_PREVIOUS = 1,
  };
  using CharSet = absl::flat_hash_set<std::string>;
  using PropertyMap = absl::flat_hash_map<std::string, int>;

  // Appends one view per character. A NUL byte is a character like any other. When the last
  // character would run past the end of the text, logs "Input text not valid utf8: " with
  // the text's length (never the text; at most once a minute, process-wide), empties
  // `chars` and stops; RepairUtf8 first avoids that.
  static void GetUTF8Chars(std::string_view text, std::vector<std::string_view>* chars);

  // `text` with every byte that is not part of a well-formed UTF-8 character (a stray
  // continuation byte, a bad or truncated sequence, an overlong form, a surrogate) replaced
  // by '?'. Byte offsets stay those of `text`, so tokens cut from the result locate the
  // input's characters.
  static std::string RepairUtf8(std::string_view text);
  // Whether RepairUtf8 would leave `text` as it is.
  static bool IsWellFormedUtf8(std::string_view text);

  // Clears the sentence's tokens, sets its text and adds one token per character: the
  // character as word, start its byte offset in `text`, end start + length - 1 (0 and 0
  // for a view outside `text`).
  static void SetCharsAsTokens(std::string_view text, const std::vector<std::string_view>& chars,
                               Sentence* sentence);

  // A tab, a line feed or a member of the break-character set; not a carriage return, not
  // U+200B.
  static bool IsBreakChar(std::string_view c);
  static Token::BreakLevel BreakLevel(std::string_view c);

  // The word is not empty, 0 <= start <= end < text size, and neither the byte at start
  // nor the byte after end is a continuation byte (the end of the text is a boundary).
  static bool IsValidSegment(const Sentence& sentence, const Token& token);
  // The same over the sentence's text.
  static bool IsValidSegment(std::string_view text, const Token& token);
  // The same for a word from byte `start` to byte `end` (inclusive) of `text`.
  static bool IsValidSegment(std::string_view text, int start, int end);

  // U+0020, U+00A0, U+1680, U+180E, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F,
  // U+3000 and U+E5E5 (21 entries).
  static const CharSet& GetBreakCharSet();
  // The 17 Thai marks that attach to a preceding consonant, each mapped to JOINS_PREVIOUS.
  static const PropertyMap& GetSegmentProperties();

  // Inserts the UTF-8 encoding of `code_point`.
  static void AddChar(int code_point, CharSet* set);

  // The length of the character whose first byte is `lead`, by its high four bits.
  static int CharLength(unsigned char lead) {
    static constexpr int kLength[16] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};
    return kLength[lead >> 4];
  }
};

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_SEGMENTER_UTILS_H_
