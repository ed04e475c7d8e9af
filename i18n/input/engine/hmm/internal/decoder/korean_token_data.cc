/*
 * Composes a Korean syllable from one input at a time and turns the result into 64-bit token ids,
 * encoded strings and lattice paths. PushInput decodes the text to a code point, hands it to a
 * placing method for its kind of character, and then stores the input's record with the tokens it
 * now belongs to. The placing methods share the jamo slots, the last jamo type and the two record
 * lists, and usually reset and retry when a jamo does not fit. The id functions read the slots, or
 * unpack an id into a temporary object, so ids and live data share one set of spelling rules. The
 * special-vowel functions work on finished ids alone and rebuild the text after each change.
 */
#include "i18n/input/engine/hmm/internal/decoder/korean_token_data.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace z18a_vuvir::engine::hmm {
namespace {

using KoreanUtils = KoreanDataUtils;

constexpr int kKoreanRomajaInputMode = 1;
constexpr uint64_t kKoreanSingleBit = 1;
constexpr uint64_t kKoreanIncompleteBit = uint64_t{1} << 21;
constexpr uint64_t kKoreanCompleteBit = uint64_t{1} << 23;
constexpr int kKoreanCategoryOffset = 29;
constexpr uint64_t kKoreanCategoryBits = uint64_t{7} << kKoreanCategoryOffset;
// Bits 1 to 16. They overlap the tail, vowel and lead fields, so bit 0 must be tested before
// either reading is used.
constexpr uint64_t kKoreanSingleIndexBits = uint64_t{0xFFFF} << 1;
// Bits 0 to 28: what the special-vowel operations rebuild from the id's fields.
constexpr uint64_t kKoreanLowBits = (uint64_t{1} << kKoreanCategoryOffset) - 1;
// The lead field (bits 11 to 15) and the tail field (bits 1 to 5). The vowel field between them is
// left out, so masking with this also clears the vowel.
constexpr uint64_t kKoreanLeadAndTailBits = uint64_t{31} << 11 | uint64_t{31} << 1;
// A token with a lead has low 16 bits of 2048 or more.
constexpr uint64_t kKoreanLeadThreshold = uint64_t{1} << 11;

// Keeps the low three bits of the category: 3 becomes 3 << 29, while 8 would wrap to 0.
uint64_t KoreanCategoryOf(int category) {
  return (static_cast<uint64_t>(category) << kKoreanCategoryOffset) & kKoreanCategoryBits;
}

// A tail above the modern set has no double spelling.
bool IsTailJamoDoubleConsonant(uint16_t tail) {
  if (tail > KoreanUtils::kMaxTailIndex) return false;
  int code_point = 0;
  // A spelling that does not decode as one character is made of several jamo. Tail 3, spelled
  // U+11A8 U+11BA, counts as double; an empty spelling does not.
  return !KoreanUtils::kTailJamos[tail].empty() &&
         !KoreanUtils::GetUnicodeValue(KoreanUtils::kTailJamos[tail], &code_point);
}

// A jamo spelling padded to eight bytes, so that writing it is one copy of a fixed size.
struct PaddedSpelling {
  std::array<char, 8> bytes{};
  uint8_t size = 0;

