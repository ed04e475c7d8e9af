/*
 * Regroups the units of a text into sentences for scripts that mark a sentence end mostly by a
 * space. Break walks over neighbouring input units and, where at least one holds an applicable
 * letter, asks ShouldBeBroken, which weighs length in characters, the last character and an
 * opening bracket under the strategy named. Text is decoded by InterchangeValidChars for the
 * lengths and endings, so both see the same characters. The one piece of state is the letter set,
 * built and frozen in the constructor.
 */
#include "translate/lib/sentence_splitter/thai_sentence_breaker.h"

#include <unicode/uniset.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <string>
#include <vector>

#include "base/logging.h"

namespace {

constexpr char kNoneShort[] = "noneshort";
constexpr char kAfter25ng[] = "after25ng";
constexpr char kAddPeriods[] = "add_periods";
// Counts code points, not bytes: 12 characters are short, 13 are not.
constexpr int kShortLength = 13;

// Characters that may travel in interchange text: no controls other than tab, line feed
// and carriage return, no surrogates and no noncharacters.
bool IsInterchangeValid(UChar32 c) {
  // U8_NEXT reports ill-formed bytes, encoded surrogates among them, as a negative value, so
  // surrogates need no range test below.
  if (c < 0) return false;
  if (c < 0x20) return c == '\t' || c == '\n' || c == '\r';
  if (c >= 0x7F && c <= 0x9F) return false;
  if (c >= 0xFDD0 && c <= 0xFDEF) return false;
  // The mask drops the plane and the lowest bit, so it catches the last two code points of each
  // plane: 0x1FFFF & 0xFFFE is 0xFFFE.
  if ((c & 0xFFFE) == 0xFFFE) return false;
  return true;
}

// The code points of the text, each that may not travel in interchange text as a space.
std::vector<UChar32> InterchangeValidChars(std::string_view text) {
  std::vector<UChar32> chars;
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int length = static_cast<int>(text.size());
  for (int i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // A rejected character is replaced and not dropped, so it still counts towards the length.
    chars.push_back(IsInterchangeValid(c) ? c : ' ');
  }
  return chars;
}

// Gives -1 for an empty text, which matches none of the characters callers compare with.
UChar32 LastChar(std::string_view text) {
  const std::vector<UChar32> chars = InterchangeValidChars(text);
  return chars.empty() ? -1 : chars.back();
}

// The four sentence-end marks lie in these ranges, so a text that ends a sentence also ends with
// punctuation. The backslash, 0x5C, is left out.
bool IsPunctuationChar(UChar32 c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || c == 0x5B ||
         (c >= 0x5D && c <= 0x60) || (c >= 0x7B && c <= 0x7E) || (c >= 0xA1 && c <= 0xBF) ||
         c == 0xD7 || c == 0xF7 || (c >= 0x2018 && c <= 0x201F) || c == 0x2039 || c == 0x203A;
}

// The text of a unit: its non-empty token texts, without separator.
std::string UnitText(const TextUnit& unit) { return unit.GetString(""); }

}  // namespace

ThaiSentenceBreaker::ThaiSentenceBreaker() {
  UErrorCode status = U_ZERO_ERROR;
  applicable_letters_ = std::make_unique<icu::UnicodeSet>(
      icu::UnicodeString::fromUTF8("[[:Lao:][:Khmer:][:Myanmar:]]"), status);
  LX_CHECK(U_SUCCESS(status)) << u_errorName(status);
  // The Thai letters: consonants, vowels (signs included) and tone marks.
  applicable_letters_->add(0x0E01, 0x0E4E);
  // Freezing makes the set immutable, which lets threads share it; letters must be added before
  // this.
  applicable_letters_->freeze();
}

ThaiSentenceBreaker::~ThaiSentenceBreaker() = default;

bool ThaiSentenceBreaker::HasStrategy(std::string_view name, std::string_view strategies) {
  return strategies.find(name) != std::string_view::npos;
}

bool ThaiSentenceBreaker::ContainsApplicableLetter(std::string_view text) const {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int length = static_cast<int>(text.size());
  for (int i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // A negative value marks ill-formed bytes, which are skipped without ending the search.
    if (c >= 0 && applicable_letters_->contains(c)) return true;
  }
  return false;
}

bool ThaiSentenceBreaker::IsShort(std::string_view text) const {
  return InterchangeValidChars(text).size() < kShortLength;
}

bool ThaiSentenceBreaker::IsParen(std::string_view text) const {
  if (text.empty()) return false;
  // One byte is enough, as these brackets are ASCII and cannot begin a longer UTF-8 sequence.
  const char c = text[0];
  return c == '(' || c == ')' || c == '[' || c == ']' || c == '{' || c == '}';
}

