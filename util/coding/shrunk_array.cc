/*
 * Reads integer arrays packed at bit granularity, where each element is a code of one of up to
 * four widths and may stand for an entry in a lexicon. Binding splits a two-word header into
 * widths and bit positions and derives masks and lookup tables from them, so it has to come before
 * any read. Locate then turns an index into a bit position, with a directory in profile mode.
 * Covers, DirectoryAgrees and CheckLayout test whether header, directory and data fit together.
 * Bulk decoding runs on AVX2 where the processor has it and on plain loops elsewhere, with equal
 * results.
 */
#include "util/coding/shrunk_array.h"

#include <algorithm>
#include <bit>
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif
#include <cstring>

#include <string>

#include "absl/strings/str_cat.h"

namespace shrunk_array_internal {
namespace {

// Has the low bit of each two-bit field set, so that a popcount counts fields.
constexpr uint64_t kFieldPairs = 0x5555555555555555ull;
// Word counts beyond this (2^50 words, 8 PiB) cannot be addressed by 51-bit offsets
// anyway; capping them keeps every bit-position product inside 64 bits.
constexpr uint64_t kMaxWords = uint64_t{1} << 50;
// A lexicon of 2^width entries must fit below the offset base.
constexpr int kMaxLexiconMainWidth = 51;


}  // namespace

namespace {

// Reads eight bytes from any address; memcpy avoids an unaligned access. The loop rebuilds the
// word on big-endian machines, where the copied bytes would be in the wrong order.
uint64_t LittleEndian64(const unsigned char* bytes) {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof(word));
  if constexpr (std::endian::native == std::endian::big) {
    word = 0;
    for (int i = 0; i < 8; ++i) word |= uint64_t{bytes[i]} << (8 * i);
  }
  return word;
}

// Elements first .. count - 1 of DecodeProfiled's arguments, one at a time.
uint64_t DecodeProfiledFrom(const ProfiledCodes& codes, const uint64_t* profiles, size_t first,
                            size_t count, uint64_t pos, uint32_t* out) {
  for (size_t k = first; k < count; ++k) {
    // A word holds 32 two-bit profiles: element 37 is in word 1 at bit 10.
    const uint32_t p = static_cast<uint32_t>(profiles[k / 32] >> (2 * (k % 32))) & 3;
    // Dropping up to 7 leading bits leaves at least 57 of the 64 loaded, which bounds the code
    // width. No length is checked here, so eight bytes from pos / 8 must be readable.
    const uint64_t code = (LittleEndian64(codes.data + pos / 8) >> (pos % 8)) & codes.masks[p];
    // The profile sits above the code in the table index: with a shift of 10, profile 2 and code 5
    // give slot 2053.
    out[k] = codes.table[(uint64_t{p} << codes.table_shift) | code];
    pos += codes.widths[p];
  }
  return pos;
}

using UnpackFunction = void (*)(const unsigned char*, uint64_t, uint64_t, uint32_t, size_t,
                                uint32_t*);

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define LEXORA_SHRUNK_ARRAY_AVX2 1

// Eight codes per step: each 128-bit lane loads the 16 bytes from the first byte of its
// four codes, a byte shuffle gives every code the four bytes that hold it, and a shift per
// code drops the bits before it. Eight codes span exactly `width` bytes, so the shuffle
// and the shifts stay the same from step to step; only the load address moves on.
__attribute__((target("avx2"))) void UnpackCodesAvx2(const unsigned char* data,
                                                     uint64_t num_bytes, uint64_t p,
                                                     uint32_t width, size_t count,
                                                     uint32_t* out) {
  size_t k = 0;
  if (count >= 8) {
    // Bit offsets of the eight codes from their lane's first byte.
    const uint32_t r0 = static_cast<uint32_t>(p % 8);
    // The byte, counted from the first code's byte, where code 4 begins. With p = 5 and width 11,
    // code 4 starts at bit 49, so lane 1 loads from byte 6 and r1 is 1.
    const uint32_t lane1_byte = (r0 + 4 * width) / 8;
    const uint32_t r1 = r0 + 4 * width - 8 * lane1_byte;
    const __m256i steps = _mm256_mullo_epi32(_mm256_setr_epi32(0, 1, 2, 3, 0, 1, 2, 3),
                                             _mm256_set1_epi32(static_cast<int>(width)));
    const __m256i bits = _mm256_add_epi32(
        steps, _mm256_setr_epi32(static_cast<int>(r0), static_cast<int>(r0),
                                 static_cast<int>(r0), static_cast<int>(r0),
                                 static_cast<int>(r1), static_cast<int>(r1),
                                 static_cast<int>(r1), static_cast<int>(r1)));
    // In that example code 2 starts at bit 27, so it takes bytes 3 to 6 and is shifted by 3. The
    // shift is at most 7, so a code of up to 25 bits fits in its four bytes.
    const __m256i shift_v = _mm256_and_si256(bits, _mm256_set1_epi32(7));
    // Bytes first, first + 1, first + 2, first + 3 into each 32-bit slot.
    const __m256i shuffle_v =
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(bits, 3),
                                            _mm256_set1_epi32(0x01010101)),
                         _mm256_set1_epi32(0x03020100));
    const __m256i mask_v = _mm256_set1_epi32(static_cast<int>((uint32_t{1} << width) - 1));
    uint64_t at = p / 8;
    // Both lanes' 16 bytes must lie inside the data.
    while (k + 8 <= count && at + lane1_byte + 16 <= num_bytes) {
      const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
      const __m128i hi =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at + lane1_byte));
      __m256i v = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
      v = _mm256_shuffle_epi8(v, shuffle_v);
      v = _mm256_srlv_epi32(v, shift_v);
      v = _mm256_and_si256(v, mask_v);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), v);
      k += 8;
      at += width;
    }
  }
  // Takes the codes that do not fill a group of eight, and those near the end of the data where a
  // 16-byte load would overrun. For 20 codes with ample data, two steps write 16 and this call the
  // last 4.
  UnpackCodesScalar(data, num_bytes, p + k * width, width, count - k, out + k);
}