  std::string_view view() const { return {bytes.data(), size}; }
};

// The size is taken from the whole spelling while the copy stops at eight bytes, so the two agree
// only for spellings that fit. The static_assert below holds the tables to that.
constexpr PaddedSpelling Pad(std::string_view spelling) {
  PaddedSpelling padded;
  for (size_t i = 0; i < spelling.size() && i < padded.bytes.size(); ++i) {
    padded.bytes[i] = spelling[i];
  }
  padded.size = static_cast<uint8_t>(spelling.size());
  return padded;
}

template <size_t N>
constexpr std::array<PaddedSpelling, N> PadAll(const std::string_view (&table)[N]) {
  std::array<PaddedSpelling, N> padded{};
  for (size_t i = 0; i < N; ++i) padded[i] = Pad(table[i]);
  return padded;
}

template <size_t N>
constexpr bool AllFit(const std::string_view (&table)[N]) {
  for (const std::string_view spelling : table) {
    if (spelling.size() > PaddedSpelling{}.bytes.size()) return false;
  }
  return true;
}
// SetEncodedString copies eight bytes for each spelling and advances by its size, so a longer
// table entry must stop the build. Two jamo of three UTF-8 bytes each take six.
static_assert(AllFit(KoreanUtils::kLeadJamos) && AllFit(KoreanUtils::kVowelJamos) &&
              AllFit(KoreanUtils::kTailJamos) && AllFit(KoreanUtils::kCombinedLeadJamos) &&
              AllFit(KoreanUtils::kCombinedVowelJamos) && AllFit(KoreanUtils::kCombinedTailJamos));

// The spelling tables of KoreanDataUtils, plain at 0 and combined at 1.
constexpr std::array<PaddedSpelling, KoreanUtils::kCompatLeadJamosSize> kLeadSpellings[2] = {
    PadAll(KoreanUtils::kLeadJamos), PadAll(KoreanUtils::kCombinedLeadJamos)};
constexpr std::array<PaddedSpelling, KoreanUtils::kCompatVowelJamosSize> kVowelSpellings[2] = {
    PadAll(KoreanUtils::kVowelJamos), PadAll(KoreanUtils::kCombinedVowelJamos)};
constexpr std::array<PaddedSpelling, KoreanUtils::kCompatTailJamosSize> kTailSpellings[2] = {
    PadAll(KoreanUtils::kTailJamos), PadAll(KoreanUtils::kCombinedTailJamos)};
constexpr PaddedSpelling kLeadFiller = Pad(KoreanUtils::kLeadJamoFiller);
constexpr PaddedSpelling kVowelFiller = Pad(KoreanUtils::kVowelJamoFiller);
// Has size 0, so it adds nothing to a string, yet still offers eight readable bytes to the
// fixed-size copy.
constexpr PaddedSpelling kNoSpelling;

// Empty past the table, as KoreanDataUtils::AppendJamoString spells such an index.
template <size_t N>
const PaddedSpelling* SpellingAt(const std::array<PaddedSpelling, N>& table, uint16_t index) {
  return index < N ? &table[index] : &kNoSpelling;
}

// The spellings of a lead, vowel and tail in the encoded string, in order: a missing vowel
// or lead between the others is held by its filler and its neighbours are spelled whole.
inline std::array<const PaddedSpelling*, 3> EncodedSpellings(uint16_t lead, uint16_t vowel,
                                                             uint16_t tail) {
  // Lead 2, vowel 1, tail 3 uses the plain tables and gives U+1100 U+1100 U+1161 U+11A8 U+11BA.
  // Without the vowel, the combined tables and the filler give U+1101 U+1160 U+11AA.
  const bool has_lead = lead != KoreanTokenData::kEmptyJamoIndex;
  const bool has_vowel = vowel != KoreanTokenData::kEmptyJamoIndex;
  const bool has_tail = tail != KoreanTokenData::kEmptyJamoIndex;
  if (has_lead && has_tail && !has_vowel) {
    return {SpellingAt(kLeadSpellings[1], lead), &kVowelFiller, SpellingAt(kTailSpellings[1], tail)};
  }
  if (has_vowel && has_tail && !has_lead) {
    return {&kLeadFiller, SpellingAt(kVowelSpellings[1], vowel), SpellingAt(kTailSpellings[1], tail)};
  }
  return {SpellingAt(kLeadSpellings[0], lead), SpellingAt(kVowelSpellings[0], vowel),
          SpellingAt(kTailSpellings[0], tail)};
}

}  // namespace

KoreanTokenData::KoreanTokenData(const KoreanJamoCombiner* lead_combiner,
                                 const KoreanJamoCombiner* vowel_combiner,
                                 const KoreanJamoCombiner* tail_combiner, int category,
                                 int input_mode)
    : lead_combiner_(lead_combiner),
      vowel_combiner_(vowel_combiner),
      tail_combiner_(tail_combiner),
      category_(category),
      input_mode_(input_mode) {}

// Leaves the combiners null, so such an object can hold and spell jamo but cannot merge two of
// them.
KoreanTokenData::KoreanTokenData(int category) : category_(category) {}

KoreanTokenData::KoreanTokenData(int category, uint16_t lead, uint16_t vowel, uint16_t tail,
                                 uint16_t second_lead, uint16_t single)
    : lead_(lead),
      vowel_(vowel),
      tail_(tail),
      second_lead_(second_lead),
      single_(single),
      category_(category) {}

