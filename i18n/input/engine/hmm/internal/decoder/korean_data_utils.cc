/*
 * Turns UTF-8 Korean text into jamo indices, spellings and token strings, and composes syllables
 * back from indices. Text enters either as a single character, through GetUnicodeValue, or as a
 * run of characters, through ForEachKoreanCodePoint, whose visitor can end the walk. From there
 * the work is arithmetic on code points and lookups in the constant tables, so no call depends on
 * an earlier one. Refused input is reported as false, -1 or an empty string, but what is left in
 * an output vector differs between functions.
 */
#include "i18n/input/engine/hmm/internal/decoder/korean_data_utils.h"

#include <unicode/utf8.h>

#include <utility>

namespace z18a_vuvir::engine::hmm {
namespace {

using Utils = KoreanDataUtils;

constexpr int kSyllablesPerLead = 588;  // 21 vowels × 28 tails
constexpr int kSyllablesPerVowel = 28;

// Decodes the code points of well-formed UTF-8; false at the first broken sequence.
template <typename Visit>
bool ForEachKoreanCodePoint(std::string_view text, Visit visit) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT makes c negative for an ill-formed sequence; the visits already made stay in effect.
    if (c < 0) return false;
    // Stopping early still returns true, and the rest of the text is then unchecked, so a caller
    // that stops for a reason of its own must record it itself.
    if (!visit(static_cast<int>(c))) return true;
  }
  return true;
}

// Four bytes hold the longest UTF-8 character; a value that cannot be encoded, such as a
// surrogate, sets the error flag and appends nothing.
void AppendKoreanCharacter(int code_point, std::string* out) {
  char buffer[4];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, 4, code_point, error);
  if (!error) out->append(buffer, static_cast<size_t>(length));
}

std::string KoreanCharacter(int code_point) {
  std::string out;
  AppendKoreanCharacter(code_point, &out);
  return out;
}

bool IsSyllable(int c) {
  return c >= Utils::kHangulMinUnicodeValue && c <= Utils::kHangulMaxUnicodeValue;
}

template <size_t N>
std::string_view KoreanTableView(const std::string_view (&table)[N], uint16_t index) {
  return index < N ? table[index] : std::string_view();
}

template <size_t N>
std::string KoreanTableEntry(const std::string_view (&table)[N], uint16_t index) {
  return std::string(KoreanTableView(table, index));
}

}  // namespace

// Stopping at the second character is enough to refuse the text, and empty text is refused because
// the count stays 0. The output is written only on success.
bool KoreanDataUtils::GetUnicodeValueOfOtherText(std::string_view text, int* code_point) {
  int count = 0;
  int value = 0;
  const bool well_formed = ForEachKoreanCodePoint(text, [&](int c) {
    value = c;
    return ++count < 2;
  });
  if (!well_formed || count != 1) return false;
  *code_point = value;
  return true;
}

bool KoreanDataUtils::IsHangul(std::string_view text) {
  int c = 0;
  return GetUnicodeValue(text, &c) && IsSyllable(c);
}

KoreanDataUtils::JamoType KoreanDataUtils::GetHangulJamoType(std::string_view text,
                                                             bool tail_as_other) {
  int c = 0;
  if (!GetUnicodeValue(text, &c)) return NOT_JAMO;
  return GetHangulJamoType(c, tail_as_other);
}

bool KoreanDataUtils::GetJamoIndex(std::string_view text, JamoType type, uint16_t* index) {
  int c = 0;
  return GetUnicodeValue(text, &c) && GetJamoIndex(c, type, index);
}

// Reverses the subtraction in GetJamoIndex: OTHER_LEAD 20 gives 0x10FF + 20 = U+1113 and
// OTHER_TAIL 88 gives 0x11A7 + 88 = U+11FF, while 89 runs past the block and gives -1.
int KoreanDataUtils::GetOtherJamoCodePoint(uint16_t index, JamoType type) {
  if (type != OTHER_LEAD && type != OTHER_TAIL) return -1;
  // Only characters of the conjoining block: an index past it names nothing.
  const int c = (type == OTHER_LEAD ? 0x10FF : 0x11A7) + index;
  return index != 0 && c <= kLastHangulJamo ? c : -1;
}