// Eight elements per step: their widths by profile, positions by a prefix sum over the
// widths, codes gathered from their bytes and shifted, values gathered from the table.
__attribute__((target("avx2"))) uint64_t DecodeProfiledAvx2(const ProfiledCodes& codes,
                                                          const uint64_t* profiles,
                                                          size_t count, uint64_t pos,
                                                          uint32_t* out) {
  // The four widths are repeated to fill the register; profiles are 0 to 3, so the lookups below
  // reach just the first half.
  const __m256i widths = _mm256_setr_epi32(
      static_cast<int>(codes.widths[0]), static_cast<int>(codes.widths[1]),
      static_cast<int>(codes.widths[2]), static_cast<int>(codes.widths[3]),
      static_cast<int>(codes.widths[0]), static_cast<int>(codes.widths[1]),
      static_cast<int>(codes.widths[2]), static_cast<int>(codes.widths[3]));
  const __m256i masks = _mm256_setr_epi32(
      static_cast<int>(codes.masks[0]), static_cast<int>(codes.masks[1]),
      static_cast<int>(codes.masks[2]), static_cast<int>(codes.masks[3]),
      static_cast<int>(codes.masks[0]), static_cast<int>(codes.masks[1]),
      static_cast<int>(codes.masks[2]), static_cast<int>(codes.masks[3]));
  const __m256i profile_shifts = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
  const __m256i three = _mm256_set1_epi32(3);
  const __m256i seven = _mm256_set1_epi32(7);
  const __m128i table_shift = _mm_cvtsi32_si128(static_cast<int>(codes.table_shift));
  size_t k = 0;
  for (; k + 8 <= count; k += 8) {
    // k is a multiple of 8, so the eight profiles lie within one word: k = 40 takes bits 16 to 31
    // of word 1.
    const uint32_t group = static_cast<uint32_t>(profiles[k / 32] >> (2 * (k % 32))) & 0xffff;
    const __m256i profile = _mm256_and_si256(
        _mm256_srlv_epi32(_mm256_set1_epi32(static_cast<int>(group)), profile_shifts), three);
    const __m256i width = _mm256_permutevar8x32_epi32(widths, profile);
    // Inclusive prefix sums in each lane, then lane 0's total into lane 1.
    __m256i sum = _mm256_add_epi32(width, _mm256_slli_si256(width, 4));
    // Widths 3, 5, 2, 4 are 3, 8, 7, 6 after the first addition and 3, 8, 10, 14 after this one.
    sum = _mm256_add_epi32(sum, _mm256_slli_si256(sum, 8));
    // `three` serves as an index here: it spreads element 3, the total of lane 0, over all slots,
    // and the blend keeps it in lane 1 alone.
    const __m256i lane0 = _mm256_permutevar8x32_epi32(sum, three);
    sum = _mm256_add_epi32(sum, _mm256_blend_epi32(_mm256_setzero_si256(), lane0, 0xf0));
    // Bit offsets from the byte of the first code.
    const __m256i offset = _mm256_add_epi32(_mm256_sub_epi32(sum, width),
                                            _mm256_set1_epi32(static_cast<int>(pos % 8)));
    // Four codes span at most 4 * 25 + 7 bits: each lane loads the 16 bytes from the byte
    // of its first code, and a byte shuffle gives every code the four bytes that hold it.
    const __m256i byte = _mm256_srli_epi32(offset, 3);
    // Element 4 is the first code of lane 1, and its byte is where that lane's load begins.
    const uint32_t lane1_byte = static_cast<uint32_t>(_mm256_extract_epi32(byte, 4));
    // Both loads inside the data, else the rest one at a time.
    if (pos / 8 + lane1_byte + 16 > codes.num_bytes) break;
    const __m256i lane_byte = _mm256_setr_epi32(0, 0, 0, 0, static_cast<int>(lane1_byte),
                                                static_cast<int>(lane1_byte),
                                                static_cast<int>(lane1_byte),
                                                static_cast<int>(lane1_byte));
    // The shuffle works inside each 16-byte lane, so byte numbers are taken relative to the lane's
    // own load address.
    const __m256i shuffle =
        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(byte, lane_byte),
                                            _mm256_set1_epi32(0x01010101)),
                         _mm256_set1_epi32(0x03020100));
    const unsigned char* first = codes.data + pos / 8;
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + lane1_byte));
    const __m256i bytes =
        _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), shuffle);
    const __m256i code = _mm256_and_si256(
        _mm256_srlv_epi32(bytes, _mm256_and_si256(offset, seven)),
        _mm256_permutevar8x32_epi32(masks, profile));
    // The same table index as in DecodeProfiledFrom, which lets the two share a table.
    const __m256i slot = _mm256_or_si256(_mm256_sll_epi32(profile, table_shift), code);
    // Loads one by one: a gather of eight costs more than eight loads.
    alignas(32) uint32_t slots[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(slots), slot);
    for (int j = 0; j < 8; ++j) out[k + j] = codes.table[slots[j]];
    // The last prefix sum is the length of all eight codes, so pos moves to the start of element k
    // + 8.
    pos += static_cast<uint32_t>(_mm256_extract_epi32(sum, 7));
  }
  // A step that would load beyond the data leaves the loop before k or pos changes, so the plain
  // loop can resume at exactly that element.
  return DecodeProfiledFrom(codes, profiles, k, count, pos, out);
}

