// Read-only arrays of unsigned integers (up to 64 bits each) packed into 64-bit words,
// with constant-time access to element i.
//
// Two header words describe the layout. Bit b of the data is bit b % 64 of data word
// b / 64 (little-endian words); a field of width w at bit p holds the integer whose bit k
// is bit p + k, and may straddle two words.
//
//   header word 0: bits 0-6 main width of profile 3; 7-12 width of sublexicon 3 less 1;
//                  13-63 offset base (a bit position, at most kOffsetMax).
//   header word 1: bits 0-6 / 7-13 main / lexicon width of profile 0, 14-20 / 21-27 of
//                  profile 1, 28-34 / 35-41 of profile 2; 42-48 width of sublexicon 0
//                  (0 = no last lexicon); 49-54 and 55-60 widths of sublexicons 1 and 2
//                  less 1; 63 profile mode.
//
// Flat mode: element i is the code at offset_base + i * width (profile 3). Profile mode:
// each element has a 2-bit profile with its own code width, and a directory of five words
// per 128 elements at word offset_base / 64 (profiles of elements 0-31, 32-63, the block
// word P << 13 | Q, profiles of 64-95 and 96-127) locates codes with popcounts; codes are
// stored contiguously, P being where element 32's code begins and P + Q where element
// 96's does. Lexicons sit below the offset base: profile p < 3 may map its code through
// 2^width entries (entry k at base[p] - (k + 1) * lexicon width), profile 3 through the
// last lexicon, records of four sublexicons of different widths.
#ifndef LEXORA_UTIL_CODING_SHRUNK_ARRAY_H_
#define LEXORA_UTIL_CODING_SHRUNK_ARRAY_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#if __cplusplus >= 202002L
#include <span>
#endif
#include <vector>

#include "absl/base/attributes.h"
#include "absl/status/status.h"

namespace shrunk_array_internal {

// How a reader fetches data word k.
struct AlignedWords {
  static uint64_t Load(const void* data, uint64_t k) {
    return static_cast<const uint64_t*>(data)[k];
  }
};
struct UnalignedLittleEndianWords {
  static uint64_t Load(const void* data, uint64_t k);
};

// Flat codes of up to this many bits unpack with vector instructions where the machine
// has them.
constexpr uint32_t kMaxUnpackWidth = 25;

// Codes of `width` (1 .. kMaxUnpackWidth) bits at bit positions p, p + width, ... of
// `data` into out[0 .. count), bit b of the data being bit b % 8 of byte b / 8.
// REQUIRES: the 8 bytes from the byte of the last code's first bit lie inside
// data[0 .. num_bytes). Chooses its instructions once, by what the processor supports.
void UnpackCodes(const unsigned char* data, uint64_t num_bytes, uint64_t p, uint32_t width,
                 size_t count, uint32_t* out);
// The same one code at a time, on any machine: the reference the vector form must match.
void UnpackCodesScalar(const unsigned char* data, uint64_t num_bytes, uint64_t p,
                       uint32_t width, size_t count, uint32_t* out);

// What decoding profile-mode codes through their table needs: each profile's main width
// and mask, and the value of profile p's code c at table[p << table_shift | c].
struct ProfiledCodes {
  const unsigned char* data = nullptr;
  uint64_t num_bytes = 0;
  uint32_t widths[4] = {0, 0, 0, 0};
  uint32_t masks[4] = {0, 0, 0, 0};
  const uint32_t* table = nullptr;
  uint32_t table_shift = 0;
};

// The values of `count` elements whose profiles are the 2-bit fields of
// profiles[0], profiles[1], ... (element k at bit 2k % 64 of word k / 64) and whose codes
// lie one after the other from bit `pos`, into out[0 .. count); the bit after the last
// code. Eight elements per step where the processor has AVX2. REQUIRES: every width at
// most kMaxUnpackWidth; the 8 bytes from the byte of every code's first bit inside the
// data.
uint64_t DecodeProfiled(const ProfiledCodes& codes, const uint64_t* profiles, size_t count,
                        uint64_t pos, uint32_t* out);
// The same one element at a time, on any machine: the reference for the vector form.
uint64_t DecodeProfiledScalar(const ProfiledCodes& codes, const uint64_t* profiles,
                              size_t count, uint64_t pos, uint32_t* out);

// Where a run of batches over one reader stands: the directory state of element `next`
// (profile mode; flat arrays need none). Belongs to one thread and one bound reader.
struct BatchCursor {
  size_t next = ~size_t{0};
  uint64_t word_index = 0;
  uint64_t bits = 0;
  int64_t pos = 0;
};

// The fields and algorithms both reader classes share.
//
// Every read is bounded by the word count given to Bind: a bit outside the data reads as
// 0 and a header with impossible widths makes every element 0, so that data from a
// damaged file gives wrong values but never a read outside its words.
template <typename Words>
class ReaderBase {
 public:
  virtual ~ReaderBase() = default;

