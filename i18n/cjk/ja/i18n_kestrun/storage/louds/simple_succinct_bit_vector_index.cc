/*
 * Answers rank and select queries on a bit array that is read in place. Init walks the words once,
 * recording the number of 1 bits before each chunk and a final total, then samples those counts
 * for the select lookups. A rank starts from its chunk's count and adds popcounts of the words
 * after it. A select searches the same counts for the right chunk and then scans its words.
 * Queries need a successful Init first.
 */
#include "i18n/cjk/ja/i18n_kestrun/storage/louds/simple_succinct_bit_vector_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/logging.h"

namespace i18n_kestrun::storage::louds {

SimpleSuccinctBitVectorIndex::SimpleSuccinctBitVectorIndex(int chunk_size)
    : chunk_size_(chunk_size) {
  // Chunks are converted to 32-bit words by dividing by 4, so each must hold a whole, nonzero
  // number of words.
  LX_CHECK(chunk_size > 0 && chunk_size % 4 == 0) << chunk_size;
}

uint32_t SimpleSuccinctBitVectorIndex::Word(int word_index) const {
  uint32_t word;
  // Copying the bytes lets data_ start at any address, where a cast to a uint32_t pointer would
  // demand alignment.
  std::memcpy(&word, data_ + 4 * static_cast<size_t>(word_index), 4);
  // Little-endian words keep the bit numbering of the bytes.
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
  return word;
}

bool SimpleSuccinctBitVectorIndex::Init(const uint8_t* data, int length,
                                        size_t select0_lookup_size,
                                        size_t select1_lookup_size) {
  Reset();
  if (length < 0 || length % 4 != 0) {
    LX_LOG(ERROR) << "Check failed: chunk_length + 1 == index->size() (bit array of "
                  << length << " bytes)";
    return false;
  }
  data_ = data;
  length_ = length;
  const int words = length / 4;
  const int words_per_chunk = chunk_size_ / 4;
  index_.reserve(static_cast<size_t>((length + chunk_size_ - 1) / chunk_size_) + 1);
  int count = 0;
  for (int w = 0; w < words; ++w) {
    if (w % words_per_chunk == 0) index_.push_back(count);
    count += std::popcount(Word(w));
  }
  index_.push_back(count);

  // Entry t is the first index_ position with at least unit * t matching bits before it. With 100
  // ones and a lookup size of 4 the unit is 25 and the targets are 25, 50, 75 and 100. The leading
  // 0 and the closing last position bracket them, so a lookup size of 0 still gives a full search
  // range.
  auto build = [this](size_t lookup_size, int total, bool zeros, int* unit,
                      std::vector<size_t>* lookup) {
    *unit = std::max(1, lookup_size == 0 ? total : total / static_cast<int>(lookup_size));
    lookup->reserve(lookup_size + 2);
    lookup->push_back(0);
    for (size_t t = 1; t <= lookup_size; ++t) {
      const long long target = static_cast<long long>(*unit) * static_cast<long long>(t);
      size_t lo = 0, hi = index_.size() - 1;
      while (lo < hi) {
        const size_t mid = (lo + hi) / 2;
        const int value = zeros ? ZerosBefore(mid) : index_[mid];
        if (value >= target) {
          hi = mid;
        } else {
          lo = mid + 1;
        }
      }
      lookup->push_back(lo);
    }
    lookup->push_back(index_.size() - 1);
  };
  build(select0_lookup_size, GetNum0Bits(), true, &select0_unit_, &select0_lookup_);
  build(select1_lookup_size, GetNum1Bits(), false, &select1_unit_, &select1_lookup_);
  return true;
}

void SimpleSuccinctBitVectorIndex::Reset() {
  data_ = nullptr;
  length_ = 0;
  index_.clear();
  select0_unit_ = 1;
  select0_lookup_.clear();
  select1_unit_ = 1;
  select1_lookup_.clear();
}

int SimpleSuccinctBitVectorIndex::Rank1(int n) const {
  const int chunk_bits = chunk_size_ * 8;
  // With 32-byte chunks and n = 300, c is 1 and covers 256 bits, word 8 is counted whole, and the
  // low 12 bits of word 9 complete the sum.
  const int c = n / chunk_bits;
  int result = index_[static_cast<size_t>(c)];
  const int last_word = n / 32;
  for (int w = c * (chunk_size_ / 4); w < last_word; ++w) result += std::popcount(Word(w));
  if (n % 32 != 0) result += std::popcount(Word(last_word) & ((1u << (n % 32)) - 1));
  return result;
}

template <bool kZeros>
int SimpleSuccinctBitVectorIndex::Select(int n) const {
  const int total = kZeros ? GetNum0Bits() : GetNum1Bits();
  if (n < 1 || n > total) return bits();
  const std::vector<size_t>& lookup = kZeros ? select0_lookup_ : select1_lookup_;
  const int unit = kZeros ? select0_unit_ : select1_unit_;
  const size_t t = std::min(static_cast<size_t>(n / unit), lookup.size() - 2);
  auto before = [this](size_t j) { return kZeros ? ZerosBefore(j) : index_[j]; };
  size_t lo = lookup[t], hi = lookup[t + 1];
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    if (before(mid) >= n) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  // The search ends at the first entry with at least n matching bits before it. Entry 0 has none
  // and n >= 1, so lo is at least 1 and the wanted bit lies in the preceding chunk.
  const size_t chunk = lo - 1;
  int r = n - before(chunk);
  int w = static_cast<int>(chunk) * (chunk_size_ / 4);
  const int words = length_ / 4;
  for (; w < words; ++w) {
    const uint32_t word = kZeros ? ~Word(w) : Word(w);
    const int count = std::popcount(word);
    if (count >= r) {
      uint32_t bits_left = word;
      // Each step clears the lowest set bit: 0b10110 with r = 2 becomes 0b10100, whose lowest set
      // bit is at position 2.
      for (int i = 1; i < r; ++i) bits_left &= bits_left - 1;
      return w * 32 + std::countr_zero(bits_left);
    }
    r -= count;
  }
  return bits();
}

int SimpleSuccinctBitVectorIndex::Select0(int n) const { return Select<true>(n); }
int SimpleSuccinctBitVectorIndex::Select1(int n) const { return Select<false>(n); }

}  // namespace i18n_kestrun::storage::louds
