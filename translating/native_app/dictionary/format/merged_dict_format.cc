/*
 * Cuts the images of a dictionary package into segments, checks them, and gives typed views of
 * their contents. AddSegments follows the lengths from the file header to the End segment; the
 * SanityCheck functions test headers, checksums and dependencies; ValidateSegment tests the tables
 * inside a segment; the ToAnchor functions then turn a segment into pointers for look-ups.
 * Segments and anchors hold addresses inside the images, which must outlive them. Look-ups search
 * side tables by number and rely on the order that ValidateSegment checks. A WordSums filled by
 * the file checks can be passed to the segment checks to spare them a second pass.
 */
#include "translating/native_app/dictionary/format/merged_dict_format.h"

#include <algorithm>
#include <cmath>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "absl/strings/str_cat.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "translating/native_app/dictionary/format/internal/merged_dict_print.h"

namespace translating::native_app::mergeddict {

// Indexed by segment type, so the order must follow the type numbers. The entries come in pairs,
// and for the types with a language side the even one is side A and the odd one side B, which
// CheckNumGap relies on. A missing entry would leave a null pointer at the end of the array.
const char* const kDictSegmentTypeName[kNumSegmentTypes] = {
    "ZeroUnusedA",
    "ZeroUnusedB",
    "End",
    "Encoding",
    "SharedWordsLangA",
    "SharedWordsLangB",
    "SourceOnlyWordsLangA",
    "SourceOnlyWordsLangB",
    "TargetOnlyWordsLangA",
    "TargetOnlyWordsLangB",
    "TargetLangModelLangA",
    "TargetLangModelLangB",
    "PhrasesLangA",
    "PhrasesLangB",
    "NgramsLangA",
    "NgramsLangB",
    "TranslatesLangA",
    "TranslatesLangB",
    "SourceOcrWordsLangA",
    "SourceOcrWordsLangB",
    "SourceTrigramsLangA",
    "SourceTrigramsLangB",
    "SourceSegmentationLangA",
    "SourceSegmentationLangB",
    "TransliterationLangA",
    "TransliterationLangB",
    "eSegC2CLangA",
    "eSegC2CLangB",
    "eSegUpdateLangA",
    "eSegUpdateLangB",
    "eSegDecoderOptionsLangA",
    "eSegDecoderOptionsLangB",
    "eSegCompoundSplitterModelA",
    "eSegCompoundSplitterModelB",
    "eSegReorderModelLangA",
    "eSegReorderModelLangB",
    "eSegSrcCharLMLangA",
    "eSegSrcCharLMLangB",
    "eSegSrcWPMModelLangA",
    "eSegSrcWPMModelLangB",
    "eSegSrcWPMVocabLangA",
    "eSegSrcWPMVocabLangB",
    "eSegTrgWPMVocabLangA",
    "eSegTrgWPMVocabLangB",
    "eSegNMTDecOptionsLangA",
    "eSegNMTDecOptionsLangB",
    "eSegNMTGraphLangA",
    "eSegNMTGraphLangB",
};

// The type may come straight from a damaged file, so a number past the table gets a name too.
const char* SegmentTypeName(uint32_t type) {
  return type < kNumSegmentTypes ? kDictSegmentTypeName[type] : "UNKNOWN";
}

namespace {

// These two have no long header. In an Encoding segment the bytes from 16 on already hold its own
// fields, so reading firstnum or nextnum there would give the flags and the build date.
bool IsShortType(uint32_t type) { return type == kSegEnd || type == kSegEncoding; }

// Types whose records are found through a side table; the word-run forms end theirs with a
// sentinel entry.
bool HasWordRuns(uint32_t type) {
  return (type >= kSegSharedWordsLangA && type <= kSegTargetOnlyWordsLangB) ||
         type == kSegTransliterationLangA || type == kSegTransliterationLangB;
}
bool HasSideTable(uint32_t type) {
  return HasWordRuns(type) || (type >= kSegPhrasesLangA && type <= kSegNgramsLangB);
}
// Segments whose payload is one sized run of bytes, read with GetSegmentBlob. The second test is a
// range, so a type numbered between its ends becomes a blob type as well.
bool IsBlobType(uint32_t type) {
  return type == kSegReorderModelLangA || type == kSegReorderModelLangB ||
         (type >= kSegSrcWPMModelLangA && type <= kSegNMTGraphLangB);
}

// Gives 0 for a word the segment does not fully contain, so callers may ask for long-header words
// of a short segment. With a length of 32, offset 28 is read and offset 32 gives 0. A stored 0
// looks the same.
uint32_t HeaderWord(const SegmentArea& s, uint32_t offset) {
  return s.segment != nullptr && s.length >= offset + 4 ? LoadU32(s.segment + offset) : 0;
}

absl::Status SegmentFault(const SegmentArea& s, uint16_t type, std::string_view what,
                          uint64_t at) {
  return absl::DataLossError(absl::StrCat("Segment ", SegmentTypeName(type), " at file offset ",
                                          s.offset, ": ", lexora::AsAbsl(what), " at offset ", at,
                                          " does not fit its length ", s.length));
}

}  // namespace

// Does no bounds check: the caller must know that kFileHeaderSize bytes are there.
FileHeader ReadFileHeader(const uint8_t* image) {
  FileHeader h;
  std::memcpy(h.signature, image, 6);
  h.file_version_major = image[6];
  h.file_version_minor = image[7];
  h.length = LoadU32(image + 8);
  h.rawchecksum = LoadU32(image + 12);
  std::memcpy(h.langA, image + 16, 16);
  std::memcpy(h.langB, image + 32, 16);
  return h;
}

// Null or shorter than the type field gives 0, one of the two unused types.
uint16_t SegmentType(const SegmentArea& segment) {
  return segment.segment != nullptr && segment.length >= 2 ? LoadU16(segment.segment) : 0;
}

// Accepts a segment of any length. The first eight bytes are taken together or not at all, and
// each later word is 0 if it is cut off. For short types the fields from depend_src on are not
// record numbers or offsets but whatever that type stores there.
SegmentHeaderFull ReadSegmentHeader(const SegmentArea& s) {
  SegmentHeaderFull h;
  if (s.segment == nullptr) return h;
  const uint8_t* p = s.segment;
  if (s.length >= 8) {
    h.segment = LoadU16(p);
    h.version_major = p[2];
    h.version_minor = p[3];
    h.depend_src_type = LoadU16(p + 4);
    h.depend_targ_type = LoadU16(p + 6);
  }
  h.length = HeaderWord(s, 8);
  h.rawchecksum = HeaderWord(s, 12);
  h.depend_src = HeaderWord(s, 16);
  h.depend_targ = HeaderWord(s, 20);
  h.firstnum = HeaderWord(s, 24);
  h.nextnum = HeaderWord(s, 28);
  h.side_table_offset = HeaderWord(s, 32);
  h.data_offset = HeaderWord(s, 36);
  h.bit_widths = HeaderWord(s, 40);
  h.reserved = HeaderWord(s, 44);
  return h;
}

namespace {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LEXORA_MERGED_DICT_CHECKSUM_AVX2 1

// How far ahead of the sums their lines are asked for. A load sums megabytes that come
// from memory, not from any cache, and with the processor's own prefetching alone the sums
// waited on them for a fifth of their time (the 23 MB of a load: 2.6 against 3.4 ms).
// A prefetch never faults: the lines asked for past the end cost nothing.
constexpr uint32_t kSumPrefetchBytes = 4096;

// Words from this many bytes on are read as four streams a quarter of them apart: one core
// has more of memory's lines in flight so (the 23 MB of a load: 2.4 against 2.6 ms).
constexpr uint32_t kFourStreamBytes = 64 * 1024;

// Four vectors of eight sums, 128 bytes a step: the sum of the words below *done, which it
// sets to the bytes taken.
__attribute__((target("avx2"))) uint32_t SumWordsAvx2(const uint8_t* words, uint32_t length,
                                                      uint32_t* done) {
  __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
  uint32_t i = 0;
  if (length >= kFourStreamBytes) {
    // Rounded down to whole 128-byte steps so that the four streams meet without a gap or overlap.
    // For 65700 bytes a quarter is 16384; the streams cover 65536, the loop below takes 128 more,
    // and the last 36 are left to the caller.
    const uint32_t quarter = length / 4 / 128 * 128;
    for (uint32_t k = 0; k < quarter; k += 128) {
      for (uint32_t stream = 0; stream < 4; ++stream) {
        const uint32_t at = stream * quarter + k;
        const auto* p = reinterpret_cast<const __m256i*>(words + at);
        // Added as integers because forming a pointer beyond the end of an array is undefined even
        // if it is never read.
        const auto* ahead = reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(words) +
                                                          at + kSumPrefetchBytes);
        _mm_prefetch(ahead, _MM_HINT_T0);
        _mm_prefetch(ahead + 64, _MM_HINT_T0);
        a = _mm256_add_epi32(a, _mm256_loadu_si256(p));
        b = _mm256_add_epi32(b, _mm256_loadu_si256(p + 1));
        c = _mm256_add_epi32(c, _mm256_loadu_si256(p + 2));
        d = _mm256_add_epi32(d, _mm256_loadu_si256(p + 3));
      }
    }
    // The streams have covered everything below this offset, so the single-stream loop goes on
    // from here.
    i = 4 * quarter;
  }
  for (; i + 128 <= length; i += 128) {
    const auto* p = reinterpret_cast<const __m256i*>(words + i);
    // As an address only: it may lie past the words.
    const auto* ahead =
        reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(words) + i + kSumPrefetchBytes);
    _mm_prefetch(ahead, _MM_HINT_T0);
    _mm_prefetch(ahead + 64, _MM_HINT_T0);
    a = _mm256_add_epi32(a, _mm256_loadu_si256(p));
    b = _mm256_add_epi32(b, _mm256_loadu_si256(p + 1));
    c = _mm256_add_epi32(c, _mm256_loadu_si256(p + 2));
    d = _mm256_add_epi32(d, _mm256_loadu_si256(p + 3));
  }
  uint32_t lanes[8];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes),
                      _mm256_add_epi32(_mm256_add_epi32(a, b), _mm256_add_epi32(c, d)));
  uint32_t sum = 0;
  for (const uint32_t lane : lanes) sum += lane;
  *done = i;
  return sum;
}