// The combined flag chooses between one character for a double or compound jamo and the sequence
// of its parts; it has no effect on the OTHER kinds, whose character is computed.
void KoreanDataUtils::AppendJamoString(uint16_t index, JamoType type, bool combined,
                                       std::string* out) {
  switch (type) {
    case LEAD:
      out->append(KoreanTableView(combined ? kCombinedLeadJamos : kLeadJamos, index));
      return;
    case TAIL:
      out->append(KoreanTableView(combined ? kCombinedTailJamos : kTailJamos, index));
      return;
    case VOWEL:
      out->append(KoreanTableView(combined ? kCombinedVowelJamos : kVowelJamos, index));
      return;
    case OTHER_LEAD:
    case OTHER_TAIL:
      if (const int c = GetOtherJamoCodePoint(index, type); c >= 0) AppendKoreanCharacter(c, out);
      return;
    default:
      return;
  }
}

std::string KoreanDataUtils::GetJamoString(uint16_t index, JamoType type, bool combined) {
  std::string out;
  AppendJamoString(index, type, combined, &out);
  return out;
}

// Tails and vowels read the combined tables because the plain ones split compound letters: vowel
// 10 is U+3158 here, not U+3157 U+314F.
std::string KoreanDataUtils::GetCompatJamoString(uint16_t index, JamoType type) {
  switch (type) {
    case LEAD:
      return KoreanTableEntry(kCompatLeadJamos, index);
    case TAIL:
      return KoreanTableEntry(kCompatCombinedTailJamos, index);
    case VOWEL:
      return KoreanTableEntry(kCompatCombinedVowelJamos, index);
    case OTHER_LEAD: {
      const std::string archaic = GetJamoString(index, OTHER_LEAD, true);
      // Even entries are keys and odd ones their results, hence the step of two; an index that
      // spells no character skips the search.
      for (int i = 0; i < kSingleJamoSize && !archaic.empty(); i += 2) {
        if (kSingleJamo[i] == archaic) return std::string(kSingleJamo[i + 1]);
      }
      return std::string();
    }
    default:
      return std::string();
  }
}

bool KoreanDataUtils::GetJamoIndexOfHangul(std::string_view text, uint16_t* lead,
                                           uint16_t* vowel, uint16_t* tail) {
  int c = 0;
  return GetUnicodeValue(text, &c) && GetJamoIndexOfHangul(c, lead, vowel, tail);
}

bool KoreanDataUtils::GetJamoIndexOfHangul(int code_point, uint16_t* lead, uint16_t* vowel,
                                           uint16_t* tail) {
  if (!IsSyllable(code_point)) return false;
  // U+D55C lies 10588 past U+AC00: 10588 / 588 = 18 gives lead 19, the remainder 4 / 28 = 0 gives
  // vowel 1, and 10588 % 28 = 4 is the tail. Only lead and vowel are shifted by one, since tail 0
  // is a real case, a syllable without a tail.
  const int s = code_point - kHangulMinUnicodeValue;
  *lead = static_cast<uint16_t>(s / kSyllablesPerLead + 1);
  *vowel = static_cast<uint16_t>(s % kSyllablesPerLead / kSyllablesPerVowel + 1);
  *tail = static_cast<uint16_t>(s % kSyllablesPerVowel);
  return true;
}

std::string KoreanDataUtils::GetHangulString(uint16_t lead, uint16_t vowel, uint16_t tail) {
  // The lower bounds matter as much as the upper ones: vowel 0 would land among the syllables of
  // the previous lead, and lead 0 with vowel 1 below U+AC00.
  if (lead < 1 || lead >= kCompatLeadJamosSize || vowel < 1 || vowel >= kCompatVowelJamosSize ||
      tail > kMaxTailIndex) {
    return std::string();
  }
  return KoreanCharacter(kHangulMinUnicodeValue + (lead - 1) * kSyllablesPerLead +
                         (vowel - 1) * kSyllablesPerVowel + tail);
}

bool KoreanDataUtils::GetHangulToken(int code_point, bool compat, std::string* out) {
  uint16_t lead = 0, vowel = 0, tail = 0;
  if (!GetJamoIndexOfHangul(code_point, &lead, &vowel, &tail)) return false;
  // The indices were computed from a checked syllable, so they lie inside the tables.
  out->append(compat ? kCompatLeadJamos[lead] : kLeadJamos[lead]);
  out->append(compat ? kCompatVowelJamos[vowel] : kVowelJamos[vowel]);
  out->append(compat ? kCompatTailJamos[tail] : kTailJamos[tail]);
  return true;
}

// Adds one token per syllable behind those already in the vector. The first other character or
// broken sequence returns false and leaves the tokens added so far; empty text succeeds and adds
// none.
bool KoreanDataUtils::GetHangulWordToken(std::string_view text,
                                         std::vector<std::string>* tokens, bool compat) {
  bool all = true;
  const bool well_formed = ForEachKoreanCodePoint(text, [&](int c) {
    std::string token;
    all = GetHangulToken(c, compat, &token);
    if (all) tokens->push_back(std::move(token));
    return all;
  });
  return well_formed && all;
}