bool ThaiSentenceBreaker::EndsWithSentenceEnd(std::string_view text) const {
  // Looks at the very last character, so a closing quote or a space after the mark hides it.
  const UChar32 c = LastChar(text);
  return c == '.' || c == '!' || c == ';' || c == '?';
}

bool ThaiSentenceBreaker::EndsWithPunctuation(std::string_view text) const {
  return IsPunctuationChar(LastChar(text));
}

bool ThaiSentenceBreaker::EndsWithPeriod(std::string_view text) const {
  return LastChar(text) == '.';
}

bool ThaiSentenceBreaker::ShouldBeBroken(const std::string& left, const std::string& right,
                                         const std::string& strategies) const {
  // An empty piece has no boundary, and the strategy name is not looked at in that case.
  if (left.empty() || right.empty()) return false;
  const bool short_left = IsShort(left);
  const bool short_right = IsShort(right);
  const bool paren = IsParen(right);
  const bool end = EndsWithSentenceEnd(left);
  const bool punct = EndsWithPunctuation(left);
  const bool period = EndsWithPeriod(left);
  LX_VLOG(2) << "left_ends_sentence: " << end << "; left_ends_with_punctuation: " << punct;
  bool result;
  // Tested first, so "noneshort" wins when a string names both strategies.
  if (HasStrategy(kNoneShort, strategies)) {
    if (short_left || short_right) {
      // With a short piece on either side a sentence end is required, and a period after a short
      // left piece is not enough: 12 characters ending in "." do not break, but ending in "!" they
      // do.
      result = end && !(short_left && period);
    } else {
      // Between two long pieces a break is the rule; punctuation that ends no sentence, such as a
      // comma, prevents it.
      result = end || !punct;
    }
  } else if (HasStrategy(kAfter25ng, strategies)) {
    if ((punct && !end) || paren) {
      result = false;
    } else {
      // Nine characters on the left break, eight do not.
      result = InterchangeValidChars(left).size() > 8;
    }
  } else {
    LX_LOG(FATAL) << "Unrecognized Thai reordering strategy: " << strategies;
    return false;
  }
  // Lengths only: the pieces are the user's text.
  LX_VLOG(2) << "ShouldBeBroken(" << left.size() << " bytes, " << right.size() << " bytes, "
             << strategies << "): " << result;
  return result;
}

bool ThaiSentenceBreaker::ShouldBeBroken(const TextUnit& left, const TextUnit& right,
                                         const std::string& strategies) const {
  // Tokens are joined without separators, so tokens of 7 and 6 characters make a unit of 13, which
  // is no longer short.
  return ShouldBeBroken(UnitText(left), UnitText(right), strategies);
}

bool ThaiSentenceBreaker::ShouldAddPeriodAfter(const TextUnit& unit,
                                               const std::string& strategies) const {
  if (!HasStrategy(kAddPeriods, strategies)) return false;
  const std::string text = UnitText(unit);
  if (text.empty()) return false;
  return !EndsWithSentenceEnd(text);
}

void ThaiSentenceBreaker::Break(const PreProcText& input, const std::string& strategies,
                                bool merge, PreProcText* output) const {
  // Clearing comes before the input is read, so output must not be the same object as input.
  output->Clear();
  if (input.NUnits() == 0) return;
  if (LX_VLOG_IS_ON(2)) LX_VLOG(2) << "Break: " << input.NUnits() << " units";
  TextUnit* current = nullptr;
  for (int i = 0; i < input.NUnits(); ++i) {
    const TextUnit* unit = input.GetUnit(i);
    if (i == 0) {
      current = output->AppendNewUnit();
    } else {
      // The comparison is with the previous input unit, not with the sentence gathered so far, so
      // a sentence made of many short units still counts as short at its end.
      const TextUnit* previous = input.GetUnit(i - 1);
      bool split = true;
      if (merge) {
        const bool applicable = ContainsApplicableLetter(UnitText(*previous)) ||
                                ContainsApplicableLetter(UnitText(*unit));
        // A pair without applicable letters is split at once, without consulting the strategy.
        split = !applicable || ShouldBeBroken(*previous, *unit, strategies);
      }
      LX_VLOG(2) << (split ? "Break." : "No break.");
      if (split) {
        // The period has to go in before current moves on to the new unit.
        if (ShouldAddPeriodAfter(*previous, strategies)) current->AppendToken(".");
        current = output->AppendNewUnit();
      }
    }
    for (int t = 0; t < unit->NTokens(); ++t) current->AppendToken(*unit->GetConstToken(t));
    LX_VLOG(2) << "After finishing segment " << i << ": " << output->NUnits() << " units";
  }
  // The last unit has no successor to trigger its period in the loop, so it gets one here.
  if (ShouldAddPeriodAfter(*input.GetUnit(input.NUnits() - 1), strategies)) {
    current->AppendToken(".");
  }
}
