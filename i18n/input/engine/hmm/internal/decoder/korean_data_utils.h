// Static tables and functions for Korean script: which kind of jamo a character is,
// jamo indices and their spellings, splitting and composing precomposed syllables, and
// jamo token strings. Pure computation on UTF-8 text.
//
// Jamo indices are 1-based, 0 meaning none: lead 1-19, vowel 1-21, tail 1-27 (in Unicode
// order of the conjoining jamo). Indices outside a table, text that is not one
// well-formed character and characters of no Korean kind are refused (false or ""),
// never mapped to a neighbour.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_KOREAN_DATA_UTILS_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_KOREAN_DATA_UTILS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace z18a_vuvir::engine::hmm {

class KoreanDataUtils {
 public:
  enum JamoType {
    COMPAT_CONSONANT = 0,
    COMPAT_CONSONANT_AS_LEAD = 1,
    COMPAT_CONSONANT_AS_TAIL = 2,
    COMPAT_VOWEL = 3,
    LEAD = 4,
    TAIL = 5,
    VOWEL = 6,
    OTHER_LEAD = 7,  // any other conjoining jamo; index = code point - U+10FF
    OTHER_TAIL = 8,  // with the tail-as-other flag; index = code point - U+11A7
    NOT_JAMO = 9,
  };

  static constexpr int kHangulMinUnicodeValue = 0xAC00;
  static constexpr int kHangulMaxUnicodeValue = 0xD7A3;
  static constexpr int kFirstLeadJamo = 0x1100;
  static constexpr int kLastLeadJamo = 0x1112;
  static constexpr int kFirstVowelJamo = 0x1161;
  static constexpr int kLastVowelJamo = 0x1175;
  static constexpr int kFirstTailJamo = 0x11A8;
  static constexpr int kLastTailJamo = 0x11C2;
  static constexpr int kFirstHangulJamo = 0x1100;
  static constexpr int kLastHangulJamo = 0x11FF;
  static constexpr int kFirstCompatConsonant = 0x3131;
  static constexpr int kLastCompatConsonant = 0x314E;
  static constexpr int kFirstCompatVowel = 0x314F;
  static constexpr int kLastCompatVowel = 0x3163;
  static constexpr int kJamoMinUnicodeValue = 0x3131;
  static constexpr int kJamoMaxUnicodeValue = 0x3163;
  static constexpr std::string_view kLeadJamoFiller = "\u115F";
  static constexpr std::string_view kVowelJamoFiller = "\u1160";
  static constexpr uint16_t kInvalidIndex = 0;
  static constexpr uint16_t kMaxTailIndex = 27;
  static constexpr int kConsonantNum = 30;
  static constexpr int kCompatLeadJamosSize = 20;
  static constexpr int kCompatVowelJamosSize = 22;
  static constexpr int kCompatTailJamosSize = 28;
  static constexpr int kSingleJamoSize = 36;

