// The three breaking algorithms and the predicates they share.
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "base/logging.h"
#include "base/strings.h"
#include "re2/re2.h"
#include "translate/lib/sentence_splitter/punctuation_mapper.h"
#include "translate/lib/sentence_splitter/sentence_splitter.h"
#include "translate/lib/sentence_splitter/thai_sentence_breaker.h"

namespace translate::sentence_splitter {

namespace {

using i18n::languages::Language;

constexpr char kEllipsis[] = "\xE2\x80\xA6";  // U+2026
constexpr char kNoneShort[] = "noneshort";

// Counts code points, not bytes or visible glyphs: "a…" is 4 bytes and gives 2. Empty text gives
// 0.
int CountChars(std::string_view text) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int length = static_cast<int>(text.size());
  int n = 0;
  for (int i = 0; i < length; ++n) U8_FWD_1(s, i, length);
  return n;
}

// Byte length of the character at text[i] (the text is valid UTF-8).
int CharLengthAt(std::string_view text, size_t i) {
  // Needs i < text.size(), because U8_FWD_1 reads the byte at i. An ASCII letter gives 1, "…"
  // gives 3.
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  int32_t j = static_cast<int32_t>(i);
  U8_FWD_1(s, j, static_cast<int32_t>(text.size()));
  return j - static_cast<int32_t>(i);
}

// The line feed is decided first, since it also lies in the '\t'..'\r' range below and would count
// as whitespace there even when it must be kept.
bool IsWhitespace(UChar32 c, bool preserve_newlines) {
  if (c == '\n') return !preserve_newlines;
  // The Unicode White_Space characters.
  if (c < 0x80) return c == ' ' || (c >= '\t' && c <= '\r');
  // Takes in characters outside ASCII such as the no-break space U+00A0 and the ideographic space
  // U+3000, so both separate words.
  return u_isUWhiteSpace(c);
}

// Calls visit(word) for each maximal run of non-whitespace, in order, as a view into the
// text; no list of words is kept, since a long text has hundreds of thousands.
template <typename Visit>
void ForEachWord(std::string_view text, bool preserve_newlines, Visit visit) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int length = static_cast<int>(text.size());
  // Byte offset where the current word began; -1 while between words, which also keeps a run of
  // whitespace from producing empty words.
  int start = -1;
  for (int i = 0; i < length;) {
    const int at = i;
    UChar32 c = s[i];
    bool whitespace;
    if (c < 0x80) {
      ++i;
      whitespace = c == ' ' || (c >= '\t' && c <= '\r' && !(c == '\n' && preserve_newlines));
    } else {
      // On a malformed sequence U8_NEXT sets c negative; IsWhitespace then returns false, so those
      // bytes stay in the word.
      U8_NEXT(s, i, length, c);
      whitespace = IsWhitespace(c, preserve_newlines);
    }
    if (whitespace) {
      // `at` is the offset of the whitespace character itself, so the word stops just before it.
      if (start >= 0) visit(text.substr(start, at - start));
      start = -1;
    } else if (start < 0) {
      start = at;
    }
  }
  // A word that runs to the end of the text has no whitespace after it to trigger the visit above.
  if (start >= 0) visit(text.substr(start));
}

// Each line feed of the words as a word of its own.
std::vector<std::string_view> SplitAtLineFeeds(const std::vector<std::string_view>& words) {
  // "a\n\nb" becomes "a", "\n", "\n", "b". The pieces remain views into the original text, which
  // the caller needs to compute their offsets.
  std::vector<std::string_view> out;
  for (const std::string_view w : words) {
    size_t start = 0;
    for (size_t i = 0; i < w.size(); ++i) {
      // Scanning bytes is enough: no byte of a multi-byte UTF-8 character equals '\n'.
      if (w[i] != '\n') continue;
      if (i > start) out.push_back(w.substr(start, i - start));
      out.push_back(w.substr(i, 1));
      start = i + 1;
    }
    if (start < w.size()) out.push_back(w.substr(start));
  }
  return out;
}

