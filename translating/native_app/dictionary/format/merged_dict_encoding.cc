/*
 * Translates between UTF-8 and the one- or two-byte internal codes of dictionary words, and turns
 * word numbers into text. UTF-8 input is split by NextUTF8Char and each value looked up with
 * ToInternal; the way back goes through the encoding's Unicode table and AppendUTF8Char. A word
 * number is resolved by FindWordRecord, from segment to run to byte position, and the bytes found
 * are then decoded with the encoding of their side. Failures come back as -1, an empty result or
 * one of the marker texts, so callers have to test for those.
 */
#include "translating/native_app/dictionary/format/merged_dict_encoding.h"

#include <algorithm>

#include "base/strings.h"

namespace translating::native_app::mergeddict {
namespace {

// Guards the 256-entry tables. It also lets the -1 of a failed ToInternal be passed on without
// indexing a table.
bool HasTables(const EncodingSegmentAnchor& enc, int c) {
  return enc.segment != nullptr && c >= 0 && c <= 255;
}

bool IsContinuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

}  // namespace

// The case maps hand an unmapped code back unchanged, so text survives without tables; the
// unaccented and hash maps below answer -1 instead.
int ToUpper(const EncodingSegmentAnchor& enc, int c) { return HasTables(enc, c) ? enc.up[c] : c; }
int ToLower(const EncodingSegmentAnchor& enc, int c) { return HasTables(enc, c) ? enc.lo[c] : c; }
int ToUnaccented(const EncodingSegmentAnchor& enc, int c) {
  return HasTables(enc, c) ? enc.un[c] : -1;
}
int ToHash(const EncodingSegmentAnchor& enc, int c) { return HasTables(enc, c) ? enc.ha[c] : -1; }
int ToHashClamp(const EncodingSegmentAnchor& enc, int c) {
  return HasTables(enc, c) && enc.ha[c] > 0 ? enc.ha[c] : 0;
}
int FromHash(const EncodingSegmentAnchor& enc, int h) {
  return enc.segment != nullptr && h >= 0 && h <= 31 ? enc.from_hash[h] : kQuestionMarkCode;
}

int ToUnicode(const EncodingSegmentAnchor& enc, int c) {
  if (enc.segment == nullptr) return c;
  // With two bytes only the high byte is mapped and the low byte kept: if ToUni(0x05) is 0x4E,
  // code 0x0541 becomes 0x4E41.
  if (enc.charactersize == 2) return (enc.ToUni((c >> 8) & 0xFF) << 8) | (c & 0xFF);
  return c >= 0 && c <= 255 ? enc.ToUni(c) : c;
}

// Searches the half-open range [lo, hi), so an empty table gives -1 at once. For 300 in {100, 200,
// 300}: mid 1 holds 200, lo becomes 2, mid 2 matches and 2 is returned.
int BinarySearchFromUni(const uint8_t* table, int count, int u) {
  int lo = 0;
  int hi = count;
  while (lo < hi) {
    const int mid = (lo + hi) >> 1;
    const int v = LoadU16(table + 2 * mid);
    if (u < v) {
      hi = mid;
    } else if (u > v) {
      lo = mid + 1;
    } else {
      return mid;
    }
  }
  return -1;
}

int ToInternal(const EncodingSegmentAnchor& enc, int u) {
  if (enc.segment == nullptr) return -1;
  const int count = static_cast<int>(enc.fromunicount);
  if (enc.charactersize == 2) {
    // The reverse of ToUnicode for two bytes: the table lists high bytes of Unicode values, and cp
    // at the same index holds the internal high byte. This comes before the ASCII shortcut, which
    // holds for one-byte codes only.
    const int i = BinarySearchFromUni(enc.from_uni, count, u >> 8);
    return i < 0 ? -1 : (enc.cp[i] << 8) | (u & 0xFF);
  }
  if (u >= 32 && u <= 127) return u;
  const int i = BinarySearchFromUni(enc.from_uni, count, u);
  return i < 0 ? -1 : enc.cp[i];
}

int ToInternal(const EncodingSegmentAnchor& enc, std::string_view utf8) {
  return ToInternal(enc, GetUTF8Char(utf8));
}

int NextUTF8Char(std::string_view* cursor) {
  // A NUL character also yields 0, so loops have to test the cursor for empty rather than the
  // returned value.
  if (cursor->empty()) return 0;
  const unsigned char lead = static_cast<unsigned char>(cursor->front());
  size_t length;
  int value;
  if (lead < 0x80) {
    length = 1;
    value = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    value = lead & 0x0F;
  } else {
    // Every other lead byte lands here, a stray continuation byte included, and takes up to four
    // bytes.
    length = 4;
    value = lead & 0x07;
  }
  // Keeps the reads below inside the text. At least one byte is still consumed, so loops over the
  // cursor end.
  length = std::min(length, cursor->size());
  for (size_t i = 1; i < length; ++i) {
    // Each further byte adds six bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
    value = (value << 6) | (static_cast<unsigned char>((*cursor)[i]) & 0x3F);
  }
  cursor->remove_prefix(length);
  return value;
}

// text is a copy of the view, so the caller's position doesn't move.
int GetUTF8Char(std::string_view text) { return NextUTF8Char(&text); }

void AppendUTF8Char(int u, std::string* out) {
  if (u == 0x1E9E) {
    out->append("SS");
    return;
  }
  if (u < 0) {  // a negative value: its low byte
    out->push_back(static_cast<char>(u & 0xFF));
    return;
  }
  lexora::AppendUtf8(static_cast<char32_t>(u), out);
}

std::string ToUTF8(int u) {
  std::string out;
  // Handled here because AppendUTF8Char would write "SS"; this function keeps the character
  // itself.
  if (u == 0x1E9E) {
    out = "\xE1\xBA\x9E";
  } else {
    AppendUTF8Char(u, &out);
  }
  return out;
}

uint32_t UTF8CharCount(std::string_view text) {
  uint32_t count = 0;
  // Continuation bytes are skipped, so the two bytes C3 A9 count as one character.
  for (char c : text) count += !IsContinuation(static_cast<unsigned char>(c));
  return count;
}

std::string UTF8ToInternal(const EncodingSegmentAnchor& enc, std::string_view utf8) {
  if (utf8.empty()) return "";
  if (enc.charactersize != 1 && enc.charactersize != 2) return kBogusCharacterSizeText;
  std::string out;
  while (!utf8.empty()) {
    const int code = ToInternal(enc, NextUTF8Char(&utf8));
    // One character without a code discards the whole result; the caller never gets a partly
    // converted word.
    if (code < 0) return kBogusText;
    if (enc.charactersize == 2) out.push_back(static_cast<char>((code >> 8) & 0xFF));
    out.push_back(static_cast<char>(code & 0xFF));
  }
  return out;
}

std::string InternalToUTF8(const EncodingSegmentAnchor& enc, std::string_view internal) {
  if (enc.segment == nullptr || (enc.charactersize != 1 && enc.charactersize != 2)) {
    return kBogusCharacterSizeText;
  }
  std::string out;
  if (enc.charactersize == 1) {
    // Every word of a phrase look-up comes through here; most characters are ASCII.
    out.reserve(internal.size());
    for (char c : internal) {
      const int u = enc.ToUni(static_cast<unsigned char>(c));
      if (u < 0x80) {
        out.push_back(static_cast<char>(u));
      } else {
        AppendUTF8Char(u, &out);
      }
    }
    return out;
  }
  // Codes are stored high byte first. Testing i + 1 ignores an odd last byte and also holds for
  // empty text, where size() - 1 would wrap.
  for (size_t i = 0; i + 1 < internal.size(); i += 2) {
    const int high = static_cast<unsigned char>(internal[i]);
    const int low = static_cast<unsigned char>(internal[i + 1]);
    AppendUTF8Char((enc.ToUni(high) << 8) | low, &out);
  }
  return out;
}

std::string UTF8ToCapsUTF8(const EncodingSegmentAnchor& enc, std::string_view utf8) {
  if (enc.charactersize != 1) return std::string(utf8);
  std::string out;
  while (!utf8.empty()) {
    const std::string_view before = utf8;
    const int u = NextUTF8Char(&utf8);
    const int code = ToInternal(enc, u);
    if (code < 0) {
      // A character outside the encoding is copied with its original bytes; the difference of the
      // two sizes is what NextUTF8Char consumed.
      out.append(before.substr(0, before.size() - utf8.size()));
    } else {
      AppendUTF8Char(ToUnicode(enc, ToUpper(enc, code)), &out);
    }
  }
  return out;
}

std::string OcrWordToUTF8(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(c | 0x60);
  return out;
}

namespace {

// The segment holding n (null when none) and, when it has a run for n, the record.
const SegmentArea* FindWordRecord(std::span<const SegmentArea> segments, uint32_t n,
                                  std::span<const uint8_t>* record) {
  *record = {};
  const SegmentArea* segment = FindContainingSegment(segments, n);
  if (segment == nullptr) return nullptr;
  const GenericSegmentAnchor anchor = GenericSegToAnchor(*segment);
  const std::optional<SideTableEntry> run = SeekToNum(anchor, n);
  // Records are handed out as byte spans, so a run has to have a width of whole bytes. The segment
  // is still returned with an empty record, which tells this case from a number outside every
  // segment.
  if (!run.has_value() || run->wid % 8 != 0 || run->wid == 0) return segment;
  // Offsets and widths are in bits. A run from number 10 at bit 160 with width 32 puts number 12
  // at byte 20 + 2 * 4 = 28. The 64-bit product can't overflow.
  const uint64_t start = run->off / 8 + static_cast<uint64_t>(n - run->num) * (run->wid / 8);
  const uint64_t size = run->wid / 8;
  // The first test makes the subtraction in the second one valid, so no sum can wrap.
  if (start > anchor.data_size || size > anchor.data_size - start) return segment;
  *record = std::span<const uint8_t>(anchor.data + start, size);
  return segment;
}

std::string AsText(std::span<const uint8_t> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

std::span<const uint8_t> WordNumToPointer(std::span<const SegmentArea> segments, uint32_t n) {
  std::span<const uint8_t> record;
  // 0 and 1 are reserved, for no word and for identity, and have no record.
  if (n >= 2) FindWordRecord(segments, n, &record);
  return record;
}

std::string WordNumToInternal(std::span<const SegmentArea> segments, uint32_t n) {
  if (n == 1) return kIdentityText;
  if (n == 0) return "";
  std::span<const uint8_t> record;
  // A number inside a segment's range has a record of at least one byte: a damaged side
  // table that leaves it none makes the number as bogus as one outside every segment.
  if (FindWordRecord(segments, n, &record) == nullptr || record.empty()) return kBogusNumberText;
  return AsText(record);
}

std::string SrcNumToInternal(const MergedDictImage& state, uint32_t n) {
  return WordNumToInternal(state.src_word_segments, n);
}

std::string TargNumToInternal(const MergedDictImage& state, uint32_t n) {
  return WordNumToInternal(state.trg_segments, n);
}

std::string SrcNumToUTF8(const MergedDictImage& state, uint32_t n) {
  return InternalToUTF8(state.src_encoding, SrcNumToInternal(state, n));
}

std::string TargNumToUTF8(const MergedDictImage& state, uint32_t n, int caps) {
  std::string internal = TargNumToInternal(state, n);
  const EncodingSegmentAnchor& enc = state.trg_encoding;
  // The up table is indexed by internal code, so the case change comes before decoding. The test
  // for empty protects index 0 when caps is 1.
  if (enc.segment != nullptr && !internal.empty() && (caps == 1 || caps == 2)) {
    const size_t count = caps == 1 ? 1 : internal.size();
    for (size_t i = 0; i < count; ++i) {
      internal[i] = static_cast<char>(enc.up[static_cast<unsigned char>(internal[i])]);
    }
  }
  return InternalToUTF8(enc, internal);
}

std::string ABNumToUTF8(const EncodingSegmentAnchor& enc, std::span<const SegmentArea> segments,
                        uint32_t n) {
  return InternalToUTF8(enc, WordNumToInternal(segments, n));
}

std::string TranslitToUTF8(const MergedDictImage& state, uint32_t n) {
  return WordNumToInternal(state.translit_segments, n);
}

uint32_t LookupTranslit(const MergedDictImage& state, uint32_t t) {
  if (state.translit_segments.empty()) return 0;
  const SegmentArea& s = state.translit_segments.front();
  const SegmentHeaderFull h = ReadSegmentHeader(s);
  // bit_widths serves here as the byte offset of a table of u32 entries, indexed by t. The
  // arithmetic is 64-bit so that a large t fails the length test instead of wrapping.
  const uint64_t at = static_cast<uint64_t>(h.bit_widths) + 4 * static_cast<uint64_t>(t);
  if (s.length < kLongSegmentHeaderSize || at + 4 > s.length) return 0;
  return LoadU32(s.segment + at);
}

bool IsUnsegmentedLanguageChar(int u) {
  // The second range is the Thai and Lao blocks.
  return (u >= 0x3000 && u <= 0xFFFF) || (u >= 0x0E00 && u <= 0x0EFF);
}

std::string MakePhraseCharPerWord(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    const std::string_view before = text;
    const int u = NextUTF8Char(&text);
    out.append(before.substr(0, before.size() - text.size()));
    // Looks at what remains after the character, so no blank is doubled or left at the end: "日本 a"
    // becomes "日 本 a".
    if (IsUnsegmentedLanguageChar(u) && !text.empty() && text.front() != ' ') out.push_back(' ');
  }
  return out;
}

}  // namespace translating::native_app::mergeddict