bool KoreanDataUtils::GetHangulWordToken(std::string_view text, std::string_view separator,
                                         std::string* out, bool compat) {
  // Collecting in a local vector first keeps *out unchanged when the text is refused.
  std::vector<std::string> tokens;
  if (!GetHangulWordToken(text, &tokens, compat)) return false;
  out->clear();
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (i != 0) out->append(separator);
    out->append(tokens[i]);
  }
  return true;
}

// Combines every token with every alternative, the alternatives in the outer loop: {a, b} with {c,
// d} gives "a c", "b c", "a d", "b d". A character with two alternatives therefore doubles the
// list.
void KoreanDataUtils::PushToken(std::vector<std::string>* tokens,
                                const std::vector<std::string>& alternatives) {
  if (alternatives.empty()) return;
  if (tokens->empty()) {
    *tokens = alternatives;
    return;
  }
  // Built apart from *tokens because each alternative has to read the whole old list.
  std::vector<std::string> combined;
  combined.reserve(tokens->size() * alternatives.size());
  for (const std::string& alternative : alternatives) {
    for (const std::string& token : *tokens) combined.push_back(token + " " + alternative);
  }
  *tokens = std::move(combined);
}

bool KoreanDataUtils::GetTokens(bool compat, std::string_view text,
                                std::vector<std::string>* tokens) {
  tokens->clear();
  // Needed beside the walk's own result, which is true when the visitor stops at a character it
  // does not accept. The tokens built up to there remain in the output.
  bool handled = true;
  const bool well_formed = ForEachKoreanCodePoint(text, [&](int c) {
    std::vector<std::string> alternatives;
    const bool ascii_alnum =
        InRange(c, '0', '9') || InRange(c, 'a', 'z') || InRange(c, 'A', 'Z');
    if (IsSyllable(c)) {
      alternatives.emplace_back();
      GetHangulToken(c, compat, &alternatives.back());
    } else if (InRange(c, kJamoMinUnicodeValue, kJamoMaxUnicodeValue)) {
      if (compat) {
        alternatives.push_back(KoreanCharacter(c));
      } else {
        // A consonant may give two alternatives, lead then tail. A vowel gives none, so PushToken
        // leaves the list alone and the walk goes on.
        GetConsonantJamoFromCompatConsonantJamo(KoreanCharacter(c), &alternatives);
      }
    } else if (ascii_alnum) {
      alternatives.push_back(KoreanCharacter(c));
    } else {
      handled = false;
      return false;
    }
    PushToken(tokens, alternatives);
    return true;
  });
  return well_formed && handled;
}

// U+3132 gives U+1100 U+1100 and then U+11A8 U+11A8, from the tables that spell doubles as parts;
// U+3140 has no lead index and gives only its tail.
bool KoreanDataUtils::GetConsonantJamoFromCompatConsonantJamo(std::string_view text,
                                                              std::vector<std::string>* out) {
  out->clear();
  uint16_t index = 0;
  if (GetJamoIndex(text, COMPAT_CONSONANT_AS_LEAD, &index)) {
    out->emplace_back(kLeadJamos[index]);
  }
  if (GetJamoIndex(text, COMPAT_CONSONANT_AS_TAIL, &index)) {
    out->emplace_back(kTailJamos[index]);
  }
  return !out->empty();
}

// Only the first character is decoded, so later bytes have no influence; empty text or a broken
// start leaves the answer false.
bool KoreanDataUtils::StartWithHangul(std::string_view text) {
  bool first_is_syllable = false;
  ForEachKoreanCodePoint(text, [&](int c) {
    first_is_syllable = IsSyllable(c);
    return false;
  });
  return first_is_syllable;
}

// A broken sequence ends the search: a syllable before it is found, one after it is not reached.
bool KoreanDataUtils::ContainHangul(std::string_view text) {
  bool found = false;
  ForEachKoreanCodePoint(text, [&](int c) {
    found = IsSyllable(c);
    return !found;
  });
  return found;
}

// Both ranges hold the 21 vowels in the same order, so one offset converts them all: 0x314F -
// 0x1161 = 0x1FEE. Refused text stays as it was.
bool KoreanDataUtils::ConvertCompatVowelJamoToVowelJamo(std::string* text) {
  int c = 0;
  if (!GetUnicodeValue(*text, &c) || !InRange(c, kFirstCompatVowel, kLastCompatVowel)) {
    return false;
  }
  *text = KoreanCharacter(c - 0x1FEE);
  return true;
}

}  // namespace z18a_vuvir::engine::hmm