  // Element `index`; moves the sequential cursor (so one thread per reader).
  uint64_t Get(size_t index);
  // Element `index` without touching the cursor; const, safe to call concurrently.
  uint64_t SharedGet(size_t index) const;
  // Whether the codes of elements 0 .. n-1 and their directory lie inside the bound words
  // (lexicon entries are checked by ShrunkArray::CheckLayout).
  bool Covers(size_t n) const;
  // Elements begin .. begin + count - 1 into out[0 .. count): what Get gives for them when
  // the cursor starts at `begin`. Const and without the cursor, like SharedGet.
  void GetBatch(size_t begin, size_t count, uint64_t* out) const {
    GetBatch(begin, count, out, nullptr);
  }
  // The same; a profile-mode batch that starts where `cursor`'s last one ended carries on
  // from it instead of locating its first code through the directory, and every batch
  // leaves the cursor at its end. Continuing gives what locating gives while the directory
  // agrees with the codes (DirectoryAgrees); reads stay inside the data either way.
  void GetBatch(size_t begin, size_t count, uint64_t* out, BatchCursor* cursor) const;
  // Flat layouts of codes 1 .. kMaxUnpackWidth bits wide: the codes (before any lexicon)
  // of elements begin .. begin + count - 1 into out[0 .. count), at least 8 at a time
  // where the machine can. False, with nothing written, for other layouts and for codes
  // that do not all lie inside the data; the caller then reads values one by one.
  bool FlatCodes(size_t begin, size_t count, uint32_t* out) const;
  // How FlatCodes' codes become values: kRaw, each code is its value; kTabled, code c
  // has value flat_values()[c]; kNone, FlatCodes always fails.
  enum class FlatCodeKind { kNone, kRaw, kTabled };
  FlatCodeKind flat_code_kind() const { return flat_code_kind_; }
  // The code width of a flat layout.
  uint32_t flat_width() const { return static_cast<uint32_t>(main_width_[3]); }
  // Every code's value for kTabled (2^width entries), empty otherwise.
  const std::vector<uint64_t>& flat_values() const { return table_; }
  // Profile layouts whose codes are at most kMaxUnpackWidth bits and map through the
  // reader's table to values below 2^32: the values of elements begin .. begin + count - 1
  // (count at most 64) into out[0 .. count), eight at a time where the machine can, and
  // the cursor carried as GetBatch does. False, with nothing written and the cursor
  // untouched, for other layouts and for codes near the end of the data.
  bool ProfiledValues(size_t begin, size_t count, uint32_t* out, BatchCursor* cursor) const;
  // The same values handed to sink(k, value) for k = 0 .. count - 1 in order, so that a
  // caller decodes straight into its own records.
  template <typename Sink>
  void ForBatch(size_t begin, size_t count, Sink&& sink, BatchCursor* cursor) const;
  // Whether the directory places every 32nd code of elements 0 .. n-1 where the codes
  // before it end. Then reads that start anywhere give what one pass from element 0
  // gives, so values checked in one pass hold for every batch; damaged data may break it.
  bool DirectoryAgrees(size_t n) const;

 protected:
  void BindWords(const void* data, size_t num_words, const uint64_t* header);
  void Bind1Words(const void* data, size_t num_words, const uint64_t* header);

