/*
 * Cuts text into consecutive ranges, each a byte length and a type, and offers them as lengths,
 * views, strings or a proto message. The public ways in all lead to BreakTextAs, which picks a
 * breaking routine by language, fills in for an empty result and can cut long sentences further.
 * Ranges carry no offset: positions come from adding up lengths, so each step must keep the byte
 * length of the caller's text. The marker sets and the abbreviation table are shared by the whole
 * process, and InitOnce has to run before BreakTextAs.
 */
#include "translate/lib/sentence_splitter/sentence_splitter.h"

#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "absl/flags/flag.h"
#include "absl/status/status.h"
#include "absl/strings/str_split.h"
#include "base/logging.h"
#include "base/strings.h"
#include "i18n/identifiers/langenclanguagecodeconverter.h"
#include "i18n/identifiers/languagecodeconverter.h"
#include "nlp/nmt/data/public/language_util.h"
#include "translate/lib/sentence_splitter/abbreviation_data.h"

ABSL_FLAG(int32_t, long_sentence_limit, 1000,
          "Sentence length in characters from which quotes and parentheses no longer block a "
          "sentence break; the piece size when long sentences are force-broken.");
ABSL_FLAG(bool, avoid_break_after_ordinals, true,
          "A word of digits followed by a period never ends a sentence.");
ABSL_FLAG(bool, break_sentence_inside_quotes_and_parentheses, false,
          "Break sentences inside quotes and parentheses.");
ABSL_FLAG(bool, force_breaking_long_sentences, false,
          "Cut sentences of long_sentence_limit bytes or more into pieces of at most "
          "long_sentence_limit characters.");
ABSL_FLAG(bool, avoid_break_after_semicolon, false,
          "Semicolons do not end sentences (read once, when the splitter's tables are built).");
// Retired flags are still accepted on the command line, but setting them has no effect and no code
// can read them.
ABSL_RETIRED_FLAG(bool, delete_long_words_in_sentence_breaking, false, "retired");
ABSL_RETIRED_FLAG(bool, jws_thai_sentence_breaking_strategy, false, "retired");

namespace translate::sentence_splitter {

// Null until Init has run, so code that reads these sets must come after InitOnce.
absl::flat_hash_set<std::string>* SentenceSplitter::sent_end_markers_ = nullptr;
absl::flat_hash_set<std::string>* SentenceSplitter::sent_end_markers_Chinese_ = nullptr;
absl::flat_hash_set<std::string>* SentenceSplitter::quote_end_markers_ = nullptr;

namespace {

using i18n::languages::Language;

std::once_flag init_once;

void InitializeSentenceEndMarkers(absl::flat_hash_set<std::string>* general,
                                  absl::flat_hash_set<std::string>* chinese) {
  const bool avoid_semicolon = absl::GetFlag(FLAGS_avoid_break_after_semicolon);
  for (const char* m : {".", "?", "!"}) general->insert(m);
  // The flag governs these three marks of the general set; the Chinese set holds no semicolon
  // either way.
  if (!avoid_semicolon) {
    for (const char* m : {";", "፤", "؛"}) general->insert(m);
  }
  // An entry may be longer than one character, as "፡፡" is, so a reader of the set cannot assume
  // single characters.
  for (const char* m :
       {"։", "؟", "۔", "၊", "။", "።", "។", "៕", "․", "﹒", "．", "།", "༎", "༑", "༏", "༐", "༒",
        "।", "॥", "৷", "፡፡", "፠", "፧", "፨", "᱾", "᱿", "܀", "܁", "܂", "߹", "꩞", "⳾", "჻",
        "꯫", "᙮", "꣎", "꣏", "႟", "꘎", "꘏", "|"}) {
    general->insert(m);
  }
  for (const char* m :
       {"․", "﹒", "．", "。", "ǃ", "‼", "¡", "﹗", "！", "¿", "‽", "﹖", "？"}) {
    chinese->insert(m);
  }
}

void InitializeNumbers(absl::flat_hash_set<std::string>* numbers) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeSet digits(icu::UnicodeString("[:Nd:]", -1, US_INV), status);
  // ICU reports a bad pattern through status instead of throwing, so it is checked before the set
  // is read.
  LX_CHECK(U_SUCCESS(status)) << u_errorName(status);
  for (int32_t r = 0; r < digits.getRangeCount(); ++r) {
    // Range ends are inclusive, hence <=. The ASCII digits form one range, '0' to '9', which adds
    // ten strings.
    for (UChar32 c = digits.getRangeStart(r); c <= digits.getRangeEnd(r); ++c) {
      std::string utf8;
      icu::UnicodeString(c).toUTF8String(utf8);
      numbers->insert(utf8);
    }
  }
}

// The text with every byte outside valid UTF-8 replaced by '?': same length, so ranges
// found on it apply to the text.
std::string ValidUtf8Copy(std::string_view text) {
  std::string copy(text);
  const auto* s = reinterpret_cast<const uint8_t*>(copy.data());
  const int length = static_cast<int>(copy.size());
  for (int i = 0; i < length;) {
    const int start = i;
    UChar32 c;
    // Moves i past at least one byte even on bad input, so the loop ends; c is negative for an
    // ill-formed sequence.
    U8_NEXT(s, i, length, c);
    if (c < 0) {
      // Overwrites each byte that was consumed, not one '?' per sequence, which keeps the length.
      // An "a", a lone C3 and a "b" become "a?b".
      for (int k = start; k < i; ++k) copy[k] = '?';
    }
  }
  return copy;
}

// Goes from text to a parsed code and from there to the closest enum value. Turning an enum value
// into a code and back need not return the same value, so Resolve stores the two separately.
Language LanguageOfCode(std::string_view code) {
  const i18n_identifiers::LanguageCode parsed =
      i18n_identifiers::LanguageCodeConverter::GetSingleton()->FromOther(code);
  return i18n_identifiers::LanguageEnumLanguageCodeConverter::GetSingleton()->ToOtherBestMatch(
      parsed);
}

// Byte offset after `chars` characters of text from `pos` (or the text's end).
size_t AdvanceChars(std::string_view text, size_t pos, int chars) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int64_t length = static_cast<int64_t>(text.size());
  int64_t i = static_cast<int64_t>(pos);
  // Steps over whole UTF-8 sequences and stops at the end of the text: two characters into "aéb"
  // is byte 3.
  for (int n = 0; n < chars && i < length; ++n) U8_FWD_1(s, i, length);
  return static_cast<size_t>(i);
}