// Every input of every vertex is placed here: the steps it takes are inlined into it.
[[gnu::flatten]]
bool KoreanTokenData::PushInput(std::string_view text, const InputRecord& input) {
  int c = -1;
  // On failure c is set back to -1, so nothing the call may have left in it is used.
  if (!KoreanUtils::GetUnicodeValue(text, &c)) c = -1;
  const bool placed = PushInputCodePoint(c);
  // The record is added only after placing, because placing may clear both lists or move the
  // second token's record into the first. It is added even when the input was not placed.
  first_inputs_.push_back(input);
  // A second lead that is set here was set by this very input, since any other input drops it. The
  // second list therefore holds one record.
  if (second_lead_ != kEmptyJamoIndex) second_inputs_.push_back(input);
  return placed;
}

// A value of -1 falls through to PushInputJamo, where no jamo is placed but the second token is
// still dropped.
bool KoreanTokenData::PushInputCodePoint(int c) {
  return c >= KoreanUtils::kHangulMinUnicodeValue && c <= KoreanUtils::kHangulMaxUnicodeValue
             ? PushInputHangul(c)
             : PushInputJamo(c);
}

// A precomposed syllable replaces whatever was being composed, records included, so the new path
// starts at this input.
bool KoreanTokenData::PushInputHangul(int c) {
  Reset();
  return KoreanUtils::GetJamoIndexOfHangul(c, &lead_, &vowel_, &tail_);
}

bool KoreanTokenData::PushInputJamo(int c) {
  bool keep_second = false;
  bool placed = false;
  switch (KoreanUtils::GetHangulJamoType(c, false)) {
    // Compatibility and conjoining vowels run in the same order, so one fixed distance maps
    // between them: U+314F becomes U+1161 and U+3150 becomes U+1162.
    case KoreanUtils::COMPAT_VOWEL:
      // The conjoining vowel of the same letter.
      placed = PushInputVowelJamo(c - (KoreanUtils::kFirstCompatVowel - 0x1161));
      break;
    case KoreanUtils::COMPAT_CONSONANT:
      placed = PushInputCompatConsonantJamo(c, &keep_second);
      break;
    case KoreanUtils::LEAD:
      placed = PushInputLeadJamo(c);
      break;
    case KoreanUtils::TAIL:
      placed = PushInputTailJamo(c);
      break;
    case KoreanUtils::VOWEL:
      placed = PushInputVowelJamo(c);
      break;
    case KoreanUtils::OTHER_LEAD:
      placed = SetSingleJamo(c, false);
      break;
    default:
      break;
  }
  // Must follow the switch, because PushInputVowelJamo still needs the second lead left by the
  // previous input. Only a consonant just placed as a tail asks to keep it.
  if (!keep_second) Reset2ndToken();
  if (tail_ > KoreanUtils::kMaxTailIndex) {
    // A cluster beyond the modern tails stands alone, as the archaic jamo it spells.
    uint16_t index = kEmptyJamoIndex;
    // The index goes through the code point because the two kinds count from different bases: tail
    // 41 is U+11D0, which as a single has index 0x11D0 - 0x10FF = 209.
    const int jamo = KoreanUtils::GetOtherJamoCodePoint(tail_, KoreanUtils::OTHER_TAIL);
    if (!KoreanUtils::GetJamoIndex(jamo, KoreanUtils::OTHER_LEAD, &index)) return false;
    // The lead, vowel and tail stay set behind the single. The readers test single_ first, so
    // these slots do not show while it is set.
    single_ = index;
    single_from_tail_ = 1;
    last_jamo_type_ = KoreanUtils::OTHER_LEAD;
  }
  return placed;
}

bool KoreanTokenData::PushJamoCodePoint(int c, JamoType type) {
  // The fillers (U+1160, U+115F) hold a place without a jamo.
  if ((type == KoreanUtils::VOWEL && c == 0x1160) || (type == KoreanUtils::LEAD && c == 0x115F)) {
    return true;
  }
  uint16_t index = kEmptyJamoIndex;
  return KoreanUtils::GetJamoIndex(c, type, &index) && PushJamo(index, type);
}

// The first index is passed by value, so callers can let the result overwrite the slot it came
// from. Without a combiner the answer is false and the slot is unchanged.
bool KoreanTokenData::Combine(const KoreanJamoCombiner* combiner, uint16_t first,
                              uint16_t second, uint16_t* combined) {
  return combiner != nullptr && combiner->CombineTwoJamos(first, second, combined);
}