 private:
  uint64_t Word(uint64_t k) const { return k < num_words_ ? Words::Load(data_, k) : 0; }
  uint64_t Field(int64_t pos, int width) const;
  // Profile-mode random access: the word index of the element's profile word, that word
  // shifted to the element's field, and the bit position of its code.
  void Locate(size_t index, uint64_t* word_index, uint64_t* bits, int64_t* pos) const;
  // The same for the first element of a profile-mode batch: carried on from `cursor` when
  // its last batch ended at `begin`.
  void StartBatch(size_t begin, const BatchCursor* cursor, uint64_t* word_index, uint64_t* bits,
                  int64_t* pos) const {
    if (cursor != nullptr && cursor->next == begin) {
      *word_index = cursor->word_index;
      *bits = cursor->bits;
      *pos = cursor->pos;
    } else {
      Locate(begin, word_index, bits, pos);
    }
  }
  uint64_t Value(int profile, uint64_t code) const;
  uint64_t FlatGet(size_t index) const;
  void SetFlatInside();

  // Decoding without data-dependent branches: profiles and sublexicons come from the data,
  // so a branch per element on them is mispredicted about as often as it is taken.
  struct LexiconEntry {
    uint64_t offset = 0;  // bit position of entry 0 (two's complement when below the data)
    uint64_t width = 0;
    uint64_t mask = 0;
  };
  struct ProfileCode {
    uint64_t width = 0;  // main width
    uint64_t mask = 0;
    uint64_t record_shift = 0;  // 2 for the last lexicon: code = record << 2 | sublexicon
    uint64_t entry_mask = 0;    // 3 for the last lexicon
    uint64_t stride = 0;        // bits from one lexicon record to the next
    uint64_t max_record = 0;    // records above it read 0
    uint64_t use_lexicon = 0;   // all ones when codes go through a lexicon
    LexiconEntry entry[4];
  };
  void SetProfileCodes();
  // Whether the eight bytes from the byte of bit position `last` lie inside the data and
  // hold a whole code of up to `width` bits from any position up to `last`: one load per
  // code instead of two words and their shifts.
  bool ByteLoadsReach(uint64_t last, uint64_t width) const {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return width <= 57 && last / 8 + 8 <= 8 * num_words_;
#else
    (void)last;
    (void)width;
    return false;
#endif
  }
  // The bits from position p on, at least 57 of them. REQUIRES: ByteLoadsReach(p, ...).
  static uint64_t ByteLoad(const unsigned char* data, uint64_t p) {
    uint64_t bytes;
    std::memcpy(&bytes, data + p / 8, sizeof(bytes));
    return bytes >> (p % 8);
  }
  // Field for an unsigned position, with selects in place of branches.
  // REQUIRES: num_words_ > 0.
  uint64_t SelectField(uint64_t pos, uint64_t width, uint64_t mask) const;
  // Value(p, code) for profile p's table. REQUIRES: num_words_ > 0.
  uint64_t SelectValue(const ProfileCode& c, uint64_t code) const;