UnpackFunction ChooseUnpack() {
  // The choice may come before any constructor has run.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? UnpackCodesAvx2 : UnpackCodesScalar;
}
using ProfiledFunction = uint64_t (*)(const ProfiledCodes&, const uint64_t*, size_t, uint64_t,
                                      uint32_t*);
ProfiledFunction ChooseProfiled() {
  // The choice may come before any constructor has run.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") ? DecodeProfiledAvx2 : DecodeProfiledScalar;
}
#else
UnpackFunction ChooseUnpack() { return UnpackCodesScalar; }
using ProfiledFunction = uint64_t (*)(const ProfiledCodes&, const uint64_t*, size_t, uint64_t,
                                      uint32_t*);
ProfiledFunction ChooseProfiled() { return DecodeProfiledScalar; }
#endif

}  // namespace

// The length parameter is unnamed because nothing here checks it; it is kept so that the signature
// matches UnpackFunction. Each code loads eight bytes from its first byte, and the caller must
// make sure they exist.
void UnpackCodesScalar(const unsigned char* data, uint64_t, uint64_t p, uint32_t width,
                       size_t count, uint32_t* out) {
  const uint64_t mask = (uint64_t{1} << width) - 1;
  for (size_t k = 0; k < count; ++k, p += width) {
    out[k] = static_cast<uint32_t>((LittleEndian64(data + p / 8) >> (p % 8)) & mask);
  }
}