// At most one line every five seconds.
bool RateLimitAllows() {
  static std::atomic<int64_t> last{0};
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count() +
                      1;  // so that the first call always passes
  int64_t seen = last.load();
  // Zero means that nothing has been logged yet. When several threads pass the time test with the
  // same value of seen, the exchange succeeds for one of them and the rest stay silent.
  return (seen == 0 || now - seen >= 5) && last.compare_exchange_strong(seen, now);
}

// Cuts sentence ranges of `limit` bytes or more into pieces of at most `limit` characters.
std::vector<SentenceSplitter::Range> ForceBreak(std::string_view text,
                                                const std::vector<SentenceSplitter::Range>& in,
                                                int limit) {
  std::vector<SentenceSplitter::Range> out;
  size_t pos = 0;
  for (const SentenceSplitter::Range& r : in) {
    const size_t end = std::min(text.size(), pos + static_cast<size_t>(r.first));
    // The test counts bytes but the pieces count characters: with a limit of 1000, 2500 ASCII
    // bytes become 1000, 1000 and 500, while 600 two-byte characters pass the test and stay one
    // piece. A limit of 0 would never advance p, so it is excluded here.
    if (r.second == SentenceSplitter::kSentence && r.first >= limit && limit > 0) {
      for (size_t p = pos; p < end;) {
        const size_t next = std::min(end, AdvanceChars(text, p, limit));
        out.emplace_back(static_cast<int>(next - p), SentenceSplitter::kSentence);
        p = next;
      }
    } else {
      out.push_back(r);
    }
    // Adds the range's own length, not the clamped one, so that the check after the loop compares
    // what the ranges claim with what the text holds.
    pos += static_cast<size_t>(r.first);
  }
  if (pos < text.size() && RateLimitAllows()) {
    // Lengths only: the remaining text is the user's.
    LX_LOG(ERROR) << "invalid sentence_lengths generated by SentenceSplitter; "
                  << text.size() - pos << " of " << text.size() << " bytes remain";
  }
  return out;
}

}  // namespace