  const void* data_ = nullptr;
  uint64_t num_words_ = 0;
  uint64_t num_bits_ = 0;
  int32_t main_width_[4] = {0, 0, 0, 0};
  int32_t lexicon_width_[3] = {0, 0, 0};
  int32_t sub_width_[4] = {0, 0, 0, 0};  // sub_width_[0] doubles as profile 3's lexicon width
  bool profile_mode_ = false;
  bool broken_ = false;  // widths no stored array can have
  int64_t base_[4] = {0, 0, 0, 0};
  int32_t cumulative_width_[4] = {0, 0, 0, 0};
  uint64_t max_record_ = 0;  // num_bits_ / cumulative_width_[3], kept off the read path
  // Flat mode: elements below this have their code inside the data (and index < num_bits_).
  uint64_t flat_inside_ = 0;
  ProfileCode code_[4];
  bool any_lexicon_ = false;
  // Main widths of profiles 0-3, a byte each: a shift in place of a load per element.
  uint32_t packed_widths_ = 0;
  uint64_t widest_ = 0;  // the widest main width of the profiles in use
  // When every code used is at most kTableBits wide and some go through a lexicon: the
  // value of every code, profile p's code c at p << table_shift_ | c (flat arrays: c).
  // At most 4 << kTableBits entries, whatever the array's length.
  static constexpr int kTableBits = 8;
  std::vector<uint64_t> table_;
  int table_shift_ = 0;
  FlatCodeKind flat_code_kind_ = FlatCodeKind::kNone;
  // The table in 32 bits, for ProfiledValues; empty when it cannot serve.
  std::vector<uint32_t> table32_;
  // Sequential cursor.
  uint64_t cursor_word_ = 0;
  uint64_t cursor_bits_ = 0;
  int64_t cursor_pos_ = 0;
  int64_t next_index_ = -1;
};

// The read paths are inline: arrays sit in inner loops (one Get per transducer arc and
// column), and a call per field costs more than the field.

template <typename Words>
ABSL_ATTRIBUTE_ALWAYS_INLINE inline uint64_t ReaderBase<Words>::Field(int64_t pos, int width) const {
  if (width == 0) return 0;
  if (pos < 0 || static_cast<uint64_t>(pos) > num_bits_ ||
      static_cast<uint64_t>(width) > num_bits_ - static_cast<uint64_t>(pos)) {
    return 0;
  }
  // Both words lie inside the data now: p + width <= num_bits_.
  const uint64_t p = static_cast<uint64_t>(pos);
  const uint64_t lo = Words::Load(data_, p / 64) >> (p % 64);
  const uint64_t hi = Words::Load(data_, (p + width - 1) / 64) << ((64 - p % 64) % 64);
  return (lo | hi) & (width >= 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1);
}

template <typename Words>
ABSL_ATTRIBUTE_ALWAYS_INLINE inline uint64_t ReaderBase<Words>::Value(int profile, uint64_t code) const {
  if (profile < 3) {
    const int width = lexicon_width_[profile];
    if (width == 0) return code;
    // code < 2^main width <= 2^51, so the product stays far inside 64 bits.
    return Field(base_[profile] - static_cast<int64_t>((code + 1) * width), width);
  }
  if (sub_width_[0] == 0) return code;
  const uint64_t record = code >> 2;
  const int sub = static_cast<int>(code & 3);
  const uint64_t record_bits = static_cast<uint64_t>(cumulative_width_[3]);
  if (record > max_record_) return 0;  // outside the data whatever the base
  return Field(base_[3] - static_cast<int64_t>(record * record_bits) - cumulative_width_[sub],
               sub_width_[sub]);
}

template <typename Words>
ABSL_ATTRIBUTE_ALWAYS_INLINE inline uint64_t ReaderBase<Words>::FlatGet(size_t index) const {
  const int width = main_width_[3];
  if (width == 0) return Value(3, 0);
  if (index >= num_bits_) return Value(3, 0);
  return Value(3, Field(base_[3] + static_cast<int64_t>(index * width), width));
}

template <typename Words>
inline uint64_t ReaderBase<Words>::SharedGet(size_t index) const {
  if (broken_) return 0;
  if (!profile_mode_) return FlatGet(index);
  uint64_t word_index = 0;
  uint64_t bits = 0;
  int64_t pos = 0;
  Locate(index, &word_index, &bits, &pos);
  const int profile = static_cast<int>(bits & 3);
  return Value(profile, Field(pos, main_width_[profile]));
}

template <typename Words>
ABSL_ATTRIBUTE_ALWAYS_INLINE inline uint64_t ReaderBase<Words>::Get(size_t index) {
  if (broken_) return 0;
  if (!profile_mode_) return FlatGet(index);
  int64_t pos = 0;
  if (next_index_ >= 0 && index == static_cast<uint64_t>(next_index_)) {
    if (index % 32 != 0) {
      cursor_bits_ >>= 2;
    } else {
      // Step over the block word between elements 63 and 64.
      cursor_word_ += index % 128 == 64 ? 2 : 1;
      cursor_bits_ = Word(cursor_word_);
    }
    pos = cursor_pos_;
  } else {
    Locate(index, &cursor_word_, &cursor_bits_, &pos);
  }
  const int profile = static_cast<int>(cursor_bits_ & 3);
  const uint64_t code = Field(pos, main_width_[profile]);
  cursor_pos_ = pos + main_width_[profile];
  next_index_ = static_cast<int64_t>(index) + 1;
  return Value(profile, code);
}

template <typename Words>
ABSL_ATTRIBUTE_ALWAYS_INLINE inline uint64_t ReaderBase<Words>::SelectField(uint64_t pos,
                                                                           uint64_t width,
                                                                           uint64_t mask) const {
  // A field not wholly inside the data reads 0, as in Field; a negative position arrives
  // as a huge one. Outside fields load word 0 and are masked away.
  const bool inside = (width != 0) & (pos <= num_bits_) & (width <= num_bits_ - pos);
  const uint64_t first = inside ? pos : 0;
  const uint64_t last = inside ? pos + width - 1 : 0;
  const uint64_t lo = Words::Load(data_, first / 64) >> (first % 64);
  const uint64_t hi = Words::Load(data_, last / 64) << ((64 - first % 64) % 64);
  return (lo | hi) & mask & (uint64_t{0} - static_cast<uint64_t>(inside));
}

template <typename Words>
ABSL_ATTRIBUTE_ALWAYS_INLINE inline uint64_t ReaderBase<Words>::SelectValue(const ProfileCode& c,
                                                                           uint64_t code) const {
  const uint64_t record = code >> c.record_shift;
  const LexiconEntry& e = c.entry[code & c.entry_mask];
  // Wraps for records past max_record, whose reads are masked away.
  const uint64_t at = e.offset - record * c.stride;
  const uint64_t kept = uint64_t{0} - static_cast<uint64_t>(record <= c.max_record);
  const uint64_t entry = SelectField(at, e.width, e.mask) & kept;
  return (entry & c.use_lexicon) | (code & ~c.use_lexicon);
}

template <typename Words>
inline bool ReaderBase<Words>::FlatCodes(size_t begin, size_t count, uint32_t* out) const {
  if (flat_code_kind_ == FlatCodeKind::kNone) return false;
  if (count == 0) return true;
  if (count > flat_inside_ || begin > flat_inside_ - count) return false;
  const uint64_t width = code_[3].width;
  const uint64_t p = static_cast<uint64_t>(base_[3]) + begin * width;
  if (!ByteLoadsReach(p + (count - 1) * width, width)) return false;
  UnpackCodes(static_cast<const unsigned char*>(data_), 8 * num_words_, p,
              static_cast<uint32_t>(width), count, out);
  return true;
}

template <typename Words>
inline bool ReaderBase<Words>::ProfiledValues(size_t begin, size_t count, uint32_t* out,
                                              BatchCursor* cursor) const {
  if (table32_.empty() || count > 64) return false;
  if (count == 0) return true;
  uint64_t word_index = 0;
  uint64_t bits = 0;
  int64_t pos = 0;
  StartBatch(begin, cursor, &word_index, &bits, &pos);
  // No code reaches past its widest width from the first position on.
  if (pos < 0 || !ByteLoadsReach(static_cast<uint64_t>(pos) + count * widest_, widest_)) {
    return false;
  }
  // The profiles of the elements as one stream, gathered over the directory's words.
  uint64_t profiles[2] = {0, 0};
  size_t index = begin;
  for (size_t filled = 0; filled < count;) {
    const size_t take = std::min<size_t>(32 - index % 32, count - filled);
    const uint64_t part = take == 32 ? bits : bits & ((uint64_t{1} << (2 * take)) - 1);
    const size_t at = 2 * filled;
    profiles[at / 64] |= part << (at % 64);
    if (at % 64 != 0 && at % 64 + 2 * take > 64) profiles[at / 64 + 1] |= part >> (64 - at % 64);
    filled += take;
    index += take;
    if (index % 32 == 0) {
      // On over the block word between elements 63 and 64.
      word_index += index % 128 == 64 ? 2 : 1;
      bits = Word(word_index);
    } else {
      bits >>= 2 * take;
    }
  }
  ProfiledCodes codes;
  codes.data = static_cast<const unsigned char*>(data_);
  codes.num_bytes = 8 * num_words_;
  for (int p = 0; p < 4; ++p) {
    codes.widths[p] = static_cast<uint32_t>(code_[p].width);
    codes.masks[p] = static_cast<uint32_t>(code_[p].mask);
  }
  codes.table = table32_.data();
  codes.table_shift = static_cast<uint32_t>(table_shift_);
  const uint64_t end = DecodeProfiled(codes, profiles, count, static_cast<uint64_t>(pos), out);
  if (cursor != nullptr) *cursor = BatchCursor{index, word_index, bits, static_cast<int64_t>(end)};
  return true;
}

template <typename Words>
inline void ReaderBase<Words>::GetBatch(size_t begin, size_t count, uint64_t* out,
                                        BatchCursor* cursor) const {
  // Stores go through a restrict pointer: stores that might alias the reader's fields
  // would have the compiler reload them for every element.
  uint64_t* __restrict to = out;
  ForBatch(begin, count, [to](size_t k, uint64_t value) { to[k] = value; }, cursor);
}

template <typename Words>
template <typename Sink>
ABSL_ATTRIBUTE_ALWAYS_INLINE inline void ReaderBase<Words>::ForBatch(size_t begin, size_t count,
                                                                    Sink&& sink,
                                                                    BatchCursor* cursor) const {
  constexpr size_t kChunk = 16;
  if (broken_ || num_words_ == 0) {
    // Without data every field reads 0, and so does every lexicon entry.
    for (size_t k = 0; k < count; ++k) sink(k, 0);
    return;
  }
  // Locals, not members, in the loops: the sink's stores may alias anything.
  const uint64_t* const table = table_.empty() ? nullptr : table_.data();
  const unsigned char* const bytes = static_cast<const unsigned char*>(data_);
  if (!profile_mode_) {
    const ProfileCode& c = code_[3];
    const uint64_t width = c.width;
    const uint64_t mask = c.mask;
    if (count <= flat_inside_ && begin <= flat_inside_ - count) {
      // Every code lies inside the data: no bound per field.
      uint64_t p = static_cast<uint64_t>(base_[3]) + begin * width;
      if (count > 0 && ByteLoadsReach(p + (count - 1) * width, width)) {
        if (table != nullptr) {
          for (size_t k = 0; k < count; ++k, p += width) {
            sink(k, table[ByteLoad(bytes, p) & mask]);
          }
        } else if (!any_lexicon_) {
          for (size_t k = 0; k < count; ++k, p += width) sink(k, ByteLoad(bytes, p) & mask);
        } else {
          for (size_t k = 0; k < count; ++k, p += width) {
            sink(k, SelectValue(c, ByteLoad(bytes, p) & mask));
          }
        }
        return;
      }
      for (size_t k = 0; k < count; ++k, p += width) {
        const uint64_t lo = Words::Load(data_, p / 64) >> (p % 64);
        const uint64_t hi = Words::Load(data_, (p + width - 1) / 64) << ((64 - p % 64) % 64);
        const uint64_t code = (lo | hi) & mask;
        sink(k, table != nullptr ? table[code] : any_lexicon_ ? SelectValue(c, code) : code);
      }
      return;
    }
    for (size_t k = 0; k < count; ++k) sink(k, FlatGet(begin + k));
    return;
  }
  if (count == 0) return;
  uint64_t word_index = 0;
  uint64_t bits = 0;
  int64_t pos = 0;
  StartBatch(begin, cursor, &word_index, &bits, &pos);
  const uint32_t packed_widths = packed_widths_;
  const int table_shift = table_shift_;
  size_t index = begin;
  for (size_t done = 0; done < count; done += kChunk) {
    const size_t n = std::min(kChunk, count - done);
    // First where each code lies, then the codes: the positions form a chain through the
    // widths, the code reads do not.
    int64_t at[kChunk];
    uint32_t profile[kChunk];
    const int64_t first = pos;
    for (size_t k = 0; k < n; ++k) {
      const uint32_t p = static_cast<uint32_t>(bits & 3);
      profile[k] = p;
      at[k] = pos;
      pos += (packed_widths >> (8 * p)) & 0xff;
      // On to the next element's profile, over the block word between elements 63 and 64.
      ++index;
      if (index % 32 != 0) {
        bits >>= 2;
      } else {
        word_index += index % 128 == 64 ? 2 : 1;
        bits = Word(word_index);
      }
    }
    uint64_t codes[kChunk];
    if (first >= 0 && ByteLoadsReach(static_cast<uint64_t>(pos), widest_)) {
      // Every code lies inside the data, and so do the bytes loaded for it.
      for (size_t k = 0; k < n; ++k) {
        codes[k] = ByteLoad(bytes, static_cast<uint64_t>(at[k])) & code_[profile[k]].mask;
      }
    } else if (first >= 0 && static_cast<uint64_t>(pos) < num_bits_) {
      // Every code lies inside the data, and so does the word of a zero-width one.
      for (size_t k = 0; k < n; ++k) {
        const ProfileCode& c = code_[profile[k]];
        const uint64_t p = static_cast<uint64_t>(at[k]);
        const uint64_t lo = Words::Load(data_, p / 64) >> (p % 64);
        const uint64_t last = (p + c.width - (c.width != 0)) / 64;
        const uint64_t hi = Words::Load(data_, last) << ((64 - p % 64) % 64);
        codes[k] = (lo | hi) & c.mask;
      }
    } else {
      for (size_t k = 0; k < n; ++k) {
        const ProfileCode& c = code_[profile[k]];
        codes[k] = SelectField(static_cast<uint64_t>(at[k]), c.width, c.mask);
      }
    }
    if (table != nullptr) {
      for (size_t k = 0; k < n; ++k) {
        sink(done + k, table[(uint64_t{profile[k]} << table_shift) | codes[k]]);
      }
    } else if (any_lexicon_) {
      for (size_t k = 0; k < n; ++k) sink(done + k, SelectValue(code_[profile[k]], codes[k]));
    } else {
      for (size_t k = 0; k < n; ++k) sink(done + k, codes[k]);
    }
  }
  if (cursor != nullptr) *cursor = BatchCursor{index, word_index, bits, pos};
}

}  // namespace shrunk_array_internal