// The last three characters of the word, the last one in [2]; missing ones empty.
void LastThreeChars(std::string_view w, std::string_view chars[3]) {
  // Walks back from the end one code point at a time: `ok.)` gives "k", ".", ")", and a lone "?"
  // gives two empty views and "?".
  const auto* s = reinterpret_cast<const uint8_t*>(w.data());
  int32_t end = static_cast<int32_t>(w.size());
  for (int k = 2; k >= 0; --k) {
    if (end <= 0) {
      chars[k] = std::string_view();
      continue;
    }
    int32_t start = end;
    U8_BACK_1(s, 0, start);
    chars[k] = w.substr(start, end - start);
    end = start;
  }
}

// ASCII digits and one final period: "12." qualifies; ".", "1.2." and "3rd." do not.
bool IsOrdinalWord(std::string_view w) {
  if (w.size() < 2 || w.back() != '.') return false;
  for (size_t i = 0; i + 1 < w.size(); ++i) {
    if (w[i] < '0' || w[i] > '9') return false;
  }
  return true;
}

// One ASCII capital and a period, as the "J." in "J. Smith". "U.S." is too long, and an accented
// capital takes two bytes, so neither matches.
bool IsCapitalInitial(std::string_view w) {
  return w.size() == 2 && w[0] >= 'A' && w[0] <= 'Z' && w[1] == '.';
}

// ASCII only: after a Chinese end mark an ideographic space is not skipped but becomes the start
// of the next sentence.
bool IsAsciiWhitespaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Characters that are never punctuation-map keys nor end marks: most of a Chinese text.
bool IsPlainChar(std::string_view cur) {
  // A true result makes the Chinese loop skip the mapper and the end-mark lookup, so no character
  // that either must see may be added here. The second-byte test on 0xE3 keeps out U+3000..U+33FF,
  // where "。", "「" and "」" lie.
  if (cur.size() == 1) {
    const char c = cur[0];
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  }
  if (cur.size() != 3) return false;
  const auto b0 = static_cast<unsigned char>(cur[0]);
  // U+3400..U+9FFF: CJK ideographs.
  return (b0 == 0xE3 && static_cast<unsigned char>(cur[1]) >= 0x90) || (b0 >= 0xE4 && b0 <= 0xE9);
}

}  // namespace

bool SentenceSplitter::ContainsSEAText(std::string_view text) {
  // Compiled once, on first call, and never destroyed, so calls made during process exit still
  // find it. One matching character anywhere in the text is enough.
  static const RE2* const sea = new RE2("[\\p{Thai}\\p{Lao}\\p{Myanmar}\\p{Khmer}]");
  return RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *sea);
}

bool SentenceSplitter::HasCitation(std::string_view word) {
  // Needs at least one character before the period and takes several citations in a row:
  // "fact.[1][23]" matches, ".[1]" and "fact[1]" do not.
  static const RE2* const citation = new RE2(".+\\.(\\[\\d+\\])+");
  // Most words end in something else: the pattern is tried only on candidates.
  if (word.empty() || word.back() != ']') return false;
  return RE2::FullMatch(re2::StringPiece(word.data(), word.size()), *citation);
}

bool SentenceSplitter::LanguageHasOrdinalPeriod(Language language) {
  // In these three languages a number with a period may close a sentence ("in 1999."); elsewhere
  // it is read as an ordinal ("am 3. Mai").
  return language != i18n::languages::ENGLISH && language != i18n::languages::FRENCH &&
         language != i18n::languages::SPANISH;
}

bool SentenceSplitter::IsSentenceEnd(std::string_view prev, std::string_view last,
                                     Language language) {
  // The Impl form dereferences the table pointers without a check, so they must be built first.
  InitOnce();
  return IsSentenceEndImpl(prev, last, language);
}