uint64_t DecodeProfiledScalar(const ProfiledCodes& codes, const uint64_t* profiles,
                              size_t count, uint64_t pos, uint32_t* out) {
  return DecodeProfiledFrom(codes, profiles, 0, count, pos, out);
}

uint64_t DecodeProfiled(const ProfiledCodes& codes, const uint64_t* profiles, size_t count,
                        uint64_t pos, uint32_t* out) {
  // A function-local static is initialised once, on the first call and under a lock if threads
  // race, so later calls pay for no processor test.
  static const ProfiledFunction decode = ChooseProfiled();
  return decode(codes, profiles, count, pos, out);
}

void UnpackCodes(const unsigned char* data, uint64_t num_bytes, uint64_t p, uint32_t width,
                 size_t count, uint32_t* out) {
  static const UnpackFunction unpack = ChooseUnpack();
  unpack(data, num_bytes, p, width, count, out);
}

uint64_t UnalignedLittleEndianWords::Load(const void* data, uint64_t k) {
  return LittleEndian64(static_cast<const unsigned char*>(data) + 8 * k);
}

// Takes the header apart and sets every derived field. In h0, bits 0 to 6 are the main width of
// profile 3, bits 7 to 12 the width of sublexicon 3 less one, and the rest the offset base. In h1,
// each of profiles 0 to 2 has 14 bits, 7 for the main width and 7 for the lexicon width, followed
// by the other sublexicon widths and the mode bit.
template <typename Words>
void ReaderBase<Words>::BindWords(const void* data, size_t num_words, const uint64_t* header) {
  const uint64_t h0 = header[0];
  const uint64_t h1 = header[1];
  data_ = data;
  num_words_ = std::min<uint64_t>(num_words, kMaxWords);
  num_bits_ = 64 * num_words_;
  main_width_[3] = static_cast<int32_t>(h0 & 0x7f);
  const int64_t offset_base = static_cast<int64_t>(h0 >> 13);
  for (int p = 0; p < 3; ++p) {
    main_width_[p] = static_cast<int32_t>((h1 >> (14 * p)) & 0x7f);
    lexicon_width_[p] = static_cast<int32_t>((h1 >> (14 * p + 7)) & 0x7f);
  }
  // Sublexicon 0 is stored as it is, since 0 means that there is no last lexicon. The others are
  // stored less one, so that six bits cover 1 to 64.
  sub_width_[0] = static_cast<int32_t>((h1 >> 42) & 0x7f);
  sub_width_[1] = static_cast<int32_t>((h1 >> 49) & 0x3f) + 1;
  sub_width_[2] = static_cast<int32_t>((h1 >> 55) & 0x3f) + 1;
  sub_width_[3] = static_cast<int32_t>((h0 >> 7) & 0x3f) + 1;
  profile_mode_ = (h1 >> 63) != 0;

  // Seven-bit fields can hold up to 127, while a value has at most 64 bits. A broken header is
  // remembered here instead of reported.
  broken_ = sub_width_[0] > 64;
  for (int p = 0; p < 4; ++p) broken_ = broken_ || main_width_[p] > 64;
  for (int p = 0; p < 3; ++p) {
    broken_ = broken_ || lexicon_width_[p] > 64 ||
              (lexicon_width_[p] > 0 && main_width_[p] > kMaxLexiconMainWidth);
  }
  // Lexicons are stacked downwards from the offset base, and base_[p] is the upper end of lexicon
  // p. With base 1000, a main width of 3 and entries of 10 bits, lexicon 0 takes 10 << 3 = 80 bits
  // and base_[1] is 920.
  base_[0] = offset_base;
  for (int p = 0; p < 3; ++p) {
    // A part without a lexicon may be a full 64 bits wide: shifting by that is undefined.
    const int64_t lexicon_bits = broken_ || lexicon_width_[p] == 0
                                     ? 0
                                     : static_cast<int64_t>(lexicon_width_[p]) << main_width_[p];
    base_[p + 1] = base_[p] - lexicon_bits;
  }
  int32_t sum = 0;
  for (int s = 0; s < 4; ++s) {
    sum += sub_width_[s];
    cumulative_width_[s] = sum;
  }
  // Counts the whole records the data could hold. The divisor is at least 3, because sublexicons 1
  // to 3 have at least one bit each.
  max_record_ = num_bits_ / static_cast<uint64_t>(cumulative_width_[3]);
  SetFlatInside();
  // May fill a table through Value, so the widths, bases and max_record_ have to be final by now.
  SetProfileCodes();
  // Drops any place kept from data bound earlier.
  cursor_word_ = 0;
  cursor_bits_ = 0;
  cursor_pos_ = 0;
  next_index_ = -1;
}