class ShrunkArray {
 public:
  static constexpr uint64_t kOffsetMax = (uint64_t{1} << 51) - 1;

  // Reads data words that are 8-byte aligned 64-bit integers in host order.
  // Does not own the data; one thread at a time for Get, any number for SharedGet.
  using BatchCursor = shrunk_array_internal::BatchCursor;

  class Reader : public shrunk_array_internal::ReaderBase<shrunk_array_internal::AlignedWords> {
   public:
    // A new unbound reader, owned by the caller.
    static std::unique_ptr<Reader> New();

    // Decodes both header words; `data` holds `num_words` words and must outlive the
    // binding. Resets the sequential cursor.
    void Bind(const uint64_t* data, size_t num_words, const uint64_t* header) {
      BindWords(data, num_words, header);
    }
    // One-word header: flat mode with raw codes (header word 0 only).
    void Bind1(const uint64_t* data, size_t num_words, const uint64_t* header) {
      Bind1Words(data, num_words, header);
    }

   protected:
    Reader() = default;
  };

  // The same over bytes at any address, each word assembled as little-endian.
  class UnalignedLittleEndianReader
      : public shrunk_array_internal::ReaderBase<
            shrunk_array_internal::UnalignedLittleEndianWords> {
   public:
    static std::unique_ptr<UnalignedLittleEndianReader> New();

    void Bind(const void* data, size_t num_words, const uint64_t* header) {
      BindWords(data, num_words, header);
    }
    void Bind1(const void* data, size_t num_words, const uint64_t* header) {
      Bind1Words(data, num_words, header);
    }

   protected:
    UnalignedLittleEndianReader() = default;
  };