bool SentenceSplitter::IsSentenceEndImpl(std::string_view prev, std::string_view last,
                                         Language language) {
  // Every two-character mark ends in a character outside ASCII, and the ASCII marks are
  // these five: most words are answered here, without a set lookup.
  if (last.size() == 1 && language != i18n::languages::ARMENIAN &&
      language != i18n::languages::AMHARIC) {
    // Armenian and Amharic bypass this shortcut because a colon can end their sentences and it is
    // not among the five marks.
    const char c = last[0];
    if (c != '.' && c != '?' && c != '!' && c != ';' && c != '|') return false;
    // A period right after another period is no end, so "wait..." does not break.
    if (c == '.' && prev == ".") return false;
    // The table still has the last word: a flag decides whether the semicolon is in it.
    return sent_end_markers_->contains(lexora::AsAbsl(last));
  }
  // Works with SplitKoreanWordsOnNonSpaceDelimiters, which cuts words so that the ellipsis comes
  // last in its piece.
  if (language == i18n::languages::KOREAN && last == kEllipsis) return true;
  if (language == i18n::languages::AMHARIC && prev == ":" && last == ":") return true;
  if (language == i18n::languages::ARMENIAN && last == ":") return true;
  // Both are single characters (at most 4 bytes each); longer input is no end mark.
  if (prev.size() > 4 || last.size() > 4) return false;
  // Two characters of at most 4 bytes each just fit; the size test above must stay in step with
  // this. With an empty prev the pair equals last.
  char buffer[8];
  std::copy(prev.begin(), prev.end(), buffer);
  std::copy(last.begin(), last.end(), buffer + prev.size());
  const absl::string_view pair(buffer, prev.size() + last.size());
  // Reached with ".." only for Armenian and Amharic, which skipped the same test above.
  if (pair == "..") return false;
  return sent_end_markers_->contains(lexora::AsAbsl(last)) || sent_end_markers_->contains(pair);
}

std::vector<std::string_view> SentenceSplitter::SplitKoreanWordsOnNonSpaceDelimiters(
    const std::vector<std::string_view>& words) {
  // "a…b" gives "a…" and "b". A word that ends in "…" also yields an empty last piece, which the
  // caller has to tolerate.
  std::vector<std::string_view> out;
  const std::string_view ellipsis = kEllipsis;
  for (const std::string_view w : words) {
    size_t start = 0;
    for (size_t at; (at = w.find(ellipsis, start)) != std::string_view::npos;) {
      out.push_back(w.substr(start, at + ellipsis.size() - start));
      start = at + ellipsis.size();
    }
    out.push_back(w.substr(start));
  }
  return out;
}

