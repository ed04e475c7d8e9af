/*
 * Reads a sorted dictionary in place from a byte block: a header of seven words, a bit-packed
 * range index (table A) and fixed-width records (table B). The factory splits the block, and the
 * constructor checks that sizes and index entries agree. A lookup uses the first key bytes to pick
 * a range from the index, then searches that range for the rest of the key.
 */
#include "i18n/cjk/c2c/char_bigram/c2c_021606_production/sorted_array_bt.h"

#include <cstring>

#include "absl/strings/str_format.h"
#include "base/logging.h"
#include "i18n/cjk/c2c/char_bigram/c2c_021606_production/c2c_assert.h"

namespace c2c_021606_production {

void C2CAssertionFailed(const char* file, int line, const char* condition) {
  LX_LOG(FATAL) << absl::StrFormat("FATAL ERROR: assertion error in %s line %d: %s", file, line,
                                   condition);
  __builtin_unreachable();
}

namespace {

constexpr size_t kHeaderWords = 7;

// Assembling the word from bytes gives the same result on any host byte order and needs no
// alignment.
uint32_t ReadU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Unsigned little-endian integer of the first `n` (at most 4) bytes.
uint32_t ReadPrefix(const uint8_t* p, uint32_t n) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < n; ++i) v |= uint32_t{p[i]} << (8 * i);
  return v;
}

}  // namespace

// The caller owns the result, which keeps pointers into data, so data must outlive it. A block
// holding only the 28-byte header is refused.
SortedArrayBT* SortedArrayBT::CreateSortedArray(const char* data, size_t data_size) {
  C2C_ASSERT(data_size > (sizeof(uint32_t) * 7));
  const auto* orig_data = reinterpret_cast<const uint8_t*>(data);
  const uint8_t* p = orig_data;
  uint32_t header[kHeaderWords];
  for (uint32_t& word : header) {
    word = ReadU32(p);
    p += 4;
  }
  const uint32_t a_size = header[5];
  const uint32_t b_size = header[6];
  const uint8_t* table_a = p;
  // 64-bit sums: the sizes come from the data itself.
  const uint64_t end = (p - orig_data) + uint64_t{a_size} + b_size;
  C2C_ASSERT(end == data_size);
  p += a_size;
  const uint8_t* table_b = p;
  p += b_size;
  C2C_ASSERT(static_cast<size_t>(p - orig_data) == data_size);
  return new SortedArrayBT(header[0], header[1], header[2], header[3], header[4], table_a, a_size,
                           table_b, b_size);
}

SortedArrayBT::SortedArrayBT(uint32_t num_keys, uint32_t ceil_log2_num_keys, uint32_t ka_bits,
                             uint32_t kb_bits, uint32_t value_bits, const uint8_t* table_a,
                             uint32_t a_size, const uint8_t* table_b, uint32_t b_size)
    : num_keys_(num_keys),
      ceil_log2_num_keys_(ceil_log2_num_keys),
      ka_bits_(ka_bits),
      kb_bits_(kb_bits),
      value_bits_(value_bits),
      a_bytes_(ka_bits / 8),
      b_bytes_key_(kb_bits / 8),
      value_bytes_(value_bits / 8),
      b_bytes_(kb_bits / 8 + value_bits / 8),
      table_a_(table_a),
      table_b_(table_b) {
  // The widths are checked before any shift by them.
  C2C_ASSERT(ceil_log2_num_keys_ >= 1 && ceil_log2_num_keys_ < 32 &&
             (1u << (ceil_log2_num_keys_ - 1)) < num_keys_);
  // With the check above, this makes the width the rounded-up log2 of the count: 3 keys need width
  // 2, as 2 < 3 <= 4.
  C2C_ASSERT(num_keys_ <= (1u << (ceil_log2_num_keys_)));
  C2C_ASSERT(ka_bits_ < 32);
  C2C_ASSERT(ceil_log2_num_keys_ < 32);
  const uint64_t range_index_a = uint64_t{1} << ka_bits_;
  // One entry per prefix plus a closing one, rounded up to bytes, plus 4 spare: 8 prefix bits and
  // width 2 give (257 * 2 + 7) / 8 + 4 = 69.
  C2C_ASSERT(((range_index_a + 1) * ceil_log2_num_keys_ + 7) / 8 + 4 == a_size);
  C2C_ASSERT((uint64_t{num_keys_} * b_bytes_) == b_size);
  // Bounding the entries here keeps every record a lookup visits inside table B.
  for (uint64_t i = 0; i < range_index_a; ++i) {
    const uint32_t index_to_table_b = RangeIndex(static_cast<uint32_t>(i));
    C2C_ASSERT(index_to_table_b <= num_keys_);
  }
  const uint32_t index_to_table_b = RangeIndex(static_cast<uint32_t>(range_index_a));
  // The closing entry is the end of the last prefix's range. It must fit the index width, so a
  // count that is a power of two fails here.
  C2C_ASSERT(index_to_table_b == num_keys_);
}

uint32_t SortedArrayBT::RangeIndex(uint32_t i) const {
  // Entry 229 at width 2 starts at bit 458, which is word 14, shift 10. At width 3, entry 10
  // starts at bit 30 and needs the next word too.
  const uint64_t bit = uint64_t{i} * ceil_log2_num_keys_;
  const uint8_t* word = table_a_ + (bit / 32) * 4;
  const uint32_t shift = static_cast<uint32_t>(bit % 32);
  uint64_t bits = ReadU32(word);
  // The spare bytes after the last entry keep the word an entry runs into readable.
  if (shift + ceil_log2_num_keys_ > 32) bits |= uint64_t{ReadU32(word + 4)} << 32;
  return static_cast<uint32_t>((bits >> shift) & ((uint64_t{1} << ceil_log2_num_keys_) - 1));
}

bool SortedArrayBT::GetValueByteAligned(const char* key, char* value_out) const {
  const auto* k = reinterpret_cast<const uint8_t*>(key);
  const uint32_t prefix = ReadPrefix(k, a_bytes_);
  uint32_t lo = RangeIndex(prefix);
  // The next prefix's start is this one's end, and the closing entry makes this valid for the
  // highest prefix. Equal bounds mean no keys.
  uint32_t hi = RangeIndex(prefix + 1);
  const uint8_t* rest = k + a_bytes_;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const uint8_t* record = table_b_ + static_cast<size_t>(mid) * b_bytes_;
    // The search relies on records within a prefix being in ascending unsigned byte order, as
    // memcmp compares. Among duplicate keys, whichever record is hit first answers.
    const int c = std::memcmp(rest, record, b_bytes_key_);
    if (c == 0) {
      std::memcpy(value_out, record + b_bytes_key_, value_bytes_);
      return true;
    }
    if (c < 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return false;
}

}  // namespace c2c_021606_production