  // Encodes `values[0 .. n)` into the two header words and data words appended to `*out`
  // (words already in it stay in front; every bit position counts from its start),
  // choosing the layout with the fewest bits among those `complexity` allows: 1 the flat
  // layout, 2 adds a last lexicon and direct profiles, 3 adds profile lexicons. The output
  // depends on the values alone, so equal inputs give equal bytes.
  // REQUIRES: 1 <= complexity <= 3 (checked); bit positions stay below kOffsetMax.
  static void Write(const uint64_t* values, size_t n, int complexity, uint64_t* header,
                    std::vector<uint64_t>* out);
  static void Write(const uint32_t* values, size_t n, int complexity, uint64_t* header,
                    std::vector<uint64_t>* out);
  static void Write(const uint16_t* values, size_t n, int complexity, uint64_t* header,
                    std::vector<uint64_t>* out);
  static void Write(const uint8_t* values, size_t n, int complexity, uint64_t* header,
                    std::vector<uint64_t>* out);

#if __cplusplus >= 202002L
  // A copy of `words` in a new allocation owned by the caller. (The rest of this header
  // stays C++17-clean for the transducer units, which OpenFst confines to C++17.)
  static std::unique_ptr<uint64_t[]> Copy(std::span<const uint64_t> words);
#endif

  // Checks what the header alone fixes against `num_words` data words: widths of at most
  // 64 bits, lexicons and offset base inside the data, a word-aligned directory. A data
  // loss status names the first fault.
  static absl::Status CheckLayout(const uint64_t* header, size_t num_words);
};

#endif  // LEXORA_UTIL_CODING_SHRUNK_ARRAY_H_