// Builds the table from normalised language code to its set of entries. Malformed lines, unknown
// codes and duplicates fail a check instead of being skipped.
SentenceSplitter::AbbreviationTable SentenceSplitter::ParseAbbreviations(std::string_view data) {
  AbbreviationTable table;
  // Thousands of lines share a few dozen codes, and normalising one was most of the start of
  // a one-shot translation: each code is normalised and checked once.
  absl::flat_hash_map<std::string, std::string> normalized;
  for (const absl::string_view line : absl::StrSplit(lexora::AsAbsl(data), '\n')) {
    if (line.empty() || line[0] == '#') continue;
    // The fields between blanks and tabs, read in place: the list has a thousand lines.
    absl::string_view fields[3];
    // Room for three fields although two are wanted: the third exists to notice a surplus one. "en
    // Mr." gives a count of 2 and passes, "en Mr. x" gives 3 and fails the check below.
    size_t count = 0;
    for (size_t at = 0; at < line.size() && count < 3;) {
      if (line[at] == ' ' || line[at] == '\t') {
        ++at;
        continue;
      }
      // find_first_of returns npos for the last field of a line; min turns that into the line's
      // end.
      const size_t end = std::min(line.find_first_of(" \t", at), line.size());
      fields[count++] = line.substr(at, end - at);
      at = end;
    }
    LX_CHECK(count == 2) << "Could not parse '" << lexora::AsStd(line) << "'";
    auto known = normalized.find(fields[0]);
    if (known == normalized.end()) {
      known = normalized.emplace(std::string(fields[0]), std::string()).first;
      known->second = nlp::nmt::data::NormalizeLanguageCode(lexora::AsStd(fields[0]));
      // These two codes stand for no particular language, so they skip the test for a known one.
      if (fields[0] != "und" && fields[0] != "un") {
        const i18n_identifiers::LanguageCode parsed =
            i18n_identifiers::LanguageCodeConverter::GetSingleton()->FromOther(known->second);
        LX_CHECK(!(parsed == i18n_identifiers::LanguageCode::UNDEFINED()))
            << "Could not parse language code '" << lexora::AsStd(fields[0]) << "' into a known "
            << "BCP-47 code.";
      }
    }
    // A reference into normalized, good for the rest of this pass because the map can next grow on
    // a later line.
    const std::string& code = known->second;
    // The insertion happens inside the check. Two spellings of a code that normalise alike share
    // one set, so the same entry under both counts as a duplicate.
    LX_CHECK(table[code].insert(std::string(fields[1])).second)
        << "duplicate value: " << lexora::AsStd(fields[1]);
  }
  return table;
}

// Meant to run once, through InitOnce: another run would swap the sets under threads that are
// reading them. They are not freed.
void SentenceSplitter::Init() {
  sent_end_markers_ = new absl::flat_hash_set<std::string>();
  sent_end_markers_Chinese_ = new absl::flat_hash_set<std::string>();
  InitializeSentenceEndMarkers(sent_end_markers_, sent_end_markers_Chinese_);
  quote_end_markers_ = new absl::flat_hash_set<std::string>({"'", "»", "”"});
}

// Kept out of Init and built on first use, so the walk over the Unicode digits is paid for when
// the set is first asked for.
const absl::flat_hash_set<std::string>& SentenceSplitter::Numbers() {
  static const auto* const numbers = [] {
    auto* made = new absl::flat_hash_set<std::string>();
    InitializeNumbers(made);
    return made;
  }();
  return *numbers;
}

// Threads that arrive while Init is running wait for it to finish, so none sees a set that is
// still being filled.
void SentenceSplitter::InitOnce() { std::call_once(init_once, &SentenceSplitter::Init); }

// Parses the embedded list on the first call. The reference is not const so that the testing hook
// can replace the contents.
SentenceSplitter::AbbreviationTable& SentenceSplitter::Abbreviations() {
  static auto* const table = new AbbreviationTable(ParseAbbreviations(AbbreviationData()));
  return *table;
}

// Replaces the table in place. References handed out earlier by AbbreviationsOfCode become
// invalid, so it must not run while any thread is splitting text.
void SentenceSplitter::SetAbbreviationsForTesting(std::string_view data) {
  Abbreviations() = ParseAbbreviations(data);
}

const absl::flat_hash_set<std::string>& SentenceSplitter::AbbreviationsOfCode(
    std::string_view code) {
  // A lasting empty set lets a language without entries return a reference like any other.
  static const auto* none = new absl::flat_hash_set<std::string>();
  const AbbreviationTable& table = Abbreviations();
  auto it = table.find(lexora::AsAbsl(code));
  return it == table.end() ? *none : it->second;
}