// Runs over the words once, extending the current sentence word by word and closing it when a word
// qualifies as an end. The (start, length) pairs collected are turned into alternating ranges
// afterwards, with the gaps as between ranges.
void SentenceSplitter::BreakTextImpl_SpaceAbbreviation(
    const SentenceSplitterOptions& options, std::string_view text, Language language,
    const std::string& abbreviations_code, std::vector<Range>* ranges) {
  LX_VLOG(1) << "input_text: " << text.size() << " bytes";
  // Found on the first word that could end a sentence, which parses the list if it is the
  // first ever.
  const absl::flat_hash_set<std::string>* abbreviations = nullptr;
  const bool track_quotes = !absl::GetFlag(FLAGS_break_sentence_inside_quotes_and_parentheses);
  const bool avoid_break_after_ordinals = absl::GetFlag(FLAGS_avoid_break_after_ordinals);
  // Clamped to 0 before the comparison with a size_t below; a negative value would otherwise turn
  // into a huge one.
  const int long_sentence_limit = absl::GetFlag(FLAGS_long_sentence_limit);
  const bool ordinal_period = LanguageHasOrdinalPeriod(language);

  // Sentences as (start, length) in bytes.
  std::vector<std::pair<size_t, size_t>> sentences;
  bool in_sentence = false;
  // Byte offset and byte length of the open sentence; meaningful only while in_sentence is true.
  // The quote state and parenthesis depth below carry over from word to word.
  size_t start = 0, length = 0;
  bool quote = false;
  int depth = 0;
  auto visit = [&](const std::string_view w) {
    // Korean splitting leaves an empty piece after a final "…"; it must not open a sentence.
    if (w.empty()) return;
    // Pointer difference, so each word must be a view into `text`, never a copy.
    const size_t offset = static_cast<size_t>(w.data() - text.data());
    // Taken before in_sentence is set; the ordinal rule below needs it.
    const bool first_word = !in_sentence;
    if (!in_sentence) {
      start = offset;
      in_sentence = true;
    }
    // Updated ahead of every early return, so a word that ends nothing still belongs to the
    // sentence.
    length = offset + w.size() - start;
    if (w == "\n") return;  // keeps the line feed inside the sentence, ends nothing
    if (track_quotes) {
      // Must come before the shortcut on the last byte: "(see" ends in a letter, yet its
      // parenthesis has to be counted. An unmatched ")" is ignored.
      for (const char c : w) {
        if (c == '"') {
          quote = !quote;
        } else if (c == '(') {
          ++depth;
        } else if (c == ')' && depth > 0) {
          --depth;
        }
      }
    }
    // A word ending in an ASCII letter, digit or comma ends no sentence in any language:
    // its last character is no end mark, quote or bracket. Most words end so.
    const char last_byte = w.back();
    if ((last_byte >= 'a' && last_byte <= 'z') || (last_byte >= 'A' && last_byte <= 'Z') ||
        (last_byte >= '0' && last_byte <= '9') || last_byte == ',') {
      return;
    }
    std::string_view c[3];
    LastThreeChars(w, c);
    bool split = false;
    // Tested first because the last character here is "]", with the period hidden in front of the
    // brackets.
    if (w.back() == ']' && HasCitation(w) && !quote && depth == 0) {
      split = true;
    } else if (IsSentenceEndImpl(c[1], c[2], language)) {
      LX_VLOG(1) << "Found potential sent-end symbol at byte " << offset + w.size();
      // A character takes at least one byte: shorter sentences need no count.
      if (length >= static_cast<size_t>(std::max(long_sentence_limit, 0)) &&
          CountChars(text.substr(start, length)) >= long_sentence_limit) {
        // An opening mark that is never closed would otherwise go on holding back breaks; once the
        // sentence is long enough it is forgotten.
        quote = false;
        depth = 0;
      }
      bool ordinal = IsOrdinalWord(w);
      // With the flag off, English "1. Eat" stays together since "1." opens the sentence, while
      // "in 1999." may break. German "3." never breaks, wherever it stands.
      if (!avoid_break_after_ordinals) ordinal = ordinal && (ordinal_period || first_word);
      // Inside an open quote or parenthesis split stays false, and the sentence runs on.
      if (!quote && depth == 0) {
        quote = false;
        depth = 0;
        if (abbreviations == nullptr) abbreviations = &AbbreviationsOfCode(abbreviations_code);
        // The whole word is looked up as it stands, end mark included.
        if (abbreviations->contains(lexora::AsAbsl(w))) {
          split = false;
        } else if (ordinal || IsCapitalInitial(w)) {
          split = false;
        } else {
          split = true;
        }
      }
    } else if (!c[1].empty() && IsSentenceEndImpl(c[0], c[1], language)) {
      // The end mark is followed by one closing character. In `"Hi there."` the second quote has
      // already reset `quote`, so the word `there."` breaks. Abbreviations and ordinals are not
      // consulted on this path.
      if (depth > 0) {
        split = false;
      } else if (!quote && w.back() == '"') {
        split = true;
      } else if (quote_end_markers_->contains(lexora::AsAbsl(c[2]))) {
        split = true;
      }
    }
    if (split) {
      LX_VLOG(1) << "Break point at byte " << offset + w.size();
      sentences.emplace_back(start, length);
      in_sentence = false;
      depth = 0;
    }
  };
  if (options.preserve_newlines || language == i18n::languages::KOREAN) {
    // These two cases cut words further, so the words are collected first; the other languages
    // visit them straight from the scan.
    std::vector<std::string_view> words;
    ForEachWord(text, options.preserve_newlines,
                [&words](std::string_view w) { words.push_back(w); });
    if (options.preserve_newlines) words = SplitAtLineFeeds(words);
    if (language == i18n::languages::KOREAN) words = SplitKoreanWordsOnNonSpaceDelimiters(words);
    for (const std::string_view w : words) visit(w);
  } else {
    ForEachWord(text, /*preserve_newlines=*/false, visit);
  }
  // No words: no range (the caller adds the single between range).
  if (sentences.empty() && !in_sentence) return;
  // Text after the last break is a sentence too, even without an end mark.
  if (in_sentence) sentences.emplace_back(start, length);
  LX_CHECK(!sentences.empty());

  // "Hi. Yo" gives sentences (0,3) and (4,2), hence ranges of 3, 1 (between) and 2 bytes. Korean
  // pieces cut at "…" can touch, and then no between range is added.
  size_t pos = 0;
  for (const auto& [s, n] : sentences) {
    if (s > pos) ranges->emplace_back(static_cast<int>(s - pos), kBetween);
    ranges->emplace_back(static_cast<int>(n), kSentence);
    LX_VLOG(1) << "sentence: " << n << " bytes";
    pos = s + n;
  }
  if (pos < text.size()) ranges->emplace_back(static_cast<int>(text.size() - pos), kBetween);
}

