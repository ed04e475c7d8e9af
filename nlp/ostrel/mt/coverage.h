// The source words a partial translation covers: one bit per word, 64 to a machine word,
// so that the search copies, compares and scans coverages a machine word at a time. A
// coverage of up to 128 words keeps its bits inline.
//
// Coverages order as vectors of bools do (lexicographically, an uncovered word before a
// covered one, a prefix before its extensions), so maps keyed by them walk in the same
// order as maps keyed by std::vector<bool>.
#ifndef LEXORA_NLP_OSTREL_MT_COVERAGE_H_
#define LEXORA_NLP_OSTREL_MT_COVERAGE_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "absl/container/inlined_vector.h"

namespace ostrel_mt {

class Coverage {
 public:
  Coverage() = default;
  // `size` words, none covered.
  explicit Coverage(int size) : size_(size), words_(WordsFor(size), 0) {}
  // Implicit, for callers that hold their coverage as bools.
  Coverage(const std::vector<bool>& bits)  // NOLINT(google-explicit-constructor)
      : Coverage(static_cast<int>(bits.size())) {
    for (int i = 0; i < size_; ++i) {
      if (bits[static_cast<size_t>(i)]) Set(i);
    }
  }
  Coverage(std::initializer_list<bool> bits)  // NOLINT(google-explicit-constructor)
      : Coverage(std::vector<bool>(bits)) {}

  int size() const { return size_; }
  bool empty() const { return size_ == 0; }
  // REQUIRES: 0 <= i < size().
  bool operator[](int i) const { return (words_[i >> 6] >> (i & 63) & 1) != 0; }
  void Set(int i) { words_[i >> 6] |= uint64_t{1} << (i & 63); }
  void Clear(int i) { words_[i >> 6] &= ~(uint64_t{1} << (i & 63)); }

  // The first uncovered word at or after `from`, or size() when there is none.
  int NextUncovered(int from) const { return Next(from, ~uint64_t{0}); }
  // The first covered word at or after `from`, or size() when there is none.
  int NextCovered(int from) const { return Next(from, 0); }
  // The covered words in [from, to), the range cut to [0, size()).
  int CountCovered(int from, int to) const {
    if (from < 0) from = 0;
    if (to > size_) to = size_;
    int count = 0;
    while (from < to) {
      const size_t k = static_cast<size_t>(from) >> 6;
      const int bit = from & 63;
      const int span = to - from < 64 - bit ? to - from : 64 - bit;
      const uint64_t mask = span == 64 ? ~uint64_t{0} : ((uint64_t{1} << span) - 1) << bit;
      count += std::popcount(words_[k] & mask);
      from += span;
    }
    return count;
  }

  std::vector<bool> ToBits() const {
    std::vector<bool> bits(static_cast<size_t>(size_));
    for (int i = 0; i < size_; ++i) bits[static_cast<size_t>(i)] = (*this)[i];
    return bits;
  }

  friend bool operator==(const Coverage& a, const Coverage& b) {
    return a.size_ == b.size_ && a.words_ == b.words_;
  }
  friend bool operator<(const Coverage& a, const Coverage& b) {
    // Bits past size() are always clear, so the common words compare whole; only the
    // last one a shorter coverage holds in part needs its tail cut off.
    const int common = a.size_ < b.size_ ? a.size_ : b.size_;
    const size_t full = static_cast<size_t>(common) / 64;
    for (size_t k = 0; k <= full && k < a.words_.size() && k < b.words_.size(); ++k) {
      uint64_t x = a.words_[k] ^ b.words_[k];
      if (k == full) x &= (uint64_t{1} << (common & 63)) - 1;
      if (x != 0) return (a.words_[k] >> std::countr_zero(x) & 1) == 0;
    }
    return a.size_ < b.size_;
  }

 private:
  static size_t WordsFor(int size) { return (static_cast<size_t>(size) + 63) / 64; }

  // The first word at or after `from` whose bit differs from the bits of `flip`'s.
  int Next(int from, uint64_t flip) const {
    if (from >= size_) return size_;
    size_t k = static_cast<size_t>(from) >> 6;
    uint64_t w = (words_[k] ^ flip) & (~uint64_t{0} << (from & 63));
    while (w == 0) {
      if (++k == words_.size()) return size_;
      w = words_[k] ^ flip;
    }
    const int i = static_cast<int>(k * 64) + std::countr_zero(w);
    return i < size_ ? i : size_;
  }

  int size_ = 0;
  absl::InlinedVector<uint64_t, 2> words_;
};

}  // namespace ostrel_mt

#endif  // LEXORA_NLP_OSTREL_MT_COVERAGE_H_