// Binds a flat array from header[0] alone. The widths of profiles 0 to 2 and of the sublexicons
// are zero, which means that no lexicon is used and each code is its own value.
template <typename Words>
void ReaderBase<Words>::Bind1Words(const void* data, size_t num_words, const uint64_t* header) {
  const uint64_t h0 = header[0];
  data_ = data;
  num_words_ = std::min<uint64_t>(num_words, kMaxWords);
  num_bits_ = 64 * num_words_;
  profile_mode_ = false;
  main_width_[3] = static_cast<int32_t>(h0 & 0x7f);
  for (int p = 0; p < 3; ++p) main_width_[p] = lexicon_width_[p] = 0;
  for (int s = 0; s < 4; ++s) sub_width_[s] = cumulative_width_[s] = 0;
  // Set directly, since the zero record width could not be divided by.
  max_record_ = 0;
  SetFlatInside();
  broken_ = main_width_[3] > 64;
  for (int p = 0; p < 4; ++p) base_[p] = static_cast<int64_t>(h0 >> 13);
  SetProfileCodes();
}

// Finds the profile word, the profile bits and the bit position of an element. The directory has
// five words for each 128 elements: words 0, 1, 3 and 4 hold 32 profiles each, and word 2 holds
// two positions. On return the low two bits of `bits` are the element's own profile, followed by
// those of the rest of its group.
template <typename Words>
void ReaderBase<Words>::Locate(size_t index, uint64_t* word_index, uint64_t* bits,
                               int64_t* pos) const {
  static constexpr int kProfileWord[4] = {0, 1, 3, 4};
  const uint64_t r = index % 128;
  const uint64_t g = r / 32;
  const uint64_t s = r % 32;
  // Index 200 is in the second block, with r = 72, so group 2 and s = 8; its profiles are in word
  // 3 of that block.
  const uint64_t block = static_cast<uint64_t>(base_[0]) / 64 + 5 * (uint64_t{index} / 128);
  const uint64_t block_word = Word(block + 2);
  const int64_t p = static_cast<int64_t>(block_word >> 13);
  const int64_t q = static_cast<int64_t>(block_word & 0x1fff);
  // p is where group 0 ends and group 1 begins, and p + q where group 2 ends and group 3 begins.
  // Each group thus touches one known position.
  const int64_t pivot = g < 2 ? p : p + q;
  *word_index = block + kProfileWord[g];
  const uint64_t w = Word(*word_index);
  *bits = w >> (2 * s);

  // An even group ends at its pivot, so the widths from element s to the end are subtracted. An
  // odd group starts there, so the widths before s are added.
  const bool even = g % 2 == 0;
  const uint64_t keep = even ? ~uint64_t{0} << (2 * s) : (uint64_t{1} << (2 * s)) - 1;
  const uint64_t masked = w & keep;
  const uint64_t low = masked & kFieldPairs;
  const uint64_t high = (masked >> 1) & kFieldPairs;
  const int64_t count3 = std::popcount(low & high);
  const int64_t count1 = std::popcount(low & ~high);
  const int64_t count2 = std::popcount(high & ~low);
  // Masked fields read as 00 and would count as profile 0, so their number is taken off. For s = 8
  // that is 8 fields in an even group and 24 in an odd one.
  const int64_t masked_out = even ? static_cast<int64_t>(s) : static_cast<int64_t>(32 - s);
  const int64_t count0 = 32 - count1 - count2 - count3 - masked_out;
  const int64_t total = count0 * main_width_[0] + count1 * main_width_[1] +
                        count2 * main_width_[2] + count3 * main_width_[3];
  *pos = even ? pivot - total : pivot + total;
}

