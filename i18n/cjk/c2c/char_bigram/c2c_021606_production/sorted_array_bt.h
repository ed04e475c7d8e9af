// A read-only view over one sorted-array dictionary, used in place.
//
// Layout (little-endian): seven 32-bit words N, W, ka, kb, value, a_size, b_size; table A,
// 2^ka + 1 range-index entries of W bits packed least significant bit first into 32-bit
// words, plus 4 spare bytes; table B, N records of kb/8 key bytes and value/8 value bytes,
// sorted by key. Entry p of table A is the first record whose key prefix (the first ka/8
// key bytes, little-endian) is p.
#ifndef LEXORA_I18N_CJK_C2C_CHAR_BIGRAM_C2C_021606_PRODUCTION_SORTED_ARRAY_BT_H_
#define LEXORA_I18N_CJK_C2C_CHAR_BIGRAM_C2C_021606_PRODUCTION_SORTED_ARRAY_BT_H_

#include <cstddef>
#include <cstdint>

namespace c2c_021606_production {

// Does not own the bytes, which must outlive it. Immutable; safe to share between threads.
class SortedArrayBT {
 public:
  // A view over data[0, size). The dictionaries are compiled into the program, so a
  // malformed one is a fault of the program: it stops with a check failure.
  static SortedArrayBT* CreateSortedArray(const char* data, size_t size);

  // Looks up a key of ka/8 + kb/8 bytes; on a hit copies the value/8 value bytes to
  // value_out. Of equal keys, whichever the search meets first answers.
  bool GetValueByteAligned(const char* key, char* value_out) const;

  uint32_t num_keys() const { return num_keys_; }
  int key_bytes() const { return static_cast<int>(a_bytes_ + b_bytes_key_); }
  int value_bytes() const { return static_cast<int>(value_bytes_); }

 private:
  SortedArrayBT(uint32_t num_keys, uint32_t ceil_log2_num_keys, uint32_t ka_bits,
                uint32_t kb_bits, uint32_t value_bits, const uint8_t* table_a, uint32_t a_size,
                const uint8_t* table_b, uint32_t b_size);

  // Entry i of table A.
  uint32_t RangeIndex(uint32_t i) const;

  uint32_t num_keys_;
  uint32_t ceil_log2_num_keys_;
  uint32_t ka_bits_;
  // The header's bit widths; look-ups use the byte widths below.
  [[maybe_unused]] uint32_t kb_bits_;
  [[maybe_unused]] uint32_t value_bits_;
  uint32_t a_bytes_;      // key prefix bytes
  uint32_t b_bytes_key_;  // key bytes in a record
  uint32_t value_bytes_;
  uint32_t b_bytes_;      // record size
  const uint8_t* table_a_;
  const uint8_t* table_b_;
};

}  // namespace c2c_021606_production

#endif  // LEXORA_I18N_CJK_C2C_CHAR_BIGRAM_C2C_021606_PRODUCTION_SORTED_ARRAY_BT_H_