// Goes character by character and needs no spaces. Each end mark outside quotes and parentheses
// closes a range, and ASCII whitespace after it becomes a between range. Leading whitespace stays
// in the first sentence.
void SentenceSplitter::BreakTextImpl_Chinese(const SentenceSplitterOptions& options,
                                             std::string_view text,
                                             std::vector<Range>* ranges) {
  const bool track_quotes = !absl::GetFlag(FLAGS_break_sentence_inside_quotes_and_parentheses);
  const int long_sentence_limit = absl::GetFlag(FLAGS_long_sentence_limit);
  size_t start = 0;
  // The previous character, in mapped form if it went through the mapper; empty at the start and
  // after a break. Used to recognise a mark between digits.
  std::string_view p;
  bool quote = false;
  int depth = 0;
  // A NUL byte is a character like any other: every byte ends up in a range.
  size_t pos = 0;
  while (pos < text.size()) {
    const std::string_view cur = text.substr(pos, CharLengthAt(text, pos));
    // From here on pos is the offset of the following character, so pos - start includes the
    // current one.
    pos += cur.size();
    if (IsPlainChar(cur)) {
      p = cur;
      continue;
    }
    std::string_view m = PunctuationMapper::MapPunctuation(cur);
    if (track_quotes) {
      // The mapped form is compared, so whatever the mapper turns into an ASCII quote or
      // parenthesis counts as one.
      if (m == "\"") {
        quote = !quote;
      } else if (m == "(") {
        ++depth;
      } else if (m == ")") {
        if (depth > 0) --depth;
      } else if (cur == "「") {
        // Corner brackets have distinct opening and closing forms, so they set the state instead
        // of toggling it.
        quote = true;
      } else if (cur == "」") {
        quote = false;
      }
    }
    if (sent_end_markers_Chinese_->contains(lexora::AsAbsl(cur))) {
      const size_t n = pos - start;
      if (n >= static_cast<size_t>(std::max(long_sentence_limit, 0)) &&
          CountChars(text.substr(start, n)) >= long_sentence_limit) {
        quote = false;
        depth = 0;
      }
      if (!quote && depth == 0) {
        // Empty at the end of the text; that is no digit, so a final mark still breaks.
        const std::string_view next =
            pos < text.size() ? text.substr(pos, CharLengthAt(text, pos)) : std::string_view();
        // A mark with digits on both sides belongs to a number: with "3" before and "5" after it,
        // no range is closed and the sentence runs on.
        if (!(Numbers().contains(lexora::AsAbsl(next)) && Numbers().contains(lexora::AsAbsl(p)))) {
          ranges->emplace_back(static_cast<int>(n), kSentence);
          // A preserved line feed right after the mark is content and begins the next sentence.
          if (!(pos < text.size() && text[pos] == '\n' && options.preserve_newlines)) {
            size_t skip = pos;
            while (skip < text.size() && IsAsciiWhitespaceByte(text[skip]) &&
                   !(options.preserve_newlines && text[skip] == '\n')) {
              ++skip;
            }
            if (skip > pos) ranges->emplace_back(static_cast<int>(skip - pos), kBetween);
            pos = skip;
          }
          start = pos;
          m = std::string_view();
        }
        quote = false;
        depth = 0;
      }
    }
    p = m;
  }
  // The rest after the last break, with or without an end mark. When the text ended in a break,
  // start equals pos and no empty range is added.
  if (pos > start) ranges->emplace_back(static_cast<int>(pos - start), kSentence);
}