// Tells whether the first n elements lie inside the data. In profile mode it locates just the last
// one; whether the groups before it join up is left to DirectoryAgrees.
template <typename Words>
bool ReaderBase<Words>::Covers(size_t n) const {
  if (n == 0) return true;
  if (broken_) return false;
  const size_t last = n - 1;
  if (!profile_mode_) {
    const uint64_t width = static_cast<uint64_t>(main_width_[3]);
    // Codes of no bits take no room, so any count fits.
    if (width == 0) return true;
    if (base_[3] < 0 || static_cast<uint64_t>(base_[3]) > num_bits_) return false;
    // Dividing avoids an overflow in n * width. With 640 bits, base 64 and width 10, 57 elements
    // fit.
    return n <= (num_bits_ - static_cast<uint64_t>(base_[3])) / width;
  }
  // The highest directory word Locate reads for each group. Groups 0 and 1 have their profiles in
  // words 0 and 1 but still need the positions in word 2.
  static constexpr uint64_t kLastWordOfGroup[4] = {2, 2, 3, 4};
  const uint64_t block = static_cast<uint64_t>(base_[0]) / 64 + 5 * (uint64_t{last} / 128);
  if (block + kLastWordOfGroup[(last % 128) / 32] >= num_words_) return false;
  uint64_t word_index = 0;
  uint64_t bits = 0;
  int64_t pos = 0;
  Locate(last, &word_index, &bits, &pos);
  const uint64_t width = static_cast<uint64_t>(main_width_[bits & 3]);
  // Damaged data can give a negative or huge position, so the sign and the range are tested before
  // the subtraction.
  return pos >= 0 && static_cast<uint64_t>(pos) <= num_bits_ &&
         width <= num_bits_ - static_cast<uint64_t>(pos);
}

// Computes how many flat codes lie wholly inside the data. It stays 0 in profile mode, for a
// broken header and for a width of 0.
template <typename Words>
void ReaderBase<Words>::SetFlatInside() {
  flat_inside_ = 0;
  const int64_t base = base_[3];
  const uint64_t width = static_cast<uint64_t>(main_width_[3]);
  if (broken_ || profile_mode_ || width == 0 || base < 0 ||
      static_cast<uint64_t>(base) > num_bits_) {
    return;
  }
  flat_inside_ = std::min((num_bits_ - static_cast<uint64_t>(base)) / width, num_bits_);
}