// The word must match an entry exactly, capitals included.
bool SentenceSplitter::IsAbbreviation(Language language, std::string_view word) {
  return AbbreviationsOfCode(nlp::nmt::data::NormalizeLanguageCode(language))
      .contains(lexora::AsAbsl(word));
}

void SentenceSplitter::BreakTextWithType(const SentenceSplitterOptions& options,
                                         std::string_view text, std::vector<Range>* ranges) {
  InitOnce();
  BreakTextAs(options, LanguageOfCode(options.language), nullptr, text, ranges);
}

void SentenceSplitter::BreakTextAs(const SentenceSplitterOptions& options, Language language,
                                   const std::string* abbreviations_code, std::string_view text,
                                   std::vector<Range>* ranges) {
  // Most texts are valid already and need no copy.
  std::string repaired;
  // The routines below read work, but their ranges are applied to the caller's text; that holds
  // because the repaired copy has the same length.
  std::string_view work = text;
  if (!lexora::IsStructurallyValidUtf8(text)) {
    repaired = ValidUtf8Copy(text);
    work = repaired;
  }
  std::vector<Range> result;
  switch (language) {
    case i18n::languages::JAPANESE:
    case i18n::languages::CHINESE:
    case i18n::languages::CHINESE_T:
      BreakTextImpl_Chinese(options, work, &result);
      break;
    case i18n::languages::THAI:
      // Text marked as Thai but without Southeast Asian script is split as English, with the
      // English abbreviations.
      if (ContainsSEAText(work)) {
        BreakTextImpl_SEALanguages(options, work, &result);
      } else {
        BreakTextImpl_SpaceAbbreviation(
            options, work, i18n::languages::ENGLISH,
            nlp::nmt::data::NormalizeLanguageCode(i18n::languages::ENGLISH), &result);
      }
      break;
    default:
      // A caller that splits many texts passes the code in, as Resolve prepared it, which saves
      // normalising it for each text.
      BreakTextImpl_SpaceAbbreviation(options, work, language,
                                      abbreviations_code != nullptr
                                          ? *abbreviations_code
                                          : nlp::nmt::data::NormalizeLanguageCode(language),
                                      &result);
      break;
  }
  // The result is never empty: text in which nothing was found, including empty text, becomes one
  // range between sentences. Lengths are held in int, so the text must be short enough for that.
  if (result.empty()) result.emplace_back(static_cast<int>(text.size()), kBetween);
  if (absl::GetFlag(FLAGS_force_breaking_long_sentences)) {
    result = ForceBreak(work, result, absl::GetFlag(FLAGS_long_sentence_limit));
  }
  // Appends, so whatever the caller already had in ranges stays in front.
  ranges->insert(ranges->end(), result.begin(), result.end());
}

void SentenceSplitter::BreakTextWithType(std::string_view text, Language language,
                                         std::vector<Range>* ranges) {
  SentenceSplitterOptions options;
  options.language = nlp::nmt::data::NormalizeLanguageCode(language);
  options.preserve_newlines = false;
  BreakTextWithType(options, text, ranges);
}

void SentenceSplitter::BreakText(std::string_view text, Language language,
                                 std::vector<std::pair<int, bool>>* ranges) {
  std::vector<Range> typed;
  BreakTextWithType(text, language, &typed);
  ranges->clear();
  // True marks a sentence, false the text between sentences.
  for (const Range& r : typed) ranges->emplace_back(r.first, r.second == kSentence);
}

namespace {

// The sentence ranges of `ranges` as views into text.
void SentencesOf(std::string_view text, std::span<const SentenceSplitter::Range> ranges,
                 std::vector<std::string_view>* sentences) {
  size_t pos = 0;
  for (const SentenceSplitter::Range& r : ranges) {
    // Checked before substr, which would silently shorten a range that runs past the end.
    LX_CHECK(pos + r.first <= text.length()) << "pos + p.first <= input_text.length()";
    if (r.second == SentenceSplitter::kSentence) {
      // The views point into the caller's text, not into a repaired copy: malformed bytes show up
      // unchanged, and the text must outlive the views.
      sentences->push_back(text.substr(pos, static_cast<size_t>(r.first)));
    }
    pos += static_cast<size_t>(r.first);
  }
}

}  // namespace

