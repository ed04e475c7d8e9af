// The internal character encoding of dictionary words (one or two bytes per character,
// defined per side by its Encoding segment), the conversions between UTF-8 and internal
// text, and the mapping from word numbers to word text.
//
// Thread safety: pure functions over immutable images.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_MERGED_DICT_ENCODING_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_MERGED_DICT_ENCODING_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "translating/native_app/dictionary/format/merged_dict_format.h"
#include "translating/native_app/dictionary/format/merged_dict_image.h"

namespace translating::native_app::mergeddict {

inline constexpr char kBogusText[] = "-BOGUS-";
inline constexpr char kBogusCharacterSizeText[] = "-BOGUS_charactersize-";
inline constexpr char kIdentityText[] = "-IDENTITY-";
inline constexpr char kBogusNumberText[] = "-bogus-";
inline constexpr int kQuestionMarkCode = 63;

// Per-code maps. An encoding anchor without a segment maps every code as out of range.
int ToUpper(const EncodingSegmentAnchor& enc, int c);
int ToLower(const EncodingSegmentAnchor& enc, int c);
int ToUnaccented(const EncodingSegmentAnchor& enc, int c);
int ToHash(const EncodingSegmentAnchor& enc, int c);
int ToHashClamp(const EncodingSegmentAnchor& enc, int c);
int FromHash(const EncodingSegmentAnchor& enc, int h);
int ToUnicode(const EncodingSegmentAnchor& enc, int c);
// The internal code of a Unicode value, or -1.
int ToInternal(const EncodingSegmentAnchor& enc, int u);
int ToInternal(const EncodingSegmentAnchor& enc, std::string_view utf8);
// Index of u in a sorted table of count little-endian u16 values, or -1.
int BinarySearchFromUni(const uint8_t* table, int count, int u);

// UTF-8 without validation: the lead byte decides the length; a sequence cut off by the
// end of the text takes only the bytes that are there.
int NextUTF8Char(std::string_view* cursor);
int GetUTF8Char(std::string_view text);
// U+1E9E is appended as "SS"; values up to 0x7F (negatives too) as their low byte.
void AppendUTF8Char(int u, std::string* out);
std::string ToUTF8(int u);
uint32_t UTF8CharCount(std::string_view text);

std::string UTF8ToInternal(const EncodingSegmentAnchor& enc, std::string_view utf8);
std::string InternalToUTF8(const EncodingSegmentAnchor& enc, std::string_view internal);
std::string UTF8ToCapsUTF8(const EncodingSegmentAnchor& enc, std::string_view utf8);
std::string OcrWordToUTF8(std::string_view text);

// The record of word n (its internal bytes), or an empty span when n < 2 or no segment
// and run holds it.
std::span<const uint8_t> WordNumToPointer(std::span<const SegmentArea> segments, uint32_t n);
std::string WordNumToInternal(std::span<const SegmentArea> segments, uint32_t n);
std::string SrcNumToInternal(const MergedDictImage& state, uint32_t n);
std::string TargNumToInternal(const MergedDictImage& state, uint32_t n);
std::string SrcNumToUTF8(const MergedDictImage& state, uint32_t n);
// caps 1: the first byte up-cased; caps 2: every byte; caps 0: unchanged.
std::string TargNumToUTF8(const MergedDictImage& state, uint32_t n, int caps = 0);
std::string ABNumToUTF8(const EncodingSegmentAnchor& enc, std::span<const SegmentArea> segments,
                        uint32_t n);
// Transliteration records are stored as UTF-8.
std::string TranslitToUTF8(const MergedDictImage& state, uint32_t n);
// The transliteration number of target word t (0 = none, also past the mapping's end).
uint32_t LookupTranslit(const MergedDictImage& state, uint32_t t);

bool IsUnsegmentedLanguageChar(int u);
// A space after each character of an unsegmented script, except the last one and where a
// space follows already.
std::string MakePhraseCharPerWord(std::string_view text);

}  // namespace translating::native_app::mergeddict

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_FORMAT_MERGED_DICT_ENCODING_H_