// Must be asked before calling the functions compiled for AVX2, since their instructions fault on
// a processor without it. The answer is worked out once and kept.
bool HasAvx2() {
  static const bool has = [] {
    // The first load may come before any constructor has run.
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return has;
}

// The numbers of eight side-table entries of 16 bytes, in order, from four vectors of two
// entries each.
__attribute__((target("avx2"))) __m256i EntryNumbers(__m256i a, __m256i b, __m256i c, __m256i d) {
  // A number is the first of the four words of its entry, so each vector has one at positions 0
  // and 4. The shift works within each 128-bit half and moves the numbers of b to positions 1 and
  // 5, which mask 0x22 picks. Those of c and d go to 2, 6 and 3, 7 in the same way.
  const __m256i ab = _mm256_blend_epi32(a, _mm256_slli_si256(b, 4), 0x22);
  const __m256i cd = _mm256_blend_epi32(_mm256_slli_si256(c, 8), _mm256_slli_si256(d, 12), 0x88);
  // After this blend the entries stand in the order 0 2 4 6 1 3 5 7, and the permutation puts them
  // back to 0 through 7.
  return _mm256_permutevar8x32_epi32(_mm256_blend_epi32(ab, cd, 0xCC),
                                     _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}

// The sum of the words of whole blocks of eight entries from `entries`, stopping before the
// first block whose numbers fall below their predecessor's (*prev_num the number before the
// first entry, then the last one taken); the entries taken in *done.
__attribute__((target("avx2"))) uint32_t SumOrderedEntriesAvx2(const uint8_t* entries,
                                                               uint32_t count, uint32_t* prev_num,
                                                               uint32_t* done) {
  __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
  __m256i prev = _mm256_set1_epi32(static_cast<int>(*prev_num));
  // Moves each number up one place, so that every lane of a block faces its predecessor. Lane 0
  // receives the block's own last number, which the blend below replaces with the last number of
  // the block before.
  const __m256i rotate = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
  const __m256i last = _mm256_set1_epi32(7);
  uint32_t k = 0;
  for (; k + 8 <= count; k += 8) {
    const uint8_t* at = entries + 16 * static_cast<size_t>(k);
    const auto* p = reinterpret_cast<const __m256i*>(at);
    const auto* ahead = reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(at) +
                                                      kSumPrefetchBytes);
    _mm_prefetch(ahead, _MM_HINT_T0);
    _mm_prefetch(ahead + 64, _MM_HINT_T0);
    const __m256i va = _mm256_loadu_si256(p), vb = _mm256_loadu_si256(p + 1),
                  vc = _mm256_loadu_si256(p + 2), vd = _mm256_loadu_si256(p + 3);
    const __m256i nums = EntryNumbers(va, vb, vc, vd);
    const __m256i before = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(nums, rotate), prev, 1);
    // Unsigned: a number not below its predecessor is the larger of the two.
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(_mm256_max_epu32(nums, before), nums)) != -1) {
      // The block is left out of both the sums and prev, so the caller can go on entry by entry
      // from k and find the exact one that is out of order.
      break;
    }
    // Spreads the eighth number over all lanes; the next block uses lane 0, and the final store to
    // prev_num reads it there.
    prev = _mm256_permutevar8x32_epi32(nums, last);
    a = _mm256_add_epi32(a, va);
    b = _mm256_add_epi32(b, vb);
    c = _mm256_add_epi32(c, vc);
    d = _mm256_add_epi32(d, vd);
  }
  uint32_t lanes[8];
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes),
                      _mm256_add_epi32(_mm256_add_epi32(a, b), _mm256_add_epi32(c, d)));
  uint32_t sum = 0;
  for (const uint32_t lane : lanes) sum += lane;
  *prev_num = static_cast<uint32_t>(_mm256_cvtsi256_si32(prev));
  *done = k;
  return sum;
}
#endif

}  // namespace

// Adds up whole 32-bit words with wrap-around; one to three bytes left at the end are ignored. An
// intact file or segment, its stored checksum included, sums to 0xFFFFFFFF.
uint32_t CalcChecksum(const uint8_t* words, uint32_t length) {
  // Sums side by side, thirty-two where the machine has AVX2, then eight (the compiler
  // makes them one vector): a package's files are summed at every load, megabytes of them,
  // and one chain of additions waits on each. Wrapping sums may be taken in any order.
  uint32_t sum = 0;
  uint32_t i = 0;
#if defined(LEXORA_MERGED_DICT_CHECKSUM_AVX2)
  if (HasAvx2()) sum = SumWordsAvx2(words, length, &i);
#endif
  uint32_t lanes[8] = {};
  // Continues where the vector sums stopped. After those at most 127 bytes remain: 124, for
  // example, make three rounds here and seven single words below. Without AVX2 this loop starts at
  // 0.
  for (; i + 32 <= length; i += 32) {
    for (uint32_t k = 0; k < 8; ++k) lanes[k] += LoadU32(words + i + 4 * k);
  }
  for (const uint32_t lane : lanes) sum += lane;
  for (; i + 4 <= length; i += 4) sum += LoadU32(words + i);
  return sum;
}