// An empty slot takes the jamo whatever came before it. A filled slot takes another only if the
// last jamo placed was of the same kind and the combiner has a rule for the pair: lead 1 followed
// by another 1 becomes lead 2.
bool KoreanTokenData::PushJamo(uint16_t index, JamoType type) {
  // Nothing joins a single directly. CombineTailJamoWithPreviousSingleJamo clears single_ before
  // it pushes.
  if (single_ != kEmptyJamoIndex) return false;
  switch (type) {
    case KoreanUtils::COMPAT_CONSONANT_AS_LEAD:
    case KoreanUtils::LEAD:
      if (lead_ == kEmptyJamoIndex) {
        lead_ = index;
        last_jamo_type_ = KoreanUtils::LEAD;
        return true;
      }
      return last_jamo_type_ == KoreanUtils::LEAD && Combine(lead_combiner_, lead_, index, &lead_);
    case KoreanUtils::COMPAT_CONSONANT_AS_TAIL:
    case KoreanUtils::TAIL:
      if (tail_ == kEmptyJamoIndex) {
        tail_ = index;
        last_jamo_type_ = KoreanUtils::TAIL;
        return true;
      }
      // OTHER_LEAD is accepted too, because a tail restored from a single still has that as the
      // last type.
      return (last_jamo_type_ == KoreanUtils::TAIL ||
              last_jamo_type_ == KoreanUtils::OTHER_LEAD) &&
             Combine(tail_combiner_, tail_, index, &tail_);
    case KoreanUtils::VOWEL:
      if (vowel_ == kEmptyJamoIndex) {
        vowel_ = index;
        last_jamo_type_ = KoreanUtils::VOWEL;
        return true;
      }
      return last_jamo_type_ == KoreanUtils::VOWEL &&
             Combine(vowel_combiner_, vowel_, index, &vowel_);
    default:
      return false;
  }
}

// Tries the consonant as a lead or as a tail, depending on which slots are filled, and starts a
// new syllable when neither works. After 가 and ㄱ give 각, a ㄴ has no rule with that tail, so
// everything is reset and ㄴ becomes a lead.
bool KoreanTokenData::PushInputCompatConsonantJamo(int c, bool* keep_second) {
  if (lead_ == kEmptyJamoIndex ||
      (vowel_ == kEmptyJamoIndex && tail_ == kEmptyJamoIndex)) {
    // A first consonant, or one that may double the lead.
    if (PushJamoCodePoint(c, KoreanUtils::COMPAT_CONSONANT_AS_LEAD)) return true;
  } else if (vowel_ != kEmptyJamoIndex) {
    // Read before the push, which fills tail_ and would hide whether this consonant was the first
    // of the tail.
    const bool had_tail = tail_ != kEmptyJamoIndex;
    if (PushJamoCodePoint(c, KoreanUtils::COMPAT_CONSONANT_AS_TAIL)) {
      // The consonant may turn out to start the next syllable, so it is also remembered as a
      // second lead. This holds for a first tail and for the last part of a cluster: after 꽑 the
      // second token is ㄱ.
      if (!had_tail || IsTailJamoDoubleConsonant(tail_)) {
        Reset2ndToken();
        uint16_t lead = kEmptyJamoIndex;
        // A consonant with no index as a lead leaves keep_second false, and there is then no
        // second token.
        if (KoreanUtils::GetJamoIndex(c, KoreanUtils::COMPAT_CONSONANT_AS_LEAD, &lead)) {
          second_lead_ = lead;
          *keep_second = true;
        }
      }
      return true;
    }
  }
  // The reset also drops the old records. The consonant is tried as a lead first, and as a tail
  // only if it cannot be one.
  Reset();
  return PushJamoCodePoint(c, KoreanUtils::COMPAT_CONSONANT_AS_LEAD) ||
         PushJamoCodePoint(c, KoreanUtils::COMPAT_CONSONANT_AS_TAIL);
}

bool KoreanTokenData::PushInputLeadJamo(int c) {
  if (PushJamoCodePoint(c, KoreanUtils::LEAD)) return true;
  // The retry meets empty slots, so it fails only when the code point has no index as a lead.
  Reset();
  return PushJamoCodePoint(c, KoreanUtils::LEAD);
}

