// Rank and select over a bit array read in place (bit i is bit i mod 8 of byte i / 8).
//
// The index holds one count per chunk; the select lookups narrow the binary search over
// it. The bit array must outlive the index. Immutable after Init: reads may run in
// parallel.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_STORAGE_LOUDS_SIMPLE_SUCCINCT_BIT_VECTOR_INDEX_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_STORAGE_LOUDS_SIMPLE_SUCCINCT_BIT_VECTOR_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace i18n_kestrun::storage::louds {

class SimpleSuccinctBitVectorIndex {
 public:
  // `chunk_size` in bytes, a positive multiple of 4.
  explicit SimpleSuccinctBitVectorIndex(int chunk_size = 32);

  // Builds the index and the lookups; false (logged) when `length` is not a multiple of 4.
  bool Init(const uint8_t* data, int length, size_t select0_lookup_size,
            size_t select1_lookup_size);
  void Reset();

  // 1 bits at positions [0, n). REQUIRES: 0 <= n <= bits().
  int Rank1(int n) const;
  int Rank0(int n) const { return n - Rank1(n); }
  // Position of the n-th 0 / 1 bit, n counted from 1; bits() when there is no such bit.
  int Select0(int n) const;
  int Select1(int n) const;

  bool Get(int n) const { return (data_[n / 8] >> (n % 8)) & 1; }
  int bits() const { return length_ * 8; }
  int GetNum0Bits() const { return bits() - GetNum1Bits(); }
  int GetNum1Bits() const { return index_.empty() ? 0 : index_.back(); }

 private:
  uint32_t Word(int word_index) const;
  int ZerosBefore(size_t j) const {
    return static_cast<int>(j) * chunk_size_ * 8 - index_[j];
  }
  template <bool kZeros>
  int Select(int n) const;

  const uint8_t* data_ = nullptr;
  int length_ = 0;
  int chunk_size_;
  std::vector<int> index_;
  int select0_unit_ = 1;
  std::vector<size_t> select0_lookup_;  // positions in index_
  int select1_unit_ = 1;
  std::vector<size_t> select1_lookup_;
};

}  // namespace i18n_kestrun::storage::louds

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_STORAGE_LOUDS_SIMPLE_SUCCINCT_BIT_VECTOR_INDEX_H_
