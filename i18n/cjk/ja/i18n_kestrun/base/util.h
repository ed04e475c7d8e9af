// Character functions shared by the Japanese components: UTF-8 by code point (the old
// five- and six-byte forms included, up to 0x7FFFFFFF), script classes, the kana and width
// conversions over the generated double-array tables, and small string and number helpers.
//
// Everything here is stateless and thread-safe, except the random functions, which use the
// C library's `rand`.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_BASE_UTIL_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_BASE_UTIL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace i18n_kestrun {

class Util {
 public:
  enum ScriptType {
    UNKNOWN_SCRIPT = 0,
    KATAKANA = 1,
    HIRAGANA = 2,
    KANJI = 3,
    NUMBER = 4,
    ALPHABET = 5,
    EMOJI = 6,
    SCRIPT_TYPE_SIZE = 7,  // the end marker; also "no character seen yet"
  };

  // UTF-8. On failure the code point is 0 and the rest empty.
  static bool SplitFirstChar32(std::string_view text, char32_t* first_char32,
                               std::string_view* rest);
  // Succeeds only when the character found by stepping back over continuation bytes
  // ends the text; `rest` is the text before it.
  static bool SplitLastChar32(std::string_view text, std::string_view* rest,
                              char32_t* last_char32);
  // 0 and length 0 on failure.
  static char32_t UTF8ToUCS4(const char* begin, const char* end, size_t* mblen);
  // Writes 1-6 bytes and a zero byte into `output` (at least 7 bytes); 0 writes nothing.
  static size_t UCS4ToUTF8(char32_t c, char* output);
  static void UCS4ToUTF8(char32_t c, std::string* output);
  static void UCS4ToUTF8Append(char32_t c, std::string* output);
  // 1-4 from the high four bits of the lead byte.
  static size_t OneCharLen(const char* src);
  // Characters by OneCharLen steps; a truncated last character counts once.
  static size_t CharsLen(const char* src, size_t length);
  static size_t CharsLen(std::string_view text) { return CharsLen(text.data(), text.size()); }
  // One piece per character; a truncated last character is cut at the end of the text.
  static void SplitStringToUtf8Chars(std::string_view text, std::vector<std::string>* output);

  // Scripts.
  static ScriptType GetScriptType(char32_t w);
  static ScriptType GetScriptType(std::string_view text);
  static bool IsScriptType(std::string_view text, ScriptType type);
  static bool ContainsScriptType(std::string_view text, ScriptType type);

  // Table conversions; characters without an entry are copied unchanged.
  static void HiraganaToKatakana(std::string_view input, std::string* output);
  static void KatakanaToHiragana(std::string_view input, std::string* output);
  static void NormalizeVoicedSoundMark(std::string_view input, std::string* output);
  static void FullWidthAsciiToHalfWidthAscii(std::string_view input, std::string* output);
  static void HalfWidthAsciiToFullWidthAscii(std::string_view input, std::string* output);
  static void FullWidthKatakanaToHalfWidthKatakana(std::string_view input, std::string* output);
  static void HalfWidthKatakanaToFullWidthKatakana(std::string_view input, std::string* output);
  // ASCII, then katakana.
  static void FullWidthToHalfWidth(std::string_view input, std::string* output);
  static void HalfWidthToFullWidth(std::string_view input, std::string* output);

  // Strings.
  static void LowerString(std::string* str);
  static void UpperString(std::string* str);
  static void CapitalizeString(std::string* str);
  static bool IsLowerAscii(std::string_view text);
  static bool IsUpperAscii(std::string_view text);
  static void StripWhiteSpaces(std::string_view input, std::string* output);
  static void SplitCSV(std::string_view input, std::vector<std::string>* output);
  static std::string Escape(std::string_view input);
  static void Escape(std::string_view input, std::string* output);
  static bool ChopReturns(std::string* line);

  // Random numbers from the C library's generator.
  static int Random(int size);
  static void SetRandomSeed(uint32_t seed);
  static void GetRandomSequence(char* buf, size_t buf_size);
};

class NumberUtil {
 public:
  // The decimal int of the text, 0 when it is not one.
  static int SimpleAtoi(std::string_view str);
  // Non-empty and all bytes 0-9.
  static bool IsDecimalInteger(std::string_view str);
  // Every decodable code point is a half- or full-width digit; false for an empty text.
  static bool IsArabicNumber(std::string_view input_string);
};

// Walks the code points of a text. Done when the text is used up or a character cannot
// be decoded. The text must outlive the iterator.
class ConstChar32Iterator {
 public:
  explicit ConstChar32Iterator(std::string_view text);
  char32_t Get() const { return current_; }
  void Next();
  bool Done() const { return done_; }

 private:
  std::string_view text_;
  char32_t current_ = 0;
  bool done_ = false;
};

}  // namespace i18n_kestrun

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_BASE_UTIL_H_