bool KoreanTokenData::PushInputTailJamo(int c) {
  if (single_ != kEmptyJamoIndex) {
    if (CombineTailJamoWithPreviousSingleJamo(c)) return true;
    // A single that the tail does not join has to go first, since PushJamo refuses every jamo
    // while one is set.
    Reset();
  }
  if (PushJamoCodePoint(c, KoreanUtils::TAIL)) return true;
  Reset();
  return PushJamoCodePoint(c, KoreanUtils::TAIL);
}

// Turns the single back into the tail it stands for, then merges the new tail into it. If the
// result is again beyond the modern tails, PushInputJamo makes it a single once more. A single
// with no index as a tail returns false before anything is changed.
bool KoreanTokenData::CombineTailJamoWithPreviousSingleJamo(int c) {
  const int jamo = KoreanUtils::GetOtherJamoCodePoint(single_, KoreanUtils::OTHER_LEAD);
  uint16_t tail = kEmptyJamoIndex;
  if (!KoreanUtils::GetJamoIndex(jamo, KoreanUtils::OTHER_TAIL, &tail)) return false;
  tail_ = tail;
  single_ = kEmptyJamoIndex;
  single_from_tail_ = 0;
  return PushJamoCodePoint(c, KoreanUtils::TAIL);
}

bool KoreanTokenData::PushInputVowelJamo(int c) {
  // The last consonant leaves the first syllable and leads the new one: 간 followed by ㅏ leaves 나
  // as token 0. The lead is then already set, so the romaja step below is not needed.
  if (second_lead_ != kEmptyJamoIndex) {
    MoveToken2ToToken1();
    return PushJamoCodePoint(c, KoreanUtils::VOWEL);
  }
  bool placed = PushJamoCodePoint(c, KoreanUtils::VOWEL);
  if (!placed) {
    Reset();
    placed = PushJamoCodePoint(c, KoreanUtils::VOWEL);
  }
  // Runs after the retry, so a vowel that began a new syllable gets the silent lead too: ㅏ becomes
  // 아. The last jamo type is not touched, so a following vowel can still form a compound.
  if (input_mode_ == kKoreanRomajaInputMode && lead_ == kEmptyJamoIndex) {
    lead_ = kSpecialLeadJamo;
  }
  return placed;
}

bool KoreanTokenData::SetSingleJamo(int c, bool keep) {
  uint16_t index = kEmptyJamoIndex;
  // The index is looked up before anything is cleared, so a failed lookup leaves the syllable as
  // it was.
  if (!KoreanUtils::GetJamoIndex(c, KoreanUtils::OTHER_LEAD, &index)) return false;
  if (!keep) {
    // The records go with the slots, so the single's path begins at its own input: pushed as the
    // second input, U+111A spans vertices 1 to 2.
    lead_ = vowel_ = tail_ = second_lead_ = kEmptyJamoIndex;
    first_inputs_.clear();
    second_inputs_.clear();
  }
  single_from_tail_ = keep ? 1 : 0;
  single_ = index;
  last_jamo_type_ = KoreanUtils::OTHER_LEAD;
  return true;
}

void KoreanTokenData::MoveToken2ToToken1() {
  // Copied first, because ResetState also empties second_lead_.
  const uint16_t lead = second_lead_;
  ResetState();
  lead_ = lead;
  first_inputs_.clear();
  // Carries over the consonant's own record. PushInput then adds the vowel's, so the new path
  // covers just these two inputs.
  if (!second_inputs_.empty()) first_inputs_.push_back(second_inputs_.front());
  second_inputs_.clear();
}

// Clears the slots but neither the records nor the last jamo type. MoveToken2ToToken1 depends on
// the second list surviving this call.
void KoreanTokenData::ResetState() {
  lead_ = vowel_ = tail_ = second_lead_ = single_ = kEmptyJamoIndex;
  single_from_tail_ = 0;
}

void KoreanTokenData::Reset() {
  ResetState();
  first_inputs_.clear();
  second_inputs_.clear();
}

void KoreanTokenData::Reset2ndToken() {
  second_lead_ = kEmptyJamoIndex;
  second_inputs_.clear();
}