template <typename Words>
void ReaderBase<Words>::SetProfileCodes() {
  // Shifting a 64-bit word by 64 is undefined, hence the separate case.
  auto mask_of = [](uint64_t width) {
    return width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
  };
  any_lexicon_ = false;
  for (int p = 0; p < 4; ++p) {
    ProfileCode c;
    c.width = static_cast<uint64_t>(main_width_[p]);
    c.mask = mask_of(c.width);
    if (p < 3 && lexicon_width_[p] != 0) {
      const uint64_t width = static_cast<uint64_t>(lexicon_width_[p]);
      c.stride = width;
      c.max_record = ~uint64_t{0};
      c.use_lexicon = ~uint64_t{0};
      // The entry of code 0 ends at base_[p], so it starts one entry width below.
      c.entry[0] = {static_cast<uint64_t>(base_[p]) - width, width, mask_of(width)};
    } else if (p == 3 && sub_width_[0] != 0) {
      // The low two bits of a profile 3 code choose the sublexicon and the rest the record: code
      // 14 is record 3, sublexicon 2. With widths 5, 6, 7, 8 a record has 26 bits, and its entry 2
      // starts 18 bits below the record's top.
      c.record_shift = 2;
      c.entry_mask = 3;
      c.stride = static_cast<uint64_t>(cumulative_width_[3]);
      c.max_record = max_record_;
      c.use_lexicon = ~uint64_t{0};
      for (int sub = 0; sub < 4; ++sub) {
        const uint64_t width = static_cast<uint64_t>(sub_width_[sub]);
        c.entry[sub] = {static_cast<uint64_t>(base_[3] - cumulative_width_[sub]), width,
                        mask_of(width)};
      }
    }
    any_lexicon_ = any_lexicon_ || c.use_lexicon != 0;
    code_[p] = c;
  }
  packed_widths_ = 0;
  for (int p = 0; p < 4; ++p) {
    // One byte per profile, lowest first: widths 3, 5, 0, 12 pack to 0x0c000503.
    packed_widths_ |= static_cast<uint32_t>(std::min<int32_t>(main_width_[p], 0xff)) << (8 * p);
  }
  table_.clear();
  table_shift_ = 0;
  widest_ = 0;
  // Flat arrays use profile 3 alone, so the other widths must not count.
  const int first_profile = profile_mode_ ? 0 : 3;
  int widest = 0;
  for (int p = first_profile; p < 4; ++p) widest = std::max(widest, main_width_[p]);
  widest_ = static_cast<uint64_t>(widest);
  flat_code_kind_ = FlatCodeKind::kNone;
  table32_.clear();
  if (!broken_ && !profile_mode_ && num_words_ > 0 && main_width_[3] >= 1 &&
      static_cast<uint32_t>(main_width_[3]) <= kMaxUnpackWidth) {
    // Without a lexicon the unpacked code is already the value; with one, a table is needed and
    // its size limits the width.
    flat_code_kind_ = !any_lexicon_ ? FlatCodeKind::kRaw
                      : widest <= kTableBits ? FlatCodeKind::kTabled
                                             : FlatCodeKind::kNone;
  }
  // Without a lexicon a table would map each code to itself, and beyond kTableBits it would be too
  // large. Leaving here keeps table_ empty and table_shift_ at 0.
  if (broken_ || num_words_ == 0 || !any_lexicon_ || widest > kTableBits) return;
  // Values through the checked path, so that the table gives what Value gives.
  table_shift_ = widest;
  table_.assign(profile_mode_ ? size_t{4} << widest : size_t{1} << widest, 0);
  for (int p = first_profile; p < 4; ++p) {
    // Each profile has a part as large as the widest needs. With widest = 10, profile 1 of width 6
    // fills slots 1024 to 1087, and the rest of its part stays 0.
    const uint64_t slot = profile_mode_ ? uint64_t(p) << widest : 0;
    for (uint64_t code = 0; code < (uint64_t{1} << main_width_[p]); ++code) {
      table_[slot | code] = Value(p, code);
    }
  }
  table32_.clear();
  // A single value of 2^32 or more rules out the 32-bit copy, and table32_ then stays empty.
  if (profile_mode_ && static_cast<uint64_t>(widest) <= kMaxUnpackWidth &&
      std::all_of(table_.begin(), table_.end(), [](uint64_t v) { return v >> 32 == 0; })) {
    table32_.assign(table_.begin(), table_.end());
  }
}

// Adds up the widths in each group of 32 and checks that its end is where Locate puts the next
// group's start. Nothing here tests that the directory lies inside the data, which Covers(n) does.
template <typename Words>
bool ReaderBase<Words>::DirectoryAgrees(size_t n) const {
  if (broken_ || !profile_mode_) return true;
  uint64_t word_index = 0;
  uint64_t bits = 0;
  int64_t expected = 0;
  for (size_t group = 0; group * 32 < n; ++group) {
    int64_t pos = 0;
    Locate(group * 32, &word_index, &bits, &pos);
    // The first group has no predecessor to agree with.
    if (group > 0 && pos != expected) return false;
    // For n = 70 the last group has 6 elements, and its end is not compared with anything.
    const size_t in_group = std::min<size_t>(32, n - group * 32);
    for (size_t k = 0; k < in_group; ++k, bits >>= 2) pos += main_width_[bits & 3];
    expected = pos;
  }
  return true;
}

