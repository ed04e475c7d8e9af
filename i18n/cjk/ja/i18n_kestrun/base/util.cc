/*
 * Implements UTF-8 helpers: decoding and encoding of characters, kana and width conversion, script
 * classification, string clean-up and splitting, random numbers and number parsing.
 * SplitFirstChar32 is the strict decoder; ConstChar32Iterator, SplitLastChar32, UTF8ToUCS4 and the
 * case shifts go through it and stop at bytes it refuses. OneCharLen looks at the lead byte alone
 * and serves the walks that carry on over malformed bytes. The kana and width conversions share
 * one longest-match walk over generated double-array tables, and the random functions share the
 * process-wide rand state.
 */
#include "i18n/cjk/ja/i18n_kestrun/base/util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "absl/strings/numbers.h"
#include "base/logging.h"
#include "i18n/cjk/ja/i18n_kestrun/base/japanese_util_rule.h"

namespace i18n_kestrun {
namespace {

using japanese_util_rule::DoubleArray;

// Length of the longest key of the trie that is a prefix of `text`, or 0 with no match;
// `*entry` receives the key's table offset.
size_t LongestMatch(const DoubleArray* units, size_t units_size, std::string_view text,
                    int32_t* entry) {
  size_t matched = 0;
  size_t node = 0;
  // i counts the bytes consumed so far. The test for the end of a key comes before the step to a
  // child, so a key that ends exactly where text ends is still found.
  for (size_t i = 0;; ++i) {
    const int32_t base = units[node].base;
    if (base >= 0 && static_cast<size_t>(base) < units_size) {
      const DoubleArray& terminal = units[base];
      if (terminal.check == static_cast<uint32_t>(base) && terminal.base < 0) {
        // A longer key found later overwrites this one, and a dead end after it leaves it
        // standing, which makes the result the longest match.
        matched = i;
        *entry = ~terminal.base;
      }
    }
    if (i == text.size() || base < 0) break;
    // With base 10, byte 0x41 leads to unit 10 + 65 + 1 = 76. The + 1 keeps the child on byte 0
    // apart from the end-of-key unit at the base itself.
    const size_t next = static_cast<size_t>(base) + static_cast<uint8_t>(text[i]) + 1;
    if (next >= units_size || units[next].check != static_cast<uint32_t>(base)) break;
    node = next;
  }
  return matched;
}

// Walks the input from left to right, replacing the longest key at each position and copying
// characters that start no key. The output is cleared first, so input must not be a view of it.
void ConvertUsingDoubleArray(const DoubleArray* units, size_t units_size, const char* table,
                             std::string_view input, std::string* output) {
  output->clear();
  size_t pos = 0;
  while (pos < input.size()) {
    const std::string_view rest = input.substr(pos);
    int32_t entry = 0;
    const size_t matched = LongestMatch(units, units_size, rest, &entry);
    if (matched == 0) {
      // A whole character is copied so that the walk does not resume in its middle; the min keeps
      // a character cut off at the end from reading past the input.
      const size_t len = std::min(Util::OneCharLen(rest.data()), rest.size());
      output->append(rest.data(), len);
      pos += len;
      continue;
    }
    const char* result = table + entry;
    const size_t result_len = std::strlen(result);
    output->append(result, result_len);
    // The rewind byte follows the terminating zero. It says how many matched bytes to give back,
    // so that they can begin the next match: 6 matched with a rewind of 3 moves on by 3.
    const size_t rewind = static_cast<uint8_t>(result[result_len + 1]);
    // A rewind that would stall the walk is taken as none.
    pos += matched > rewind ? matched - rewind : matched;
  }
}

// Pastes one rule name into its units, size and string table, so the three arguments always belong
// together.
#define I18N_KESTRUN_CONVERT(name, input, output)                                     \
  ConvertUsingDoubleArray(japanese_util_rule::name##_da, japanese_util_rule::name##_da_size, \
                          japanese_util_rule::name##_table, input, output)

bool InRange(char32_t c, char32_t lo, char32_t hi) { return lo <= c && c <= hi; }

// Unlike isspace, this does not depend on the locale and takes a negative char.
bool IsAsciiBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Shifts the code points in [lo1, hi1] and [lo2, hi2] by `delta`, in place; stops at the
// first undecodable byte or at a result of another byte length.
void ShiftCodePoints(std::string* str, char32_t lo1, char32_t hi1, char32_t lo2, char32_t hi2,
                     int delta) {
  size_t pos = 0;
  while (pos < str->size()) {
    char32_t c = 0;
    std::string_view rest;
    std::string_view text(str->data() + pos, str->size() - pos);
    if (!Util::SplitFirstChar32(text, &c, &rest)) return;
    const size_t mblen = text.size() - rest.size();
    if (InRange(c, lo1, hi1) || InRange(c, lo2, hi2)) {
      char buf[7];
      // A negative delta becomes unsigned and wraps, which still gives the lower code point: 0x61
      // with -32 is 0x41.
      const size_t len = Util::UCS4ToUTF8(static_cast<char32_t>(c + delta), buf);
      // Equal lengths keep mblen the right step to the next character. Changes made before this
      // point stay in the string.
      if (len != mblen) {
        LX_LOG(ERROR) << "The generated size differs from the source.";
        return;
      }
      str->replace(pos, mblen, buf, len);
    }
    pos += mblen;
  }
}

}  // namespace

// The lead byte gives the length and the top bits of the value, and each continuation byte adds
// six more. Both outputs are reset first, so on failure they hold 0 and an empty view. Forms of
// five and six bytes are accepted.
bool Util::SplitFirstChar32(std::string_view text, char32_t* first_char32,
                            std::string_view* rest) {
  *first_char32 = 0;
  *rest = std::string_view();
  if (text.empty()) return false;
  const uint8_t lead = static_cast<uint8_t>(text[0]);
  size_t len;
  char32_t value;
  // The smallest value that needs this length: the bytes C0 80 decode to 0, below 0x80, and so
  // fail.
  char32_t min_value;
  if (lead < 0x80) {
    *first_char32 = lead;
    *rest = text.substr(1);
    return true;
  } else if (lead < 0xC0) {
    // 0x80 to 0xBF are continuation bytes, which cannot begin a character.
    return false;
  } else if (lead < 0xE0) {
    len = 2, value = lead & 0x1F, min_value = 0x80;
  } else if (lead < 0xF0) {
    len = 3, value = lead & 0x0F, min_value = 0x800;
  } else if (lead < 0xF8) {
    len = 4, value = lead & 0x07, min_value = 0x10000;
  } else if (lead < 0xFC) {
    len = 5, value = lead & 0x03, min_value = 0x200000;
  } else if (lead < 0xFE) {
    len = 6, value = lead & 0x01, min_value = 0x4000000;
  } else {
    return false;
  }
  if (text.size() < len) return false;
  for (size_t i = 1; i < len; ++i) {
    const uint8_t b = static_cast<uint8_t>(text[i]);
    if ((b & 0xC0) != 0x80) return false;
    // For E3 81 82 the value goes from 3 to 0xC1 and then to 0x3042.
    value = (value << 6) | (b & 0x3F);
  }
  // Overlong forms are refused.
  if (value < min_value) return false;
  *first_char32 = value;
  *rest = text.substr(len);
  return true;
}

bool Util::SplitLastChar32(std::string_view text, std::string_view* rest,
                           char32_t* last_char32) {
  *last_char32 = 0;
  *rest = std::string_view();
  if (text.empty()) return false;
  size_t start = text.size() - 1;
  // Backs up over continuation bytes to the lead byte, at most five steps, since the longest
  // accepted form has six bytes.
  while (start > 0 && (static_cast<uint8_t>(text[start]) & 0xC0) == 0x80 &&
         text.size() - start < 6) {
    --start;
  }
  char32_t c = 0;
  std::string_view after;
  // The decoded character must reach the end of the text. For the bytes 41 80 the decoder takes 41
  // and leaves 80 over, so the split fails.
  if (!SplitFirstChar32(text.substr(start), &c, &after) || !after.empty()) return false;
  *last_char32 = c;
  *rest = text.substr(0, start);
  return true;
}

char32_t Util::UTF8ToUCS4(const char* begin, const char* end, size_t* mblen) {
  char32_t c = 0;
  std::string_view rest;
  const std::string_view text(begin, static_cast<size_t>(end - begin));
  // A length of 0 marks failure. The returned 0 alone would not, because a zero byte in the text
  // also decodes to 0, with length 1.
  if (!SplitFirstChar32(text, &c, &rest)) {
    *mblen = 0;
    return 0;
  }
  *mblen = text.size() - rest.size();
  return c;
}

// The buffer needs seven bytes, for the longest form and its terminator. Each branch writes the
// lead byte and the loop below fills in the rest. Code point 0 gives an empty string, so appending
// it adds nothing.
size_t Util::UCS4ToUTF8(char32_t c, char* output) {
  size_t len;
  if (c == 0) {
    output[0] = '\0';
    return 0;
  } else if (c < 0x80) {
    output[0] = static_cast<char>(c);
    len = 1;
  } else if (c < 0x800) {
    output[0] = static_cast<char>(0xC0 | (c >> 6));
    len = 2;
  } else if (c < 0x10000) {
    output[0] = static_cast<char>(0xE0 | (c >> 12));
    len = 3;
  } else if (c < 0x200000) {
    output[0] = static_cast<char>(0xF0 | (c >> 18));
    len = 4;
  } else if (c < 0x4000000) {
    output[0] = static_cast<char>(0xF8 | (c >> 24));
    len = 5;
  } else {
    output[0] = static_cast<char>(0xFC | ((c >> 30) & 0x03));
    len = 6;
  }
  for (size_t i = 1; i < len; ++i) {
    // For 0x3042, after the lead byte E3, the shifts are 6 and 0 and give 81 and 82.
    output[i] = static_cast<char>(0x80 | ((c >> (6 * (len - 1 - i))) & 0x3F));
  }
  output[len] = '\0';
  return len;
}

void Util::UCS4ToUTF8(char32_t c, std::string* output) {
  output->clear();
  UCS4ToUTF8Append(c, output);
}

void Util::UCS4ToUTF8Append(char32_t c, std::string* output) {
  char buf[7];
  const size_t len = UCS4ToUTF8(c, buf);
  output->append(buf, len);
}

size_t Util::OneCharLen(const char* src) {
  // Indexed by the high four bits of the lead byte: 0xE3 gives row 14, length 3. Continuation
  // bytes count as 1, so a walk always advances. The result can exceed what is left of the text,
  // hence the min in callers that copy.
  static constexpr uint8_t kUtf8LenTable[16] = {1, 1, 1, 1, 1, 1, 1, 1,
                                                1, 1, 1, 1, 2, 2, 3, 4};
  return kUtf8LenTable[static_cast<uint8_t>(*src) >> 4];
}

size_t Util::CharsLen(const char* src, size_t length) {
  const char* begin = src;
  const char* end = src + length;
  size_t count = 0;
  while (begin < end) {
    // Counted before the step, so a character cut short by length still counts as one.
    ++count;
    begin += OneCharLen(begin);
  }
  return count;
}

// Appends to output without clearing it, unlike SplitCSV.
void Util::SplitStringToUtf8Chars(std::string_view text, std::vector<std::string>* output) {
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t len = std::min(OneCharLen(text.data() + pos), text.size() - pos);
    output->emplace_back(text.substr(pos, len));
    pos += len;
  }
}

Util::ScriptType Util::GetScriptType(char32_t w) {
  // The ranges are tried in order and the first hit decides. Digits and letters count in both
  // their ASCII and full-width forms.
  if (InRange(w, 0x30, 0x39) || InRange(w, 0xFF10, 0xFF19)) return NUMBER;
  if (InRange(w, 0x41, 0x5A) || InRange(w, 0x61, 0x7A) || InRange(w, 0xFF21, 0xFF3A) ||
      InRange(w, 0xFF41, 0xFF5A)) {
    return ALPHABET;
  }
  // The iteration mark U+3005 lies outside the ideograph blocks but is classed with them.
  if (InRange(w, 0x3400, 0x4DBF) || InRange(w, 0x4E00, 0x9FFF) || InRange(w, 0xF900, 0xFAFF) ||
      InRange(w, 0x20000, 0x2A6DF) || InRange(w, 0x2A700, 0x2B81F) ||
      InRange(w, 0x2F800, 0x2FA1F) || w == 0x3005) {
    return KANJI;
  }
  // On their own, the voiced sound marks U+3099 to U+309C fall in this range, and U+30FB and
  // U+30FC in the next; the string overload treats them as neutral.
  if (InRange(w, 0x3041, 0x309F) || w == 0x1B001) return HIRAGANA;
  if (InRange(w, 0x30A1, 0x30FF) || InRange(w, 0x31F0, 0x31FF) || InRange(w, 0xFF65, 0xFF9F) ||
      w == 0x1B000) {
    return KATAKANA;
  }
  if (InRange(w, 0x2300, 0x23F3) || w == 0x26CE || InRange(w, 0x2700, 0x27BF) ||
      InRange(w, 0x1F000, 0x1F0FF) || InRange(w, 0x1F100, 0x1F64F) ||
      InRange(w, 0x1F680, 0x1F6FF) || InRange(w, 0x1F700, 0x1F77F) ||
      InRange(w, 0xFE000, 0xFEEA0)) {
    return EMOJI;
  }
  return UNKNOWN_SCRIPT;
}

Util::ScriptType Util::GetScriptType(std::string_view text) {
  // SCRIPT_TYPE_SIZE stands for "no type seen yet".
  ScriptType result = SCRIPT_TYPE_SIZE;
  for (ConstChar32Iterator iter(text); !iter.Done(); iter.Next()) {
    const char32_t w = iter.Get();
    ScriptType type = GetScriptType(w);
    // These marks take on the type of the kana before them, so hiragana followed by U+30FC stays
    // HIRAGANA. At the start they leave the type open for the next character, and text made of
    // them alone ends as UNKNOWN_SCRIPT. After kanji they keep their own type and so break the
    // run.
    if ((InRange(w, 0x3099, 0x309C) || w == 0x30FB || w == 0x30FC) &&
        (result == KATAKANA || result == HIRAGANA || result == SCRIPT_TYPE_SIZE)) {
      type = result;
    }
    if (result == SCRIPT_TYPE_SIZE) {
      result = type;
    } else if (result == NUMBER) {
      // A full stop is passed over once a digit has come first: "1.5" is NUMBER, while ".5" begins
      // as UNKNOWN_SCRIPT and stays so.
      if (w == '.' || w == 0xFF0E) continue;
      if (type != NUMBER) return UNKNOWN_SCRIPT;
    } else if (type != result) {
      return UNKNOWN_SCRIPT;
    }
  }
  return result == SCRIPT_TYPE_SIZE ? UNKNOWN_SCRIPT : result;
}

bool Util::IsScriptType(std::string_view text, ScriptType type) {
  // Empty text returns true here, where GetScriptType gives UNKNOWN_SCRIPT.
  for (ConstChar32Iterator iter(text); !iter.Done(); iter.Next()) {
    const char32_t w = iter.Get();
    // The long vowel mark is classed as katakana but is also accepted within hiragana.
    if (type == HIRAGANA && w == 0x30FC) continue;
    if (GetScriptType(w) != type) return false;
  }
  return true;
}

bool Util::ContainsScriptType(std::string_view text, ScriptType type) {
  for (ConstChar32Iterator iter(text); !iter.Done(); iter.Next()) {
    if (GetScriptType(iter.Get()) == type) return true;
  }
  return false;
}

void Util::HiraganaToKatakana(std::string_view input, std::string* output) {
  I18N_KESTRUN_CONVERT(hiragana_to_katakana, input, output);
}
void Util::KatakanaToHiragana(std::string_view input, std::string* output) {
  I18N_KESTRUN_CONVERT(katakana_to_hiragana, input, output);
}
void Util::NormalizeVoicedSoundMark(std::string_view input, std::string* output) {
  I18N_KESTRUN_CONVERT(normalize_voiced_sound, input, output);
}
void Util::FullWidthAsciiToHalfWidthAscii(std::string_view input, std::string* output) {
  I18N_KESTRUN_CONVERT(fullwidthascii_to_halfwidthascii, input, output);
}
void Util::HalfWidthAsciiToFullWidthAscii(std::string_view input, std::string* output) {
  I18N_KESTRUN_CONVERT(halfwidthascii_to_fullwidthascii, input, output);
}
void Util::FullWidthKatakanaToHalfWidthKatakana(std::string_view input, std::string* output) {
  I18N_KESTRUN_CONVERT(fullwidthkatakana_to_halfwidthkatakana, input, output);
}
void Util::HalfWidthKatakanaToFullWidthKatakana(std::string_view input, std::string* output) {
  I18N_KESTRUN_CONVERT(halfwidthkatakana_to_fullwidthkatakana, input, output);
}

void Util::FullWidthToHalfWidth(std::string_view input, std::string* output) {
  // The second pass clears its output before reading its input, so the first result needs a string
  // of its own.
  std::string ascii;
  FullWidthAsciiToHalfWidthAscii(input, &ascii);
  FullWidthKatakanaToHalfWidthKatakana(ascii, output);
}

void Util::HalfWidthToFullWidth(std::string_view input, std::string* output) {
  std::string ascii;
  HalfWidthAsciiToFullWidthAscii(input, &ascii);
  HalfWidthKatakanaToFullWidthKatakana(ascii, output);
}

// Capital and small letters lie 32 apart in both ranges: 0x41 and 0x61, 0xFF21 and 0xFF41.
void Util::LowerString(std::string* str) { ShiftCodePoints(str, 0x41, 0x5A, 0xFF21, 0xFF3A, 32); }

void Util::UpperString(std::string* str) {
  ShiftCodePoints(str, 0x61, 0x7A, 0xFF41, 0xFF5A, -32);
}

void Util::CapitalizeString(std::string* str) {
  if (str->empty()) return;
  // The cut is made by character, so a three-byte full-width letter is raised whole. "hELLO"
  // splits into "h" and "ELLO" and becomes "Hello".
  const size_t first_len = std::min(OneCharLen(str->data()), str->size());
  std::string first = str->substr(0, first_len);
  std::string rest = str->substr(first_len);
  UpperString(&first);
  LowerString(&rest);
  *str = first + rest;
}

bool Util::IsLowerAscii(std::string_view text) {
  // Empty text passes here and in IsUpperAscii, while IsDecimalInteger and IsArabicNumber refuse
  // it.
  for (char c : text) {
    if (c < 'a' || c > 'z') return false;
  }
  return true;
}

bool Util::IsUpperAscii(std::string_view text) {
  for (char c : text) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

void Util::StripWhiteSpaces(std::string_view input, std::string* output) {
  size_t begin = 0;
  size_t end = input.size();
  while (begin < end && IsAsciiBlank(input[begin])) ++begin;
  while (end > begin && IsAsciiBlank(input[end - 1])) --end;
  // For text of blanks alone, begin has reached end and the output is empty.
  output->assign(input.substr(begin, end - begin));
}

// Each turn of the loop reads one field and steps over the comma after it. Blanks and tabs before
// a field are dropped; those after an unquoted one are kept.
void Util::SplitCSV(std::string_view input, std::vector<std::string>* output) {
  output->clear();
  size_t p = 0;
  const size_t n = input.size();
  while (p < n) {
    while (p < n && (input[p] == ' ' || input[p] == '\t')) ++p;
    if (p < n && input[p] == '"') {
      ++p;
      std::string field;
      while (p < n) {
        if (input[p] == '"') {
          // A doubled quote stands for one quote character, so "a""b" yields a"b; a single one
          // closes the field.
          if (p + 1 < n && input[p + 1] == '"') {
            field.push_back('"');
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        field.push_back(input[p++]);
      }
      // Anything between the closing quote and the next comma is discarded. A field with no
      // closing quote runs to the end of the input.
      output->push_back(std::move(field));
      while (p < n && input[p] != ',') ++p;
      if (p < n) ++p;
    } else {
      const size_t start = p;
      while (p < n && input[p] != ',') ++p;
      output->emplace_back(input.substr(start, p - start));
      if (p < n) {
        ++p;
        // A comma at the very end would stop the loop before the empty field behind it is seen, so
        // it is added here: a, gives "a" and "".
        if (p == n) output->emplace_back();
      }
    }
  }
}

std::string Util::Escape(std::string_view input) {
  std::string output;
  Escape(input, &output);
  return output;
}

void Util::Escape(std::string_view input, std::string* output) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  output->clear();
  for (char c : input) {
    // Unsigned, so that a byte of 0x80 or more does not give a negative index into kHex. Byte 0xE3
    // is written as \xE3.
    const uint8_t b = static_cast<uint8_t>(c);
    output->append("\\x");
    output->push_back(kHex[b >> 4]);
    output->push_back(kHex[b & 0x0F]);
  }
}

bool Util::ChopReturns(std::string* line) {
  // The size from before the loop tells whether anything was removed: "ab\r\n\n" becomes "ab" and
  // returns true.
  const size_t original = line->size();
  while (!line->empty() && (line->back() == '\r' || line->back() == '\n')) line->pop_back();
  return line->size() != original;
}

int Util::Random(int size) {
  // Where RAND_MAX is 2147483647, as in glibc, the fraction stays below 1, so a positive size
  // gives 0 to size - 1.
  return static_cast<int>(static_cast<double>(size) * std::rand() / 2147483648.0);
}

// Random and GetRandomSequence draw on the same sequence, so a call to one shifts the later
// results of the other.
void Util::SetRandomSeed(uint32_t seed) { std::srand(seed); }

void Util::GetRandomSequence(char* buf, size_t buf_size) {
  for (size_t i = 0; i < buf_size; ++i) {
    // Goes through int because values from 128 to 255 do not fit a signed char, and converting
    // them straight from double would be undefined.
    buf[i] = static_cast<char>(static_cast<int>(256.0 * std::rand() / 2147483648.0));
  }
}

int NumberUtil::SimpleAtoi(std::string_view str) {
  int value = 0;
  // Trailing text and overflow make the parse fail, so "12a" gives 0, the same as "0".
  if (!absl::SimpleAtoi(absl::string_view(str.data(), str.size()), &value)) return 0;
  return value;
}

bool NumberUtil::IsDecimalInteger(std::string_view str) {
  if (str.empty()) return false;
  for (char c : str) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool NumberUtil::IsArabicNumber(std::string_view input_string) {
  if (input_string.empty()) return false;
  for (ConstChar32Iterator iter(input_string); !iter.Done(); iter.Next()) {
    const char32_t w = iter.Get();
    // Full-width digits pass too, unlike in IsDecimalInteger.
    if (!InRange(w, 0x30, 0x39) && !InRange(w, 0xFF10, 0xFF19)) return false;
  }
  return true;
}

// Decodes the first character at once, so Get can be called before any Next, and Done is already
// true for empty text.
ConstChar32Iterator::ConstChar32Iterator(std::string_view text) : text_(text) { Next(); }

void ConstChar32Iterator::Next() {
  if (done_) return;
  std::string_view rest;
  // text_ holds what follows the current character. Its end and an undecodable byte look the same
  // here: both finish the iteration for good.
  if (!Util::SplitFirstChar32(text_, &current_, &rest)) {
    done_ = true;
    return;
  }
  text_ = rest;
}

}  // namespace i18n_kestrun