// Packs the slots into the id layout. Lead 1, vowel 1 and tail 1 give 2048 + 64 + 2 = 2114 plus
// bit 23. A single gives the same id for both tokens.
uint64_t KoreanTokenData::GetTokenID(int k) const {
  if (k != 0 && k != 1) return 0;
  const uint64_t category = KoreanCategoryOf(category_);
  if (single_ != kEmptyJamoIndex) {
    return category | kKoreanIncompleteBit | uint64_t{single_} << 1 | kKoreanSingleBit;
  }
  if (k == 1) {
    // With no second lead this is still not 0: the category and bit 21 remain.
    return category | (second_lead_ & kLeadIndexMast) << kLeadIndexOffset | kKoreanIncompleteBit;
  }
  // The tail plays no part: a lead and a vowel already make a complete syllable.
  const bool complete = lead_ != kEmptyJamoIndex && vowel_ != kEmptyJamoIndex;
  return category | (lead_ & kLeadIndexMast) << kLeadIndexOffset |
         (vowel_ & kVowelIndexMast) << kVowelIndexOffset |
         (tail_ & kTailIndexMast) << kTailIndexOffset |
         (complete ? kKoreanCompleteBit : kKoreanIncompleteBit);
}

// Bits 21 and 23 are not read; GetTokenID derives them again from the slots. The result has no
// records and no combiners. A single bit with index 0 leaves all slots empty.
KoreanTokenData KoreanTokenData::GetTokenDataFromTokenID(uint64_t id) {
  KoreanTokenData data(static_cast<int>((id >> kKoreanCategoryOffset) & 7));
  if ((id & kKoreanSingleBit) != 0) {
    data.single_ = static_cast<uint16_t>(id >> 1);
  } else {
    data.tail_ = static_cast<uint16_t>((id >> kTailIndexOffset) & kTailIndexMast);
    data.vowel_ = static_cast<uint16_t>((id >> kVowelIndexOffset) & kVowelIndexMast);
    data.lead_ = static_cast<uint16_t>((id >> kLeadIndexOffset) & kLeadIndexMast);
  }
  return data;
}

void KoreanTokenData::AppendEncodedString(uint16_t lead, uint16_t vowel, uint16_t tail,
                                          std::string* out) {
  for (const PaddedSpelling* spelling : EncodedSpellings(lead, vowel, tail)) {
    out->append(spelling->view());
  }
}

std::string KoreanTokenData::GetEncodedString(uint16_t lead, uint16_t vowel, uint16_t tail) {
  std::string out;
  AppendEncodedString(lead, vowel, tail, &out);
  return out;
}

void KoreanTokenData::AppendInternalEncodedString(int k, std::string* out) const {
  // Any other k appends nothing and leaves the existing content of the string alone.
  if (k != 0 && k != 1) return;
  if (single_ != kEmptyJamoIndex) {
    KoreanUtils::AppendJamoString(single_, KoreanUtils::OTHER_LEAD, true, out);
  } else if (k == 1) {
    // The second token is a lone lead, so its vowel and tail are passed as empty.
    AppendEncodedString(second_lead_, kEmptyJamoIndex, kEmptyJamoIndex, out);
  } else {
    AppendEncodedString(lead_, vowel_, tail_, out);
  }
}

std::string KoreanTokenData::GetInternalEncodedString(int k) const {
  std::string out;
  AppendInternalEncodedString(k, &out);
  return out;
}

void KoreanTokenData::SetEncodedString(int k, std::string* out) const {
  // Cleared before k is checked, so an invalid k yields an empty string without even the
  // separator.
  out->clear();
  if (k != 0 && k != 1) return;
  if (single_ != kEmptyJamoIndex) {
    out->append(kTokenSeparator);
    AppendInternalEncodedString(k, out);
    return;
  }
  // Every decoded vertex writes one of these: the spellings are gathered on the stack, each
  // by one fixed-size copy, and the string is written once.
  const std::array<const PaddedSpelling*, 3> spellings =
      k == 1 ? EncodedSpellings(second_lead_, kEmptyJamoIndex, kEmptyJamoIndex)
             : EncodedSpellings(lead_, vowel_, tail_);
  // Room for the separator and three full spellings, 1 + 3 * 8 = 25 bytes. The last copy starts at
  // 17 at the latest and so ends within the buffer.
  char buffer[kTokenSeparatorSize + 3 * sizeof(PaddedSpelling::bytes)];
  std::memcpy(buffer, kTokenSeparator.data(), kTokenSeparatorSize);
  size_t size = kTokenSeparatorSize;
  for (const PaddedSpelling* spelling : spellings) {
    // Copies all eight bytes but advances by the real size, so the next spelling overwrites the
    // padding. Only the first size bytes reach the string.
    std::memcpy(buffer + size, spelling->bytes.data(), spelling->bytes.size());
    size += spelling->size;
  }
  out->append(buffer, size);
}