// To be taken while the checksum field itself holds 0. If the other words sum to 3, the result is
// 0xFFFFFFFC, and storing it brings the total to 0xFFFFFFFF.
uint32_t CreateChecksum(const uint8_t* words, uint32_t length) {
  return ~CalcChecksum(words, length);
}

// Sums an image and keeps running totals at block borders, so that Sum can later answer for any
// run of its words without reading them all. The address is stored, not the bytes, so the image
// must stay in place for as long as this object is used.
uint32_t WordSums::Add(const uint8_t* image, uint32_t length) {
  Image added{image, length, {}};
  added.before.reserve(length / kBlock + 1);
  uint32_t sum = 0;
  for (uint32_t at = 0; at + kBlock <= length; at += kBlock) {
    added.before.push_back(sum);
    sum += CalcChecksum(image + at, kBlock);
  }
  // One more total than there are full blocks. For two and a half blocks, before holds 0, the
  // first block, and the first two; the half block is only added to the returned sum. When the
  // length is a whole number of blocks, this entry lets Below be asked for the very end.
  added.before.push_back(sum);
  sum += CalcChecksum(image + (added.before.size() - 1) * kBlock,
                      length % kBlock);
  images_.push_back(std::move(added));
  return sum;
}

// The sum of the words in [0, at): the total up to at's block, plus less than one block read
// again.
uint32_t WordSums::Below(const Image& image, uint32_t at) {
  const uint32_t block = at / kBlock;
  return image.before[block] + CalcChecksum(image.data + block * kBlock, at % kBlock);
}

// Takes the difference of two running totals when the words lie in an image added before, and
// reads the words themselves otherwise. Both ways give the same sum.
uint32_t WordSums::Sum(const uint8_t* words, uint32_t length) const {
  for (const Image& image : images_) {
    if (words < image.data || words > image.data + image.length) continue;
    const auto start = static_cast<uint32_t>(words - image.data);
    // The totals count words from the image's start, so a run that begins between two of those
    // words cannot be cut out of them. The length is rounded down as in CalcChecksum: start 48 and
    // length 102 give Below(148) - Below(48).
    if (start % 4 != 0 || length > image.length - start) continue;
    // The words of [start, start + length): wrapping sums subtract like any others.
    return Below(image, start + length / 4 * 4) - Below(image, start);
  }
  return CalcChecksum(words, length);
}

// The area starts with a word holding the bit count, and the bits follow. The usable count is cut
// to the whole words present, while the stored count is kept so that a check can compare the two.
// With 14 bytes available and a stored count of 100, two words fit and bit_count_ is 64.
BitArrayRef::BitArrayRef(const uint8_t* area, uint64_t available) {
  if (area == nullptr || available < 4) return;
  bits_ = area + 4;
  stored_bit_count_ = LoadU32(area);
  const uint64_t capacity = (available - 4) / 4 * 32;
  bit_count_ = static_cast<uint32_t>(std::min<uint64_t>(stored_bit_count_, capacity));
}

// Word 0 holds the number of bits, and the bits fill the following words from the lowest up. The
// value must have no bits set from len on: it is not masked, and extra bits would mix with what is
// appended next.
void BitString::append(uint32_t value, uint32_t len) {
  if (len == 0) return;
  LX_DCHECK(len <= 32);
  const uint32_t count = words_[0];
  const uint32_t shift = count % 32;
  // With 30 bits present and 5 to add, this is 1 + 66 / 32 = 3 words. The low two bits of the
  // value go to the top of the first data word and the other three to the next. New words must
  // start as 0 because the bits are or-ed in.
  const size_t needed = 1 + (static_cast<size_t>(count) + len + 31) / 32;
  if (words_.size() < needed) words_.resize(needed, 0);
  words_[1 + count / 32] |= value << shift;
  // Runs only when shift is at least 1, so the right shift stays below 32, where it is defined.
  if (shift + len > 32) words_[2 + count / 32] |= value >> (32 - shift);
  words_[0] = count + len;
}

// Copies the bits of other from start to its end, 32 at a time and then the remainder. A start
// equal to the end adds nothing, and one beyond it is ignored.
void BitString::append(const BitString& other, uint32_t start) {
  const uint32_t end = other.bit_count();
  if (start > end) return;
  const BitArrayRef ref = other.AsRef();
  uint64_t pos = start;
  while (end - pos >= 32) append(::translating::native_app::mergeddict::GetFieldIncr(ref, &pos, 32), 32);
  const uint32_t rest = static_cast<uint32_t>(end - pos);
  if (rest > 0) append(::translating::native_app::mergeddict::GetField(ref, pos, rest), rest);
}

uint32_t BitString::GetField(uint64_t pos, uint32_t width) const {
  return ::translating::native_app::mergeddict::GetField(AsRef(), pos, width);
}

uint32_t BitString::GetFieldIncr(uint64_t* pos, uint32_t width) const {
  return ::translating::native_app::mergeddict::GetFieldIncr(AsRef(), pos, width);
}

// Overwrites bits that are already there and never grows the string: a field reaching past the end
// is ignored without a report. Value 5 with width 3 at position 31 sets the last bit of the first
// data word, then clears bit 0 and sets bit 1 of the second.
void BitString::SetField(uint32_t value, uint32_t pos, uint32_t width) {
  if (width == 0 || width > 32 || static_cast<uint64_t>(pos) + width > words_[0]) return;
  for (uint32_t i = 0; i < width; ++i) {
    const uint32_t bit = pos + i;
    uint32_t& word = words_[1 + bit / 32];
    const uint32_t mask = uint32_t{1} << (bit % 32);
    word = ((value >> i) & 1) ? (word | mask) : (word & ~mask);
  }
}

void BitString::DumpBitString(FILE* file) const {
  std::fprintf(file, "[%d] ", static_cast<int>(words_[0]));
  for (size_t i = 1; i < words_.size(); ++i) std::fprintf(file, "%08X ", words_[i]);
  std::fprintf(file, "\n");
}

// Six fields of five bits, the first one lowest. A width above 31 would spill into its neighbour,
// as nothing is masked. Widths 3 and 17 with the rest 0 give 3 + 17 * 32 = 547.
uint32_t PackBitWidths(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4,
                       uint32_t w5) {
  return w0 | w1 << 5 | w2 << 10 | w3 << 15 | w4 << 20 | w5 << 25;
}

// Reverses PackBitWidths: 547 gives back 3 and 17. The top two bits of the word are ignored, and
// no width can come out above 31.
void UnpackBitWidths(uint32_t packed, uint32_t* w0, uint32_t* w1, uint32_t* w2, uint32_t* w3,
                     uint32_t* w4, uint32_t* w5) {
  *w0 = packed & 31;
  *w1 = (packed >> 5) & 31;
  *w2 = (packed >> 10) & 31;
  *w3 = (packed >> 15) & 31;
  *w4 = (packed >> 20) & 31;
  *w5 = (packed >> 25) & 31;
}

BitWidths UnpackBitWidths(uint32_t packed) {
  BitWidths w;
  UnpackBitWidths(packed, &w.w[0], &w.w[1], &w.w[2], &w.w[3], &w.w[4], &w.w[5]);
  return w;
}

// Squeezes a cost difference into a byte, exactly from 1 to 128 and in steps of 4 above that. Both
// 200 and 203 become 146, which unpacks to 200. Values below 2 become 0 and those above 635 become
// 254, so 255 is never produced and stays free for the mark that UnpackDeltaCost knows.
uint8_t PackDeltaCost(int32_t delta) {
  if (delta < 2) return 0;
  const uint32_t d = static_cast<uint32_t>(delta);
  if (d > 635) return 254;
  if (d > 128) return static_cast<uint8_t>(((d - 128) >> 2) + 128);
  return static_cast<uint8_t>(d - 1);
}