// Cuts the text into chunks at whitespace, then joins neighbouring chunks until the breaker asks
// for a break between two of them.
void SentenceSplitter::BreakTextImpl_SEALanguages(const SentenceSplitterOptions& options,
                                                  std::string_view text,
                                                  std::vector<Range>* ranges) {
  const ThaiSentenceBreaker breaker;
  // All delimiters are single ASCII bytes, which never occur inside a multi-byte character, so the
  // byte search below cannot cut one in half.
  const std::string_view delimiters = options.preserve_newlines ? " \t\r" : " \t\n\r";
  // Chunks as [begin, end) byte offsets.
  std::vector<std::pair<size_t, size_t>> chunks;
  for (size_t i = 0; i < text.size();) {
    if (delimiters.find(text[i]) != std::string_view::npos) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < text.size() && delimiters.find(text[j]) == std::string_view::npos) ++j;
    chunks.emplace_back(i, j);
    i = j;
  }
  auto chunk = [&](size_t k) {
    return text.substr(chunks[k].first, chunks[k].second - chunks[k].first);
  };
  // `ranges` may already hold entries, since results are appended; only those added from here on
  // count in the final check.
  const size_t first_range = ranges->size();
  size_t pos = 0;
  for (size_t k = 0; k < chunks.size();) {
    const size_t i = chunks[k].first;
    if (i > pos) ranges->emplace_back(static_cast<int>(i - pos), kBetween);
    size_t j = k;
    // Only a boundary with South-East Asian text on at least one side can break, so a run of Latin
    // words stays in one sentence even across periods.
    while (j + 1 < chunks.size()) {
      const std::string left(chunk(j)), right(chunk(j + 1));
      if ((ContainsSEAText(left) || ContainsSEAText(right)) &&
          breaker.ShouldBeBroken(left, right, kNoneShort)) {
        break;
      }
      ++j;
    }
    // Whitespace between joined chunks belongs to the sentence. Chunks [0,3), [4,7) and [9,12)
    // with a break only before the third give ranges of 7, 2 (between) and 3 bytes.
    ranges->emplace_back(static_cast<int>(chunks[j].second - i), kSentence);
    pos = chunks[j].second;
    k = j + 1;
  }
  // Also covers a text of delimiters alone, which becomes a single between range.
  if (pos < text.size()) ranges->emplace_back(static_cast<int>(text.size() - pos), kBetween);
  size_t len = 0;
  for (size_t r = first_range; r < ranges->size(); ++r) len += (*ranges)[r].first;
  // Callers locate sentences by adding up the lengths, so a gap or overlap would shift every later
  // one; the program stops instead.
  LX_CHECK(len == text.size()) << "len == input_text.size() (" << len << " vs. " << text.size()
                               << " bytes)";
}

}  // namespace translate::sentence_splitter