std::string KoreanTokenData::GetEncodedString(int k) const {
  std::string out;
  SetEncodedString(k, &out);
  return out;
}

std::string KoreanTokenData::GetEncodedStringFromTokenID(uint64_t id) {
  return GetTokenDataFromTokenID(id).GetEncodedString(0);
}

std::string KoreanTokenData::GetTokenStringFromTokenID(uint64_t id) {
  const KoreanTokenData data = GetTokenDataFromTokenID(id);
  // Not every archaic jamo has a compatibility letter: U+111A shows as U+3140, while U+1113 shows
  // as an empty string.
  if (data.single_ != kEmptyJamoIndex) {
    return KoreanUtils::GetCompatJamoString(data.single_, KoreanUtils::OTHER_LEAD);
  }
  const bool has_lead = data.lead_ != kEmptyJamoIndex;
  const bool has_vowel = data.vowel_ != kEmptyJamoIndex;
  const bool has_tail = data.tail_ != kEmptyJamoIndex;
  if (has_lead && has_vowel) {
    return KoreanUtils::GetHangulString(data.lead_, data.vowel_, data.tail_);
  }
  // A tail with just one of lead and vowel has no precomposed form, so it is shown as conjoining
  // jamo with a filler: lead 6 and tail 9 give U+1105 U+1160 U+11B0.
  if (has_tail && has_lead != has_vowel) {
    return GetEncodedString(data.lead_, data.vowel_, data.tail_);
  }
  // At most one of the three slots is filled by now, so the sum is a single letter or nothing.
  return KoreanUtils::GetCompatJamoString(data.lead_, KoreanUtils::LEAD) +
         KoreanUtils::GetCompatJamoString(data.vowel_, KoreanUtils::VOWEL) +
         KoreanUtils::GetCompatJamoString(data.tail_, KoreanUtils::TAIL);
}

bool KoreanTokenData::IsLeadJamo(uint64_t id) {
  const KoreanTokenData data = GetTokenDataFromTokenID(id);
  return data.lead_ != kEmptyJamoIndex && data.vowel_ == kEmptyJamoIndex &&
         data.tail_ == kEmptyJamoIndex && data.single_ == kEmptyJamoIndex;
}

// Decided by the lead and vowel fields, not by bit 23, and a tail makes no difference.
bool KoreanTokenData::IsHangul(uint64_t id) {
  const KoreanTokenData data = GetTokenDataFromTokenID(id);
  return data.lead_ != kEmptyJamoIndex && data.vowel_ != kEmptyJamoIndex &&
         data.single_ == kEmptyJamoIndex;
}

bool KoreanTokenData::GetHangulString(int k, std::string* out) const {
  // Token 1 has a lead at most, so it never forms a syllable. These early exits leave *out
  // untouched.
  if (k != 0 || lead_ == kEmptyJamoIndex || vowel_ == kEmptyJamoIndex ||
      single_ != kEmptyJamoIndex) {
    return false;
  }
  *out = KoreanUtils::GetHangulString(lead_, vowel_, tail_);
  // Indexes that form no syllable, such as lead 25, give an empty string, which is reported as
  // failure after *out has been overwritten.
  return !out->empty();
}

// Shared by the three path getters, so they agree on which inputs count. With four inputs and a
// single made from a tail, start is 2. Null means the token has no path, which includes token 1
// while a single is set.
const KoreanTokenData::InputRecords* KoreanTokenData::InputsOf(int k, size_t* start) const {
  if (k != 0 && k != 1) return nullptr;
  const InputRecords& inputs = k == 0 ? first_inputs_ : second_inputs_;
  // A single made from a tail spans only the two inputs that made the tail.
  const bool from_tail = k == 0 && single_ != kEmptyJamoIndex && single_from_tail_ != 0;
  *start = from_tail && inputs.size() >= 2 ? inputs.size() - 2 : 0;
  return inputs.empty() ? nullptr : &inputs;
}