  // By index; the plain tables spell double and compound jamo as their parts.
  static constexpr std::string_view kCombinedLeadJamos[kCompatLeadJamosSize] = {
      "", "\u1100", "\u1101", "\u1102", "\u1103", "\u1104", "\u1105", "\u1106", "\u1107",
      "\u1108", "\u1109", "\u110A", "\u110B", "\u110C", "\u110D", "\u110E", "\u110F", "\u1110",
      "\u1111", "\u1112"};
  static constexpr std::string_view kCombinedVowelJamos[kCompatVowelJamosSize] = {
      "", "\u1161", "\u1162", "\u1163", "\u1164", "\u1165", "\u1166", "\u1167", "\u1168",
      "\u1169", "\u116A", "\u116B", "\u116C", "\u116D", "\u116E", "\u116F", "\u1170", "\u1171",
      "\u1172", "\u1173", "\u1174", "\u1175"};
  static constexpr std::string_view kCombinedTailJamos[kCompatTailJamosSize] = {
      "", "\u11A8", "\u11A9", "\u11AA", "\u11AB", "\u11AC", "\u11AD", "\u11AE", "\u11AF",
      "\u11B0", "\u11B1", "\u11B2", "\u11B3", "\u11B4", "\u11B5", "\u11B6", "\u11B7", "\u11B8",
      "\u11B9", "\u11BA", "\u11BB", "\u11BC", "\u11BD", "\u11BE", "\u11BF", "\u11C0", "\u11C1",
      "\u11C2"};
  static constexpr std::string_view kLeadJamos[kCompatLeadJamosSize] = {
      "", "\u1100", "\u1100\u1100", "\u1102", "\u1103", "\u1103\u1103", "\u1105", "\u1106",
      "\u1107", "\u1107\u1107", "\u1109", "\u1109\u1109", "\u110B", "\u110C", "\u110C\u110C",
      "\u110E", "\u110F", "\u1110", "\u1111", "\u1112"};
  static constexpr std::string_view kVowelJamos[kCompatVowelJamosSize] = {
      "", "\u1161", "\u1162", "\u1163", "\u1164", "\u1165", "\u1166", "\u1167", "\u1168",
      "\u1169", "\u1169\u1161", "\u1169\u1162", "\u1169\u1175", "\u116D", "\u116E",
      "\u116E\u1165", "\u116E\u1166", "\u116E\u1175", "\u1172", "\u1173", "\u1173\u1175",
      "\u1175"};
  static constexpr std::string_view kTailJamos[kCompatTailJamosSize] = {
      "", "\u11A8", "\u11A8\u11A8", "\u11A8\u11BA", "\u11AB", "\u11AB\u11BD", "\u11AB\u11C2",
      "\u11AE", "\u11AF", "\u11AF\u11A8", "\u11AF\u11B7", "\u11AF\u11B8", "\u11AF\u11BA",
      "\u11AF\u11C0", "\u11AF\u11C1", "\u11AF\u11C2", "\u11B7", "\u11B8", "\u11B8\u11BA",
      "\u11BA", "\u11BA\u11BA", "\u11BC", "\u11BD", "\u11BE", "\u11BF", "\u11C0", "\u11C1",
      "\u11C2"};
  static constexpr std::string_view kCompatLeadJamos[kCompatLeadJamosSize] = {
      "", "\u3131", "\u3132", "\u3134", "\u3137", "\u3138", "\u3139", "\u3141", "\u3142",
      "\u3143", "\u3145", "\u3146", "\u3147", "\u3148", "\u3149", "\u314A", "\u314B", "\u314C",
      "\u314D", "\u314E"};
  static constexpr std::string_view kCompatCombinedVowelJamos[kCompatVowelJamosSize] = {
      "", "\u314F", "\u3150", "\u3151", "\u3152", "\u3153", "\u3154", "\u3155", "\u3156",
      "\u3157", "\u3158", "\u3159", "\u315A", "\u315B", "\u315C", "\u315D", "\u315E", "\u315F",
      "\u3160", "\u3161", "\u3162", "\u3163"};
  static constexpr std::string_view kCompatVowelJamos[kCompatVowelJamosSize] = {
      "", "\u314F", "\u3150", "\u3151", "\u3152", "\u3153", "\u3154", "\u3155", "\u3156",
      "\u3157", "\u3157\u314F", "\u3157\u3150", "\u3157\u3163", "\u315B", "\u315C",
      "\u315C\u3153", "\u315C\u3154", "\u315C\u3163", "\u3160", "\u3161", "\u3161\u3163",
      "\u3163"};
  static constexpr std::string_view kCompatCombinedTailJamos[kCompatTailJamosSize] = {
      "", "\u3131", "\u3132", "\u3133", "\u3134", "\u3135", "\u3136", "\u3137", "\u3139",
      "\u313A", "\u313B", "\u313C", "\u313D", "\u313E", "\u313F", "\u3140", "\u3141", "\u3142",
      "\u3144", "\u3145", "\u3146", "\u3147", "\u3148", "\u314A", "\u314B", "\u314C", "\u314D",
      "\u314E"};
  static constexpr std::string_view kCompatTailJamos[kCompatTailJamosSize] = {
      "", "\u3131", "\u3132", "\u3131\u3145", "\u3134", "\u3134\u3148", "\u3134\u314E", "\u3137",
      "\u3139", "\u3139\u3131", "\u3139\u3141", "\u3139\u3142", "\u3139\u3145", "\u3139\u314C",
      "\u3139\u314D", "\u3139\u314E", "\u3141", "\u3142", "\u3142\u3145", "\u3145", "\u3146",
      "\u3147", "\u3148", "\u314A", "\u314B", "\u314C", "\u314D", "\u314E"};
  // By compatibility consonant - U+3131: its lead and tail index, 0 where it is none.
  static constexpr int kLetterToLeadConsonant[kConsonantNum] = {
      1, 2, 0, 3, 0, 0, 4, 5, 6, 0, 0, 0, 0, 0, 0,
      0, 7, 8, 9, 0, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
  static constexpr int kLetterToTailConsonant[kConsonantNum] = {
      1, 2, 3, 4, 5, 6, 7, 0, 8, 9, 10, 11, 12, 13, 14,
      15, 16, 17, 0, 18, 19, 20, 21, 22, 0, 23, 24, 25, 26, 27};
  // Pairs: an archaic conjoining jamo, then its compatibility form.
  static constexpr std::string_view kSingleJamo[kSingleJamoSize] = {
      "\u111A", "\u3140", "\u113C", "\u113C", "\u113E", "\u113E", "\u1140", "\u317F", "\u114C",
      "\u3181", "\u114E", "\u114E", "\u1150", "\u1150", "\u1154", "\u1154", "\u1155", "\u1155",
      "\u1159", "\u3186", "\u115D", "\u3136", "\u1183", "\u1183", "\u1194", "\u318C", "\u119E",
      "\u318D", "\u11EB", "\u317F", "\u11F0", "\u3181", "\u11F9", "\u3186", "\u11CE", "\u316A"};

  // True only for exactly one well-formed code point.
  static bool GetUnicodeValue(std::string_view text, int* code_point);
  static bool IsHangul(std::string_view text);
  static JamoType GetHangulJamoType(std::string_view text, bool tail_as_other);
  // The same for a code point, so that a caller decodes its text once; any negative code
  // point stands for text that is not one character.
  static JamoType GetHangulJamoType(int code_point, bool tail_as_other);
  static bool GetJamoIndex(std::string_view text, JamoType type, uint16_t* index);
  static bool GetJamoIndex(int code_point, JamoType type, uint16_t* index);
  // The code point an OTHER_LEAD or OTHER_TAIL index spells; -1 when it spells none.
  static int GetOtherJamoCodePoint(uint16_t index, JamoType type);
  static std::string GetJamoString(uint16_t index, JamoType type, bool combined);
  // The same, appended to *out.
  static void AppendJamoString(uint16_t index, JamoType type, bool combined, std::string* out);
  static std::string GetCompatJamoString(uint16_t index, JamoType type);
  static bool GetJamoIndexOfHangul(std::string_view text, uint16_t* lead, uint16_t* vowel,
                                   uint16_t* tail);
  static bool GetJamoIndexOfHangul(int code_point, uint16_t* lead, uint16_t* vowel,
                                   uint16_t* tail);
  // "" unless lead 1-19, vowel 1-21 and tail 0-27.
  static std::string GetHangulString(uint16_t lead, uint16_t vowel, uint16_t tail);
  // Appends the syllable's lead, vowel and tail spellings.
  static bool GetHangulToken(int code_point, bool compat, std::string* out);
  static bool GetHangulWordToken(std::string_view text, std::vector<std::string>* tokens,
                                 bool compat);
  static bool GetHangulWordToken(std::string_view text, std::string_view separator,
                                 std::string* out, bool compat);
  // Every spelling of the text, one alternative per character combined with the others.
  static bool GetTokens(bool compat, std::string_view text, std::vector<std::string>* tokens);
  static void PushToken(std::vector<std::string>* tokens,
                        const std::vector<std::string>& alternatives);
  // The letter as a lead and as a tail, each where it can be one.
  static bool GetConsonantJamoFromCompatConsonantJamo(std::string_view text,
                                                      std::vector<std::string>* out);
  static bool StartWithHangul(std::string_view text);
  static bool ContainHangul(std::string_view text);
  static bool ConvertCompatVowelJamoToVowelJamo(std::string* text);

 private:
  static bool InRange(int c, int first, int last) { return c >= first && c <= last; }
  // GetUnicodeValue of text its three-byte path does not read.
  static bool GetUnicodeValueOfOtherText(std::string_view text, int* code_point);
};

// The three below run several times for every input the composing dictionary places:
// defined here, so that each call with a constant kind folds to its own range test.

inline bool KoreanDataUtils::GetUnicodeValue(std::string_view text, int* code_point) {
  // Every jamo and syllable is three bytes: one well-formed three-byte character is read
  // straight, anything else (other lengths, overlong forms, surrogates) goes the general way.
  if (text.size() == 3) {
    const auto b0 = static_cast<uint8_t>(text[0]);
    const auto b1 = static_cast<uint8_t>(text[1]);
    const auto b2 = static_cast<uint8_t>(text[2]);
    if ((b0 & 0xF0) == 0xE0 && (b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
      const int c = (b0 & 0x0F) << 12 | (b1 & 0x3F) << 6 | (b2 & 0x3F);
      if (c >= 0x800 && (c < 0xD800 || c > 0xDFFF)) {
        *code_point = c;
        return true;
      }
    }
  }
  return GetUnicodeValueOfOtherText(text, code_point);
}

inline KoreanDataUtils::JamoType KoreanDataUtils::GetHangulJamoType(int c, bool tail_as_other) {
  if (!InRange(c, kFirstHangulJamo, kLastHangulJamo)) {
    if (InRange(c, kFirstCompatConsonant, kLastCompatConsonant)) return COMPAT_CONSONANT;
    if (InRange(c, kFirstCompatVowel, kLastCompatVowel)) return COMPAT_VOWEL;
    return NOT_JAMO;
  }
  if (c <= kLastLeadJamo || c == 0x115F) return LEAD;
  if (InRange(c, kFirstVowelJamo, kLastVowelJamo) || c == 0x1160) return VOWEL;
  if (tail_as_other) return OTHER_TAIL;
  return InRange(c, kFirstTailJamo, kLastTailJamo) ? TAIL : OTHER_LEAD;
}

inline bool KoreanDataUtils::GetJamoIndex(int c, JamoType type, uint16_t* index) {
  int value = 0;
  switch (type) {
    case COMPAT_CONSONANT_AS_LEAD:
    case COMPAT_CONSONANT_AS_TAIL:
      if (!InRange(c, kFirstCompatConsonant, kLastCompatConsonant)) return false;
      value = (type == COMPAT_CONSONANT_AS_LEAD ? kLetterToLeadConsonant
                                                : kLetterToTailConsonant)[c - kFirstCompatConsonant];
      break;
    case LEAD:
      if (!InRange(c, kFirstLeadJamo, kLastLeadJamo)) return false;
      value = c - 0x10FF;
      break;
    case TAIL:
      if (!InRange(c, kFirstTailJamo, kLastTailJamo)) return false;
      value = c - 0x11A7;
      break;
    case VOWEL:
      if (!InRange(c, kFirstVowelJamo, kLastVowelJamo)) return false;
      value = c - 0x1160;
      break;
    case OTHER_LEAD:
      if (GetHangulJamoType(c, false) != OTHER_LEAD) return false;
      value = c - 0x10FF;
      break;
    case OTHER_TAIL:
      // Below U+11A8 the index would be negative: no such tail.
      if (GetHangulJamoType(c, true) != OTHER_TAIL || c < kFirstTailJamo) return false;
      value = c - 0x11A7;
      break;
    default:
      return false;
  }
  if (value == kInvalidIndex) return false;
  *index = static_cast<uint16_t>(value);
  return true;
}

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_DECODER_KOREAN_DATA_UTILS_H_