// The members are defined in this source file, so both word types have to be instantiated here for
// other units to link.
template class ReaderBase<AlignedWords>;
template class ReaderBase<UnalignedLittleEndianWords>;

}  // namespace shrunk_array_internal

namespace {

template <typename R>
class ReaderImpl : public R {};

}  // namespace

std::unique_ptr<ShrunkArray::Reader> ShrunkArray::Reader::New() {
  return std::make_unique<ReaderImpl<Reader>>();
}

std::unique_ptr<ShrunkArray::UnalignedLittleEndianReader>
ShrunkArray::UnalignedLittleEndianReader::New() {
  return std::make_unique<ReaderImpl<UnalignedLittleEndianReader>>();
}

// The array is left uninitialised because the copy fills all of it. An empty span gives a pointer
// that is not null but has no words behind it.
std::unique_ptr<uint64_t[]> ShrunkArray::Copy(std::span<const uint64_t> words) {
  std::unique_ptr<uint64_t[]> copy(new uint64_t[words.size()]);
  std::copy(words.begin(), words.end(), copy.get());
  return copy;
}

// Checks a header against the size of the data without reading the data, and reports the first
// fault found. The number of elements plays no part; that is what Covers is for.
absl::Status ShrunkArray::CheckLayout(const uint64_t* header, size_t num_words) {
  const uint64_t h0 = header[0];
  const uint64_t h1 = header[1];
  // The same cap as kMaxWords, so that the product stays within 64 bits.
  const uint64_t num_bits = 64 * std::min<uint64_t>(num_words, uint64_t{1} << 50);
  const bool profile_mode = (h1 >> 63) != 0;
  const uint64_t offset_base = h0 >> 13;
  auto fault = [&](const std::string& what) {
    return absl::DataLossError(absl::StrCat("bit-packed array header ", h0, " ", h1, ": ",
                                            what, " (", num_words, " data words)"));
  };
  if ((h0 & 0x7f) > 64) return fault("main width of profile 3 above 64");
  const uint64_t sub0 = (h1 >> 42) & 0x7f;
  if (sub0 > 64) return fault("width of sublexicon 0 above 64");
  // Width 0 for sublexicon 0 means no last lexicon, so the fields of the other three must be zero
  // too. The mask 0xfff takes in the two six-bit fields that start at bit 49.
  if (sub0 == 0 && (((h1 >> 49) & 0xfff) != 0 || ((h0 >> 7) & 0x3f) != 0)) {
    return fault("sublexicon widths without a last lexicon");
  }
  if (offset_base > num_bits) return fault("offset base beyond the data");
  // Walks down through the lexicons as base_ does in BindWords. It is unsigned, so the room is
  // tested before each subtraction.
  uint64_t base = offset_base;
  for (int p = 0; p < 3; ++p) {
    const uint64_t main = (h1 >> (14 * p)) & 0x7f;
    const uint64_t lexicon = (h1 >> (14 * p + 7)) & 0x7f;
    if (!profile_mode && (main != 0 || lexicon != 0)) return fault("profile widths in flat mode");
    if (main > 64 || lexicon > 64) return fault(absl::StrCat("width of profile ", p, " above 64"));
    if (lexicon == 0) continue;
    if (main > 62) return fault(absl::StrCat("lexicon of profile ", p, " too large"));
    // Testing main first bounds the shift: at most 64 << 50, or 2^56. A lexicon of 12-bit entries
    // with a main width of 4 needs 192 bits below the current base.
    if (main >= 51 || (lexicon << main) > base) {
      return fault(absl::StrCat("lexicon of profile ", p, " below the data"));
    }
    base -= lexicon << main;
  }
  // The entry of code 0 is the highest field of the last lexicon.
  if (sub0 > base) return fault("last lexicon below the data");
  // Locate divides the offset base by 64 to get a word index, so a remainder would be lost.
  if (profile_mode && offset_base % 64 != 0) return fault("directory not word-aligned");
  return absl::OkStatus();
}