// Codes 0 to 127 mean 1 to 128, so a packed 0 comes back as 1. Code 255 must be tested before the
// formula, which would otherwise read it as 636; the largest ordinary result is 632, from 254.
uint32_t UnpackDeltaCost(uint8_t packed) {
  if ((packed & 0x80) == 0) return packed + 1u;
  if (packed == 255) return kWholeInputCost;
  return 128 + 4 * (packed & 0x7Fu);
}

// The map is four float scales followed at byte 16 by four float offsets, so k must be 0 to 3.
// Copying the bytes avoids reading a float through a pointer to another type.
float CostMap::scale(int k) const {
  float v;
  std::memcpy(&v, bytes + 4 * k, 4);
  return v;
}

float CostMap::offset(int k) const {
  float v;
  std::memcpy(&v, bytes + 16 + 4 * k, 4);
  return v;
}

CostMap ReadCostMap(const uint8_t* bytes) {
  CostMap map;
  std::memcpy(map.bytes, bytes, kCostMapSize);
  return map;
}

// Turns a cost back into the stored scale using piece 0 only, and drops the fraction. With scale
// 0.5 and offset 10, a cost of 13.2 gives 6.4 and so 6, while a cost of 9 falls below the offset
// and gives 0.
uint32_t Cost12(const CostMap& map, float cost) {
  const float v = (cost - map.offset(0)) / map.scale(0);
  // A float outside the u32 range (or NaN) has no defined conversion.
  if (!(v >= 0.0f)) return 0;
  // The bound is 2 to the 32nd, which a float holds exactly; the largest uint32_t is not a float
  // value.
  if (v >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(v);
}

uint32_t Cost16(const CostMap& /*map*/, uint32_t value) { return value; }

float CostFloat(const CostMap& map, uint32_t value) {
  // Tested first because this mark is no real cost, and the band limit below would treat it as
  // one.
  if (value == kWholeInputCost) return kWholeInputCostFloat;
  // Costs accumulated from deltas may pass 4095; they stay in the last band.
  const int k = static_cast<int>(std::min<uint32_t>(value >> 9, 7));
  if (map.is_integer_form()) {
    // Within a band of 512 values the cost rises in a straight line, with the slope kept in
    // quarters. Value 1030 is band 2, position 6: with a base of 1000 and a scale of 10 it gives
    // 1000 + (60 >> 2) = 1015.
    return static_cast<float>(map.base16(k) + (((value & 511) * map.scale16(k)) >> 2));
  }
  // The eight bands share the four pieces of the float form, so the band number is translated
  // first.
  const int j = kCostPiecewiseSubscripts[k];
  // The fused form rounds once; a separate multiplication and addition could differ in the last
  // bit.
  return std::fma(static_cast<float>(value), map.scale(j), map.offset(j));
}

namespace {

// The checks of SanityCheckFile but the sum of the file's words.
bool FileFieldsHold(const uint8_t* image, uint64_t size) {
  if (image == nullptr || size < kMinFileImageSize || size > kMaxFileImageSize) return false;
  const FileHeader h = ReadFileHeader(image);
  // The image may be longer than the file it holds, but never shorter. Holding this here lets the
  // callers sum h.length bytes without another check.
  if (h.length > size || h.length < kFileHeaderSize) return false;
  if (std::memcmp(h.signature, kFileSignature, 6) != 0) return false;
  if (h.length % 4 != 0 || h.file_version_major == 0) return false;
  // Each language code fills 16 bytes, at 16 and at 32. A zero last byte means the code ends
  // inside its field.
  if (image[31] != 0 || image[47] != 0) return false;
  // Side A is the language that sorts first, whatever the direction of translation: a package for
  // "de" and "en" has "de" as side A.
  return std::memcmp(h.langA, h.langB, 16) <= 0;
}

// The checks of SanityCheckCommon but the sum of the segment's words.
bool CommonFieldsHold(const SegmentArea& segment) {
  if (segment.segment == nullptr || segment.length < kShortSegmentHeaderSize) return false;
  const SegmentHeaderFull h = ReadSegmentHeader(segment);
  // These tests have to come before the checksum, which reads as many bytes as the header's length
  // names. The length is bounded here by the area that is really there.
  return h.segment < kNumSegmentTypes && h.version_major != 0 && h.length % 4 == 0 &&
         h.depend_src_type < kNumSegmentTypes && h.depend_targ_type < kNumSegmentTypes &&
         h.length <= kMaxSegmentLength && h.length <= segment.length;
}

bool SegmentSumHolds(const SegmentArea& segment, const WordSums* sums) {
  const uint32_t length = LoadU32(segment.segment + 8);
  return (sums != nullptr ? sums->Sum(segment.segment, length)
                          : CalcChecksum(segment.segment, length)) == 0xFFFFFFFF;
}

// What SanityCheckShort asks beyond SanityCheckCommon.
bool ShortFieldsHold(const SegmentArea& segment) {
  const SegmentHeaderFull h = ReadSegmentHeader(segment);
  // An End segment is nothing but its header, while an Encoding segment may be longer, up to the
  // short limit.
  return h.depend_src_type == 0 && h.depend_targ_type == 0 &&
         h.length <= kMaxShortSegmentLength &&
         (h.segment != kSegEnd || h.length == kShortSegmentHeaderSize);
}

// SanityCheckSegment, summing the segment's words only when summed.
bool CheckSegment(const SegmentArea& segment, uint64_t size, const WordSums* sums, bool summed) {
  if (segment.segment == nullptr || size < kShortSegmentHeaderSize || size > kMaxSegmentLength ||
      size > segment.length) {
    return false;
  }
  // The fields are tested first, so the sum is never taken over a length that does not fit.
  if (!CommonFieldsHold(segment) || (summed && !SegmentSumHolds(segment, sums))) {
    LX_LOG(ERROR) << "BAD: SanityCheckCommon not OK.";
    return false;
  }
  return !IsShortType(SegmentType(segment)) || ShortFieldsHold(segment);
}

}  // namespace

// With sums given, the image is also entered there, which lets the segment checks that follow
// reuse this pass. It is entered only once its header fields hold.
bool SanityCheckFile(const uint8_t* image, uint64_t size, WordSums* sums) {
  if (!FileFieldsHold(image, size)) return false;
  const uint32_t length = LoadU32(image + 8);
  return (sums != nullptr ? sums->Add(image, length) : CalcChecksum(image, length)) == 0xFFFFFFFF;
}

// Checks the file's sum without reading the segments. It is conclusive only if each segment has
// been found to sum to 0xFFFFFFFF and the segments fill the file behind the header. With three
// segments the header's own words must add up to 2, since 2 - 3 wraps to 0xFFFFFFFF.
bool SanityCheckFileAround(const uint8_t* image, uint64_t size, size_t segment_count) {
  // Wrapping sums: each segment adds 0xFFFFFFFF, that is subtracts one.
  return FileFieldsHold(image, size) &&
         CalcChecksum(image, kFileHeaderSize) + static_cast<uint32_t>(segment_count) * 0xFFFFFFFFu ==
             0xFFFFFFFF;
}

// Files of one package must agree in both language codes, the 32 bytes from 16 on, and in the
// major version at byte 6. The minor version may differ.
bool SanityCrossCheckTwoFiles(const MemoryArea& a, const MemoryArea& b) {
  if (a.data == nullptr || b.data == nullptr || a.size < kFileHeaderSize ||
      b.size < kFileHeaderSize) {
    return false;
  }
  return std::memcmp(a.data + 16, b.data + 16, 32) == 0 && a.data[6] == b.data[6];
}

bool SanityCheckCommon(const SegmentArea& segment, const WordSums* sums) {
  return CommonFieldsHold(segment) && SegmentSumHolds(segment, sums);
}

bool SanityCheckShort(const SegmentArea& segment, const WordSums* sums) {
  if (!SanityCheckCommon(segment, sums)) {
    LX_LOG(ERROR) << "BAD: SanityCheckCommon not OK.";
    return false;
  }
  return ShortFieldsHold(segment);
}

bool SanityCheckLong(const SegmentArea& segment, const WordSums* sums) {
  if (!SanityCheckCommon(segment, sums)) {
    LX_LOG(ERROR) << "BAD: SanityCheckCommon not OK.";
    return false;
  }
  return true;
}

// The full check of one segment; size may not exceed the area's length.
bool SanityCheckSegment(const SegmentArea& segment, uint64_t size, const WordSums* sums) {
  return CheckSegment(segment, size, sums, /*summed=*/true);
}

// The same tests without reading the body, for a caller that sums the segment in some other way.
bool SanityCheckSegmentHeader(const SegmentArea& segment, uint64_t size) {
  return CheckSegment(segment, size, nullptr, /*summed=*/false);
}

// A dependency names its target by type and stored checksum, not by position. The search runs
// backwards from i - 1, so the nearest match wins and a segment that stands later in the list is
// not found.
int FindPriorSegment(const std::vector<SegmentArea>& list, int i, uint32_t type,
                     uint32_t checksum) {
  for (int j = std::min<int>(i, static_cast<int>(list.size())) - 1; j >= 0; --j) {
    const SegmentHeaderFull h = ReadSegmentHeader(list[j]);
    if (h.segment == type && h.rawchecksum == checksum) return j;
  }
  return -1;
}

// Segments of one side that build on each other number their records without a gap: if the words
// end with nextnum 4, phrases depending on them must start at 4. Language models and Translates
// segments are exempt as the current segment, and so is any pair with a short type.
bool CheckNumGap(const SegmentArea& prior, const SegmentArea& current) {
  const SegmentHeaderFull p = ReadSegmentHeader(prior);
  const SegmentHeaderFull c = ReadSegmentHeader(current);
  if (IsShortType(p.segment)) return true;
  if (IsShortType(c.segment) || c.segment == kSegTargetLangModelLangA ||
      c.segment == kSegTargetLangModelLangB || c.segment == kSegTranslatesLangA ||
      c.segment == kSegTranslatesLangB) {
    return true;
  }
  // The lowest bit of the type is the language side, and each side counts for itself.
  if ((p.segment & 1) != (c.segment & 1)) return true;
  return c.firstnum == p.nextnum;
}

bool SanityCrossCheckSegment(const std::vector<SegmentArea>& list, int i,
                             const SegmentArea& segment) {
  const SegmentHeaderFull h = ReadSegmentHeader(segment);
  if (IsShortType(h.segment)) return true;
  // The compound-splitter model starts at 16: the words read as its record numbers are its
  // own payload, which holds no numbers to check.
  if (h.segment == kSegCompoundSplitterModelA || h.segment == kSegCompoundSplitterModelB) {
    return true;
  }
  // Equal numbers are allowed and mean that the segment holds no records.
  if (h.firstnum > h.nextnum) {
    LX_LOG(ERROR) << "FindPriorSegment[" << i << "] Source/Target range numbers wrong order.";
    return false;
  }
  bool ok = true;
  // Type 0 means that there is no dependency.
  if (h.depend_src_type != 0) {
    const int j = FindPriorSegment(list, i, h.depend_src_type, h.depend_src);
    if (j < 0) {
      LX_LOG(ERROR) << "FindPriorSegment[" << i << "] src not OK.";
      return false;
    }
    if (!CheckNumGap(list[j], segment)) {
      LX_LOG(ERROR) << "CheckNumGap[" << i << "," << j << "] src not OK.";
      ok = false;
    }
  }
  if (h.depend_targ_type == 0) return ok;
  const int k = FindPriorSegment(list, i, h.depend_targ_type, h.depend_targ);
  if (k < 0 || !ok) {
    LX_LOG(ERROR) << "FindPriorSegment[" << i << "] targ not OK.";
    return false;
  }
  if (!CheckNumGap(list[k], segment)) {
    LX_LOG(ERROR) << "CheckNumGap[" << i << "," << k << "] targ not OK.";
    return false;
  }
  return true;
}

// Walks the segments by their lengths and appends each to the list, which is not cleared first.
// Segments found before a fault stay in it, and DescribeFileDamage uses them to name the damaged
// one. The result is true only if the last one is an End segment finishing exactly at the file's
// length.
bool AddSegments(const uint8_t* image, uint64_t size, std::vector<SegmentArea>* list) {
  if (image == nullptr || size < kFileHeaderSize) return false;
  const uint32_t file_length = LoadU32(image + 8);
  if (file_length <= kFileHeaderSize || file_length > size) return false;
  uint32_t pos = kFileHeaderSize;
  bool last_is_end = false;
  uint32_t last_end = 0;
  while (file_length - pos >= kShortSegmentHeaderSize) {
    const uint32_t length = LoadU32(image + pos + 8);
    // Compared with what remains rather than added to pos, so a huge length cannot wrap around.
    if (length > file_length - pos) return false;
    // Counts what earlier files put in the list too. It also ends the walk when a length of 0
    // would keep pos in place forever.
    if (list->size() >= kMaxSegments) return false;
    list->push_back(SegmentArea{image + pos, length, pos});
    pos += length;
    last_end = pos;
    // pos has already moved on, so the type is read one length back.
    last_is_end = LoadU16(image + pos - length) == kSegEnd;
    if (last_is_end || pos == file_length) break;
  }
  return last_is_end && last_end == file_length;
}

bool ExtractSegments(const std::vector<MemoryArea>& files, std::vector<SegmentArea>* list) {
  bool ok = true;
  // The call comes first and its result is and-ed in, so the remaining files are still read after
  // a failure.
  for (const MemoryArea& file : files) ok &= AddSegments(file.data, file.size, list);
  return ok;
}

namespace {

// Runs check(i) over every file, logging each failing file with its header.
template <typename Check>
bool CheckEveryFile(const std::vector<MemoryArea>& files, const Check& check) {
  bool ok = true;
  for (size_t i = 0; i < files.size(); ++i) {
    if (check(i)) continue;
    ok = false;
    // The failing file's header goes with its failure into the log.
    if (files[i].data != nullptr && files[i].size >= kFileHeaderSize) {
      const FileHeader header = ReadFileHeader(files[i].data);
      LX_LOG(ERROR) << "File not OK: " << i << " "
                    << PrintedText([&](FILE* out) { PrintFileHeader(out, header); });
    } else {
      LX_LOG(ERROR) << "File not OK: " << i;
      LX_LOG(ERROR) << " File length too short: " << files[i].size;
    }
  }
  return ok;
}

// Runs check(segment) over every segment, logging each failing one with its header.
template <typename Check>
bool CheckEverySegment(const std::vector<SegmentArea>& list, const Check& check) {
  bool ok = true;
  for (size_t i = 0; i < list.size(); ++i) {
    if (check(list[i])) continue;
    ok = false;
    if (list[i].length < kShortSegmentHeaderSize) {
      LX_LOG(ERROR) << "Segment not OK: " << i;
      LX_LOG(ERROR) << "Segment length too short: " << list[i].length;
    } else {
      LX_LOG(ERROR) << "Segment not OK: " << i << " " << PrintedText([&](FILE* out) {
        PrintSegmentHeader(out, list[i], static_cast<int>(i), /*short_form=*/true);
      });
    }
  }
  return ok;
}

}  // namespace

// Should run before SanityCheckSegments when both are given the same sums: it fills them, and
// segments of images not entered there are read again.
bool SanityCheckFiles(const std::vector<MemoryArea>& files, WordSums* sums) {
  return CheckEveryFile(files,
                        [&](size_t i) { return SanityCheckFile(files[i].data, files[i].size, sums); });
}

bool SanityCheckFilesAround(const std::vector<MemoryArea>& files,
                            const std::vector<size_t>& segment_counts) {
  return CheckEveryFile(files, [&](size_t i) {
    // The counts go by file position; a file without a count fails.
    return i < segment_counts.size() &&
           SanityCheckFileAround(files[i].data, files[i].size, segment_counts[i]);
  });
}

bool SanityCrossCheckFiles(const std::vector<MemoryArea>& files) {
  bool ok = true;
  for (size_t i = 0; i < files.size(); ++i) {
    // The first file is also compared with itself, so that it fails too if it is null or shorter
    // than a header.
    if (!SanityCrossCheckTwoFiles(files[0], files[i])) {
      ok = false;
      LX_LOG(ERROR) << "File not OK: " << i;
    }
  }
  return ok;
}

bool SanityCheckSegments(const std::vector<SegmentArea>& list, const WordSums* sums) {
  return CheckEverySegment(list, [&](const SegmentArea& segment) {
    return SanityCheckSegment(segment, segment.length, sums);
  });
}

bool SanityCheckSegmentHeaders(const std::vector<SegmentArea>& list) {
  return CheckEverySegment(list, [](const SegmentArea& segment) {
    return SanityCheckSegmentHeader(segment, segment.length);
  });
}

bool SanityCrossCheckSegments(const std::vector<SegmentArea>& list) {
  bool ok = true;
  for (size_t i = 0; i < list.size(); ++i) {
    // The index limits the search for dependencies to the segments before this one.
    if (!SanityCrossCheckSegment(list, static_cast<int>(i), list[i])) {
      ok = false;
      LX_LOG(ERROR) << "Segment not OK: " << i;
    }
  }
  return ok;
}

// Goes through the file again from the outside in and returns the first fault in words, or OK if
// it finds none. It goes further than SanityCheckFile, since it also runs the segment checks and
// ValidateSegment.
absl::Status DescribeFileDamage(const MemoryArea& file) {
  const auto fault = [](std::string_view what) {
    return absl::DataLossError(lexora::AsAbsl(what));
  };
  if (file.data == nullptr || file.size < kMinFileImageSize) {
    return fault(absl::StrCat("file of ", file.size, " bytes is below the minimum of ",
                              kMinFileImageSize));
  }
  if (file.size > kMaxFileImageSize) {
    return fault(absl::StrCat("file of ", file.size, " bytes is too large"));
  }
  const FileHeader h = ReadFileHeader(file.data);
  if (std::memcmp(h.signature, kFileSignature, 6) != 0) {
    return fault("file signature does not match");
  }
  if (h.length > file.size || h.length < kFileHeaderSize || h.length % 4 != 0) {
    return fault(absl::StrCat("file header length ", h.length, " does not fit the file's ",
                              file.size, " bytes"));
  }
  if (h.file_version_major == 0) return fault("file version 0");
  if (CalcChecksum(file.data, h.length) != 0xFFFFFFFF) return fault("file checksum does not match");
  if (file.data[31] != 0 || file.data[47] != 0 || std::memcmp(h.langA, h.langB, 16) > 0) {
    return fault("file header languages are not two ordered, terminated codes");
  }
  std::vector<SegmentArea> segments;
  // A broken chain is reported only after the loop, so that a damaged segment, the more precise
  // finding, is named first.
  const bool chained = AddSegments(file.data, file.size, &segments);
  for (const SegmentArea& segment : segments) {
    const SegmentHeaderFull sh = ReadSegmentHeader(segment);
    const auto segment_fault = [&](std::string_view what) {
      return absl::DataLossError(absl::StrCat("Segment ", SegmentTypeName(sh.segment),
                                              " at file offset ", segment.offset, ": ",
                                              lexora::AsAbsl(what)));
    };
    // Must come first, because the tests after it rely on a complete short header.
    if (segment.length < kShortSegmentHeaderSize) return segment_fault("shorter than a header");
    if (sh.segment >= kNumSegmentTypes) return segment_fault("unknown type");
    if (sh.version_major == 0) return segment_fault("version 0");
    if (sh.length % 4 != 0 || sh.length > kMaxSegmentLength) {
      return segment_fault(absl::StrCat("length ", sh.length));
    }
    if (sh.depend_src_type >= kNumSegmentTypes || sh.depend_targ_type >= kNumSegmentTypes) {
      return segment_fault("unknown dependency type");
    }
    if (CalcChecksum(segment.segment, sh.length) != 0xFFFFFFFF) {
      return segment_fault("checksum does not match");
    }
    if (!SanityCheckSegment(segment, segment.length)) return segment_fault("header check failed");
    LX_RETURN_IF_ERROR(ValidateSegment(segment));
  }
  if (!chained) {
    return fault(absl::StrCat("segment chain does not end in an End segment at the file's length ",
                              h.length));
  }
  return absl::OkStatus();
}

namespace {

// The bytes of a side table that its check summed: [begin, end) from the segment's start,
// and the sum of their words.
struct SummedRange {
  uint32_t begin = 0;
  uint32_t end = 0;
  uint32_t sum = 0;
};

// ValidateSegment; with `summed`, also the sum of the side-table entries it reads whole.
absl::Status CheckSegmentTables(const SegmentArea& s, SummedRange* summed) {
  if (s.segment == nullptr || s.length < kShortSegmentHeaderSize) {
    return absl::DataLossError(absl::StrCat("Segment at file offset ", s.offset, " is too short"));
  }
  const SegmentHeaderFull h = ReadSegmentHeader(s);
  const uint16_t type = h.segment;
  if (type == kSegEncoding) {
    if (s.length < kEncodingSegmentSize) return SegmentFault(s, type, "encoding tables", 32);
    // EncodingSegmentToAnchor places this table at 1600 and the next at 2112. The 512 bytes
    // between them hold 256 entries of two bytes.
    const uint32_t fromunicount = LoadU32(s.segment + 20);
    if (fromunicount > 256) {
      return absl::DataLossError(absl::StrCat("Encoding segment at file offset ", s.offset,
                                              ": fromunicount ", fromunicount, " above 256"));
    }
    return absl::OkStatus();
  }
  if (IsShortType(type)) return absl::OkStatus();
  if ((type == kSegTargetLangModelLangA || type == kSegTargetLangModelLangB ||
       type == kSegDecoderOptionsLangA || type == kSegDecoderOptionsLangB) &&
      s.length < kModelBodyOffset) {
    return SegmentFault(s, type, "model body", kModelBodyOffset);
  }
  if (IsBlobType(type)) return GetSegmentBlob(s).status();

  const bool side_table = HasSideTable(type);
  // Three layouts remain: word runs have a side table over plain bytes, phrases and n-grams a side
  // table over a bit array, and Translates a bit array alone. Types with neither pass without
  // further tests.
  const bool bit_array = side_table ? !HasWordRuns(type)
                                    : (type == kSegTranslatesLangA || type == kSegTranslatesLangB);
  if (!side_table && !bit_array) return absl::OkStatus();
  if (s.length < kLongSegmentHeaderSize) return SegmentFault(s, type, "header", 32);
  if (type == kSegPhrasesLangA || type == kSegPhrasesLangB) {
    if (s.length < kCostMapOffset + kCostMapSize) return SegmentFault(s, type, "cost map", kCostMapOffset);
  }
  if (h.data_offset > s.length) return SegmentFault(s, type, "data area", h.data_offset);
  const uint32_t data_size = s.length - h.data_offset;
  const BitWidths w = UnpackBitWidths(h.bit_widths);
  if (bit_array) {
    if (data_size < 4) return SegmentFault(s, type, "bit count", h.data_offset);
    const BitArrayRef bits(s.segment + h.data_offset, data_size);
    // BitArrayRef cuts its count to the data present, so a difference means that the segment
    // claims more bits than it has.
    if (bits.stored_bit_count() != bits.bit_count()) {
      return SegmentFault(s, type, absl::StrCat("bit array of ", bits.stored_bit_count(), " bits"),
                          h.data_offset);
    }
    if (w.w[1] + w.w[2] > 32 || w.w[0] > 32) {
      return SegmentFault(s, type, absl::StrCat("bit widths ", h.bit_widths), 40);
    }
  }
  if (type == kSegTranslatesLangA || type == kSegTranslatesLangB) {
    // Each number from firstnum to nextnum takes w1 + w2 bits: numbers 2 to 101 with widths 11 and
    // 5 need 100 * 16 = 1600. The minimum turns a reversed range into 0 values instead of a
    // wrapped, huge count.
    const uint64_t needed = static_cast<uint64_t>(h.nextnum - std::min(h.firstnum, h.nextnum)) *
                            (w.w[1] + w.w[2]);
    const BitArrayRef bits(s.segment + h.data_offset, data_size);
    if (needed > bits.bit_count()) {
      return SegmentFault(s, type, absl::StrCat("translation values of ", needed, " bits"),
                          h.data_offset);
    }
    return absl::OkStatus();
  }

  // Side table: count word, one unused word, then entries of 16 bytes.
  const uint32_t st = h.side_table_offset;
  // The first test keeps the subtraction in the second from wrapping.
  if (st > s.length || s.length - st < 8) return SegmentFault(s, type, "side table", st);
  const uint32_t n = LoadU32(s.segment + st);
  const uint64_t entries = static_cast<uint64_t>(n) + (HasWordRuns(type) ? 1 : 0);
  // Dividing the room avoids a product that could overflow. With 72 bytes from st on, (72 - 8) /
  // 16 = 4 entries fit, so a word segment, which needs its sentinel as well, may state at most 3.
  if (entries > (s.length - st - 8) / 16) {
    return SegmentFault(s, type, absl::StrCat("side table of ", n, " entries"), st);
  }
  const SideTable table{s.segment + st + 8, n, HasWordRuns(type)};
  uint32_t prev_num = 0;
  if (!HasWordRuns(type)) {
    // Phrase and n-gram tables hold hundreds of thousands of entries, of which only the
    // order of their numbers is asked: one word read an entry, or, when the caller sums the
    // segment too, the whole entry (its words stay whole words of the segment at an offset
    // of a whole word).
    const bool summing = summed != nullptr && st % 4 == 0;
    uint32_t k = 0;
    if (summing) {
      summed->begin = st + 8;
#if defined(LEXORA_MERGED_DICT_CHECKSUM_AVX2)
      // Takes blocks of eight while their numbers are in order and leaves k at the first entry not
      // taken. The loop below finishes the rest and names the faulty entry if there is one.
      if (HasAvx2()) summed->sum = SumOrderedEntriesAvx2(table.entries, n, &prev_num, &k);
#endif
    }
    for (; k < n; ++k) {
      const uint8_t* entry = table.entries + 16 * static_cast<size_t>(k);
      const uint32_t num = LoadU32(entry);
      if (num < prev_num) {
        // Ends the range before the faulty entry, which has not been summed, so that the caller's
        // total is still right.
        if (summing) summed->end = summed->begin + 16 * k;
        return SegmentFault(s, type, absl::StrCat("side-table entry ", k, " out of order"), st);
      }
      prev_num = num;
      if (summing) summed->sum += num + LoadU32(entry + 4) + LoadU32(entry + 8) + LoadU32(entry + 12);
    }
    if (summing) summed->end = summed->begin + 16 * n;
    return absl::OkStatus();
  }
  for (uint32_t k = 0; k < n; ++k) {
    const SideTableEntry e = table.entry(k);
    if (e.num < prev_num) {
      return SegmentFault(s, type, absl::StrCat("side-table entry ", k, " out of order"), st);
    }
    prev_num = e.num;
    // For the last run this is the sentinel, which the count test above has made sure is there.
    const SideTableEntry next = table.entry(k + 1);
    if (next.off < e.off || e.off % 8 != 0) {
      return SegmentFault(s, type, absl::StrCat("word run ", k, " offset ", e.off), st);
    }
    // Run k holds the words of k + 1 bytes, and widths and offsets are in bits: two-byte words
    // stand in run 1 with width 16. An empty run may state any width, since it is never divided
    // by.
    if (next.off > e.off && (e.wid != 8 * (k + 1) || (next.off - e.off) % e.wid != 0)) {
      return SegmentFault(s, type, absl::StrCat("word run ", k, " width ", e.wid), st);
    }
    // The runs number their words one after another from the segment's first number: a
    // run's first number plus its word count is the next run's first number.
    const uint64_t words = next.off > e.off ? (next.off - e.off) / e.wid : 0;
    // Run 1 starting at number 2 with 16 bits of text holds one word, so the next run must start
    // at 3. The 64-bit sum keeps a count near the limit from wrapping into a match.
    if ((k == 0 && e.num != h.firstnum) || static_cast<uint64_t>(e.num) + words != next.num) {
      return SegmentFault(s, type, absl::StrCat("word run ", k, " numbers from ", e.num), st);
    }
  }
  const SideTableEntry sentinel = table.entry(n);
  if (sentinel.num != h.nextnum) {
    return SegmentFault(s, type, absl::StrCat("word runs numbered up to ", sentinel.num), st);
  }
  // The offsets never fall from run to run, so testing the last end against the data covers the
  // earlier ones.
  if (sentinel.off / 8 > data_size || sentinel.off % 8 != 0) {
    return SegmentFault(s, type, absl::StrCat("word runs ending at bit ", sentinel.off),
                        h.data_offset);
  }
  // Transliteration segments keep no bit widths. The same header word is the offset of their
  // mapping from the start of the segment.
  if ((type == kSegTransliterationLangA || type == kSegTransliterationLangB) &&
      (h.bit_widths > s.length || h.bit_widths < kLongSegmentHeaderSize)) {
    return SegmentFault(s, type, "transliteration mapping", h.bit_widths);
  }
  return absl::OkStatus();
}

}  // namespace

absl::Status ValidateSegment(const SegmentArea& s) { return CheckSegmentTables(s, nullptr); }

// Checks the tables and sums the segment in one reading of its large side tables. The sum is put
// together from the bytes before the range, the range itself and the bytes behind it, and is set
// even if the check fails. If no entries were summed, the range is empty at 0 and the last call
// takes the whole segment.
absl::Status ValidateSummedSegment(const SegmentArea& s, uint32_t* sum) {
  SummedRange summed;
  absl::Status status = CheckSegmentTables(s, &summed);
  // Wrapping sums add in any order, and the range starts and ends at whole words.
  *sum = CalcChecksum(s.segment, summed.begin) + summed.sum +
         CalcChecksum(s.segment + summed.end, s.length - summed.end);
  return status;
}

// Repeats the bounds tests it needs, so an area or side table that does not fit is left out of the
// anchor instead of being pointed at. The order of the entries is not tested here; that is left to
// ValidateSegment.
GenericSegmentAnchor GenericSegToAnchor(const SegmentArea& s) {
  GenericSegmentAnchor a;
  a.segment = s.segment;
  a.segment_length = s.length;
  if (s.segment == nullptr || s.length < kLongSegmentHeaderSize) return a;
  // Every record read makes an anchor: the header's words are read where they lie, only
  // those the anchor holds (the whole header is there).
  const uint8_t* p = s.segment;
  const uint16_t type = LoadU16(p);
  a.type = type;
  a.firstnum = LoadU32(p + 24);
  a.nextnum = LoadU32(p + 28);
  a.bit_widths = LoadU32(p + 40);
  const uint32_t data_offset = LoadU32(p + 36);
  if (data_offset <= s.length) {
    a.data = s.segment + data_offset;
    a.data_size = s.length - data_offset;
  }
  const uint32_t st = LoadU32(p + 32);
  if (HasSideTable(type) && st <= s.length && s.length - st >= 8) {
    const uint32_t n = LoadU32(s.segment + st);
    const bool sentinel = HasWordRuns(type);
    if (static_cast<uint64_t>(n) + sentinel <= (s.length - st - 8) / 16) {
      a.side_table = SideTable{s.segment + st + 8, n, sentinel};
    }
  }
  return a;
}

WordSegmentAnchor WordSegmentToAnchor(const SegmentArea& s) {
  WordSegmentAnchor a;
  static_cast<GenericSegmentAnchor&>(a) = GenericSegToAnchor(s);
  // The same word that ReadSegmentHeader returns as reserved.
  a.word44 = HeaderWord(s, 44);
  return a;
}

EncodingSegmentAnchor EncodingSegmentToAnchor(const SegmentArea& s) {
  EncodingSegmentAnchor a;
  if (s.segment == nullptr || s.length < kEncodingSegmentSize) return a;
  const uint8_t* p = s.segment;
  a.segment = p;
  a.charactersize = LoadU32(p + 16);
  // Limited again here because this function can be called on a segment that ValidateSegment has
  // not seen.
  a.fromunicount = std::min<uint32_t>(LoadU32(p + 20), 256);
  a.dict_flags = LoadU32(p + 24);
  a.builddate = LoadU32(p + 28);
  a.up = p + 32;
  a.lo = p + 288;
  a.un = p + 544;
  a.ha = reinterpret_cast<const int8_t*>(p + 800);
  a.from_hash = p + 1056;
  a.to_uni = p + 1088;
  a.from_uni = p + 1600;
  a.cp = p + 2112;
  return a;
}

// Entries below lo have a number of at most n, and those from hi on a larger one. Numbers 2, 2, 3,
// 4 searched for 2 give index 1, the later of the two. That matters for word runs: an empty run
// has the same number as the run after it, and the last one is the one with words. The result is
// -1 if n lies below the first entry.
int BinarySearchSideTableNum(const SideTable& table, uint32_t n) {
  // The last entry whose num is <= n.
  int lo = 0;
  int hi = static_cast<int>(table.size);
  while (lo < hi) {
    const int mid = (lo + hi) >> 1;
    if (table.entry(static_cast<uint32_t>(mid)).num <= n) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo - 1;
}

int BinarySearchSideTable(const SideTable& table, uint32_t n) {
  return BinarySearchSideTableNum(table, n);
}

// Finds the side-table entry whose records include n. The entry usually starts at an earlier
// number, so the caller has to count on from e.num to reach n.
std::optional<SideTableEntry> SeekToNum(const GenericSegmentAnchor& anchor, uint32_t n) {
  if (n < anchor.firstnum || n >= anchor.nextnum) return std::nullopt;
  const int i = BinarySearchSideTable(anchor.side_table, n);
  if (i < 0) return std::nullopt;
  const SideTableEntry e = anchor.side_table.entry(static_cast<uint32_t>(i));
  if (anchor.side_table.has_sentinel) {
    // A word run ends where the next one starts.
    const SideTableEntry next = anchor.side_table.entry(static_cast<uint32_t>(i) + 1);
    // A run starting at 3 with 96 bits of width 48 holds two words: 3 and 4 are found, 5 is not.
    // The width is tested first to keep 0 out of the division.
    if (e.wid == 0 || next.off < e.off || n - e.num >= (next.off - e.off) / e.wid) {
      return std::nullopt;
    }
  }
  return e;
}

// The range includes firstnum but not nextnum. A segment too short for these words reads as 0 to 0
// and matches nothing. Encoding segments must not be in the list, as they keep other fields at
// these offsets. The result points into the caller's array.
const SegmentArea* FindContainingSegment(std::span<const SegmentArea> segments, uint32_t n) {
  // Every word and phrase look-up asks: only the two words of the range are read.
  for (const SegmentArea& s : segments) {
    if (HeaderWord(s, 24) <= n && n < HeaderWord(s, 28)) return &s;
  }
  return nullptr;
}

bool IsWordSegment(uint32_t type) {
  return type >= kSegSharedWordsLangA && type <= kSegTargetOnlyWordsLangB;
}

// Narrower than the form taking a type number: source-only words are word segments there but not
// here.
bool IsWordSegment(const GenericSegmentAnchor* anchor) {
  if (anchor == nullptr) return false;
  const uint32_t t = anchor->type;
  return t == kSegSharedWordsLangA || t == kSegSharedWordsLangB || t == kSegTargetOnlyWordsLangA ||
         t == kSegTargetOnlyWordsLangB;
}

bool IsPhraseSegment(const GenericSegmentAnchor* anchor) {
  return anchor != nullptr &&
         (anchor->type == kSegPhrasesLangA || anchor->type == kSegPhrasesLangB);
}

// Returns a view into the segment, not a copy. The blob may be shorter than the room behind its
// size field; only a size that passes the segment's end is refused.
absl::StatusOr<std::span<const uint8_t>> GetSegmentBlob(const SegmentArea& s) {
  if (s.segment == nullptr || s.length < kBlobDataOffset) {
    return absl::DataLossError(absl::StrCat("Model segment at file offset ", s.offset,
                                            " is shorter than its size field"));
  }
  const uint64_t size = LoadU64(s.segment + kBlobSizeOffset);
  if (size > s.length - kBlobDataOffset) {
    return absl::DataLossError(absl::StrCat("Model segment at file offset ", s.offset,
                                            ": blob size ", size, " passes its length ",
                                            s.length));
  }
  return std::span<const uint8_t>(s.segment + kBlobDataOffset, static_cast<size_t>(size));
}

// Builds a new segment from an update whose data words are stored as differences: the result is
// the update with the start of its data xor-ed with that of the Translates segment. An old word
// 0x0F and an update word 0x03 give 0x0C. The header, and data beyond the old length, come from
// the update as they are. Neither input is changed.
std::optional<std::vector<uint32_t>> ApplyUpdate(const SegmentArea& translates,
                                                 const SegmentArea& update) {
  if (translates.segment == nullptr || update.segment == nullptr) return std::nullopt;
  if (translates.length < kLongSegmentHeaderSize || update.length < kLongSegmentHeaderSize ||
      update.length < translates.length) {
    return std::nullopt;
  }
  const uint32_t t_data = HeaderWord(translates, 36);
  const uint32_t u_data = HeaderWord(update, 36);
  if (t_data > translates.length) return std::nullopt;
  const uint32_t d = translates.length - t_data;
  // The old data must fit inside the update's data area, since the loop below writes over that
  // many bytes there.
  if (u_data > update.length || d > update.length - u_data) return std::nullopt;
  // Held as words so that the copy is aligned for 32-bit reads. The size is rounded up, 10 bytes
  // to 3 words, and the bytes past the update stay 0.
  std::vector<uint32_t> copy((update.length + 3) / 4, 0);
  uint8_t* bytes = reinterpret_cast<uint8_t*>(copy.data());
  std::memcpy(bytes, update.segment, update.length);
  for (uint32_t j = 0; j + 4 <= d; j += 4) {
    const uint32_t patched = LoadU32(bytes + u_data + j) ^ LoadU32(translates.segment + t_data + j);
    std::memcpy(bytes + u_data + j, &patched, 4);
  }
  return copy;
}

}  // namespace translating::native_app::mergeddict
