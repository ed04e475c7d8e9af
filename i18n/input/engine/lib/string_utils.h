// Free functions on UTF-8 text for the input engine and its users: stepping and slicing by
// characters, splitting, reversing, code-point conversions, stripping word-separator tags
// and ASCII class tests.
//
// Two views of a character are used. Functions that step without decoding take a
// character's length from its lead byte (0x00-0xBF: 1, so a stray continuation byte is a
// character of its own; 0xC0-0xDF: 2; 0xE0-0xEF: 3; 0xF0-0xFF: 4), cut short at the end of
// the text. Functions that decode (SplitToUnicodePoints, ReverseUTF8String,
// ContainNonBmpUnicodes, Utf8StringToChar32, GetFirstUTF8Char, GetLastUTF8Char,
// HasChineseChar and the code-point count of GetUTF8Substring) read each well-formed
// sequence as its code point and every byte that does not start one as U+FFFD on its own.
// No function reads past the end of its input.
#ifndef LEXORA_I18N_INPUT_ENGINE_LIB_STRING_UTILS_H_
#define LEXORA_I18N_INPUT_ENGINE_LIB_STRING_UTILS_H_

#include <string>
#include <string_view>
#include <vector>

namespace z18a_vuvir::engine::string_utils {

// p advanced by the lead-byte length of the character at p.
const char* AdvanceOneUTF8Character(const char* p);
// p advanced by n characters, stopping at a zero byte.
const char* AdvanceUTF8Characters(const char* p, int n);
// p advanced by up to n characters (none when n <= 0), never past end.
const char* SafeAdvanceUTF8Characters(const char* p, int n, const char* end);

// Skips `start` characters, then takes `count` (all the rest when count < 0); both ends
// are clamped to the end of the text.
std::string_view UTF8Substring(std::string_view text, int start, int count);
std::string_view UTF8Prefix(std::string_view text, int n);
std::string_view UTF8Suffix(std::string_view text, int start);
// Appends characters start .. end - 1 to `out`; false, with nothing appended, when
// start < 0, start >= end or the text has fewer than `end` code points.
bool GetUTF8Substring(std::string_view text, int start, int end, std::string* out);
std::string GetUTF8Substring(std::string_view text, int start, int end);

// Append one element per character; return the number appended.
int SplitToUTF8Chars(std::string_view text, std::vector<std::string>* chars);
int SplitToUTF8Chars(std::string_view text, std::vector<std::string_view>* chars);
// Replaces the vector's content by the code points; returns their number.
int SplitToUnicodePoints(std::string_view text, std::vector<char32_t>* code_points);

// The characters in reverse order, in a string of the same byte length.
std::string ReverseUTF8String(std::string_view text);
bool ContainNonBmpUnicodes(std::string_view text);
// U+FFFD for a surrogate or a value above U+10FFFF.
std::string Char32ToUtf8String(char32_t code_point);
// "U+AC00" (or "u+ac00", or bare hex digits) as UTF-8; an empty string when what remains
// after the first "U+" and the first "u+" is not a hexadecimal number.
std::string UnicodeStringToUtf8String(std::string_view text);
// The first code point; 0 for an empty text.
char32_t Utf8StringToChar32(std::string_view text);

// Deletes every `remove`, turns every `blank` into one space, then trims ASCII white
// space at both ends.
void StripWordSeparatorTags(std::string_view remove, std::string_view blank,
                            std::string* text);

// Byte-wise ASCII tests; bytes of 0x80 and above belong to no class.
bool IsAllAsciiChar(std::string_view text);
bool IsAllPunct(std::string_view text);
bool IsAllDigit(std::string_view text);
bool HasDigit(std::string_view text);
bool IsAllAlpha(std::string_view text);
bool IsAllAlphaNum(std::string_view text);
// False unless the text is structurally valid UTF-8.
bool ContainsAlphaNum(std::string_view text);
// False for an empty text.
bool ContainsOnlyAlphaNumOrSpace(std::string_view text);
// Some character is of the Han script.
bool HasChineseChar(std::string_view text);
// The first or last code point as UTF-8; an empty string for an empty text.
std::string GetFirstUTF8Char(std::string_view text);
std::string GetLastUTF8Char(std::string_view text);
// Some character occurs at least n times in a row (always true when n <= 0).
bool ContainRepeatedUtf8Characters(std::string_view text, int n);

}  // namespace z18a_vuvir::engine::string_utils

#endif  // LEXORA_I18N_INPUT_ENGINE_LIB_STRING_UTILS_H_