void SentenceSplitter::BreakTextWithStringPiece(std::string_view text, Language language,
                                                std::vector<std::string_view>* sentences) {
  LX_CHECK(sentences != nullptr) << "output";
  sentences->clear();
  std::vector<Range> ranges;
  BreakTextWithType(text, language, &ranges);
  SentencesOf(text, ranges, sentences);
}

// Does the conversions between enum and code once, so that the overload taking a Resolved can
// split many texts without repeating them. The abbreviation code is derived from named, the value
// that came back from the round trip, as BreakTextAs does when it is given no code.
SentenceSplitter::Resolved SentenceSplitter::Resolve(Language language) {
  InitOnce();
  Resolved resolved;
  resolved.language = language;
  resolved.options.language = nlp::nmt::data::NormalizeLanguageCode(language);
  resolved.named = LanguageOfCode(resolved.options.language);
  resolved.abbreviations = nlp::nmt::data::NormalizeLanguageCode(resolved.named);
  return resolved;
}

void SentenceSplitter::BreakTextWithStringPiece(const Resolved& resolved, std::string_view text,
                                                std::vector<std::string_view>* sentences) {
  LX_CHECK(sentences != nullptr) << "output";
  // Costs little after the first time, and covers a Resolved that was not made by Resolve.
  InitOnce();
  sentences->clear();
  std::vector<Range> ranges;
  BreakTextAs(resolved.options, resolved.named, &resolved.abbreviations, text, &ranges);
  SentencesOf(text, ranges, sentences);
}

void SentenceSplitter::BreakText(std::string_view text, Language language,
                                 std::vector<std::string>* sentences) {
  LX_CHECK(sentences != nullptr) << "output";
  std::vector<std::string_view> pieces;
  BreakTextWithStringPiece(text, language, &pieces);
  // Copies the pieces, so these sentences may outlive the text; earlier contents are replaced.
  sentences->assign(pieces.begin(), pieces.end());
}

std::vector<std::pair<std::string_view, SentenceSplitter::RangeType>>
SentenceSplitter::SplitWithTypes(const SentenceSplitterOptions& options, std::string_view text) {
  std::vector<Range> ranges;
  BreakTextWithType(options, text, &ranges);
  std::vector<std::pair<std::string_view, RangeType>> pieces;
  size_t pos = 0;
  for (const Range& r : ranges) {
    // Clamped because substr throws when the start lies past the end. A range that claims too much
    // comes out shorter or empty here, whereas SentencesOf fails its check.
    const size_t start = std::min(pos, text.size());
    pieces.emplace_back(text.substr(start, static_cast<size_t>(r.first)), r.second);
    pos += static_cast<size_t>(r.first);
  }
  return pieces;
}

std::vector<std::string_view> SentenceSplitter::Split(const SentenceSplitterOptions& options,
                                                      std::string_view text) {
  std::vector<std::string_view> sentences;
  for (const auto& [piece, type] : SplitWithTypes(options, text)) {
    if (type == kSentence) sentences.push_back(piece);
  }
  return sentences;
}

// An unknown language code gives an error status and no ranges. Otherwise the text between
// sentences is sent as well, so the receiver can find each sentence's byte offset by adding up the
// lengths before it: lengths 5, 1 and 7 put the third range at byte 6.
translating::util::SentenceSplitterOutput SentenceSplitter::BreakTextPassedByProto(
    const translating::util::SentenceSplitterInput& input) {
  translating::util::SentenceSplitterOutput output;
  const Language language = LanguageOfCode(input.language_code());
  if (language == i18n::languages::UNKNOWN_LANGUAGE) {
    output.mutable_status()->set_code(static_cast<int>(absl::StatusCode::kInvalidArgument));
    output.mutable_status()->set_message("Unknown language code: " + input.language_code());
    return output;
  }
  std::vector<Range> ranges;
  // Passes the enum value on, so the splitter works from the code normalised from it and not from
  // the spelling in the request.
  BreakTextWithType(input.text(), language, &ranges);
  for (const Range& r : ranges) {
    translating::util::SentenceSplitterOutput_Range* range = output.add_range();
    range->set_length(r.first);
    range->set_type(r.second == kSentence ? translating::util::SENTENCE_TEXT
                                          : translating::util::BETWEEN_SENTENCES);
  }
  output.mutable_status()->set_code(static_cast<int>(absl::StatusCode::kOk));
  return output;
}

}  // namespace translate::sentence_splitter