bool KoreanTokenData::GetReversedLatticeEdgePath(int k,
                                                 std::vector<lib::lattice::EdgeStub>* path) const {
  size_t start = 0;
  const InputRecords* inputs = InputsOf(k, &start);
  if (inputs == nullptr) return false;
  path->clear();
  const InputRecord* records = inputs->data();
  // The comparison is made before the decrement, so the unsigned index runs from the last record
  // down to start and stops without wrapping.
  for (size_t i = inputs->size(); i-- > start;) {
    path->push_back(
        lib::lattice::EdgeStub{records[i].to, static_cast<uint32_t>(records[i].input_edge_index)});
  }
  return true;
}

bool KoreanTokenData::GetPathRange(int k, lib::lattice::Range* range) const {
  size_t start = 0;
  const InputRecords* inputs = InputsOf(k, &start);
  if (inputs == nullptr) return false;
  *range = lib::lattice::Range{(*inputs)[start].from, inputs->back().to};
  return true;
}

bool KoreanTokenData::GetPathWeight(int k, float* weight) const {
  size_t start = 0;
  const InputRecords* inputs = InputsOf(k, &start);
  if (inputs == nullptr) return false;
  // Adds to what the caller passes in, so *weight must be initialised: 0.5 with scores -2 and -3
  // ends at -4.5.
  for (size_t i = start; i < inputs->size(); ++i) *weight += (*inputs)[i].score;
  return true;
}

// Works by three cases. A single with an index gets no vowel and only has its flag bits rebuilt. A
// single without one becomes the bare vowel, 19 << 6. Otherwise the vowel field is replaced and
// the lead and tail are kept: a lone lead 1 becomes 2048 + 1216 = 3264 with bit 23.
bool KoreanTokenData::AddSpecialVowel(TokenValue* value) {
  const uint64_t id = value->token_code;
  const uint64_t high = id & ~kKoreanLowBits;  // the category and anything above it
  uint64_t special = 0;
  if ((id & kKoreanSingleBit) != 0 && (id & kKoreanSingleIndexBits) != 0) {
    special = high | (id & (kKoreanSingleBit | kKoreanSingleIndexBits)) | kKoreanIncompleteBit;
  } else if ((id & kKoreanSingleBit) != 0) {
    special = high | uint64_t{kSpecialVowelIndex} << kVowelIndexOffset | kKoreanIncompleteBit;
  } else {
    special = high | (id & kKoreanLeadAndTailBits) |
              uint64_t{kSpecialVowelIndex} << kVowelIndexOffset |
              ((id & 0xFFFF) >= kKoreanLeadThreshold ? kKoreanCompleteBit : kKoreanIncompleteBit);
  }
  value->token_code = special;
  // The text is derived from the new id, so the two stay in step. HasSpecialVowel later relies on
  // this text.
  value->text = GetEncodedStringFromTokenID(special);
  return true;
}

bool KoreanTokenData::HasSpecialVowel(const TokenEdge& edge) {
  // Compares the text, not the id, so the vowel must come last. When a tail follows it, as in
  // U+1100 U+1173 U+11AB, the answer is false.
  return edge.value.text == edge.original_value.text + "\u1173";
}

bool KoreanTokenData::DeleteSpecialVowel(TokenEdge* edge) {
  if (!HasSpecialVowel(*edge)) return false;
  const uint64_t id = edge->value.token_code;
  // Stays 0, without even the category, for a single that has no index.
  uint64_t plain = 0;
  if ((id & kKoreanSingleBit) != 0) {
    // A single keeps its index; without one nothing is left.
    if ((id & kKoreanSingleIndexBits) != 0) {
      plain = (id & ~kKoreanLowBits) | (id & (kKoreanSingleBit | kKoreanSingleIndexBits)) |
              kKoreanIncompleteBit;
    }
  } else {
    // The mask drops the vowel, and without a vowel no id is complete, so bit 21 is set whatever
    // the lead is. This brings a lone lead back to the id it had before AddSpecialVowel.
    plain = (id & ~kKoreanLowBits) | (id & kKoreanLeadAndTailBits) | kKoreanIncompleteBit;
  }
  edge->value.token_code = plain;
  edge->value.text = GetEncodedStringFromTokenID(plain);
  return true;
}

}  // namespace z18a_vuvir::engine::hmm
