#include "base/bit_set.h"

namespace lexora {
namespace {

// Mask of the bits [begin, end) of one word; REQUIRES: begin < end <= 32.
uint32_t WordMask(size_t begin, size_t end) {
  const uint32_t high = end == BitSet::kBitsPerWord ? ~uint32_t{0} : (uint32_t{1} << end) - 1;
  return high & ~((uint32_t{1} << begin) - 1);
}

}  // namespace

void BitSet::Resize(size_t size) {
  words_.resize((size + kBitsPerWord - 1) / kBitsPerWord, 0);
  size_ = size;
  // Keep the unused tail of the last word clear, so that a later growth reads clear bits.
  if (size % kBitsPerWord != 0) words_.back() &= WordMask(0, size % kBitsPerWord);
}

void BitSet::ApplyRange(size_t begin, size_t end, bool value) {
  while (begin < end) {
    const size_t word = begin / kBitsPerWord;
    const size_t first = begin % kBitsPerWord;
    const size_t last =
        end - word * kBitsPerWord < kBitsPerWord ? end - word * kBitsPerWord : kBitsPerWord;
    const uint32_t mask = WordMask(first, last);
    if (value) {
      words_[word] |= mask;
    } else {
      words_[word] &= ~mask;
    }
    begin = word * kBitsPerWord + last;
  }
}

size_t BitSet::FindFirstClear(size_t from) const {
  if (from >= size_) return npos;
  size_t word = from / kBitsPerWord;
  // Treat the bits below `from` as set so that they are skipped.
  uint32_t inverted = ~words_[word];
  if (from % kBitsPerWord != 0) inverted &= ~WordMask(0, from % kBitsPerWord);
  while (true) {
    if (inverted != 0) {
      const size_t index = word * kBitsPerWord + static_cast<size_t>(__builtin_ctz(inverted));
      return index < size_ ? index : npos;
    }
    if (++word >= words_.size()) return npos;
    inverted = ~words_[word];
  }
}

size_t BitSet::FindLastSet(size_t to) const {
  if (size_ == 0) return npos;
  if (to >= size_) to = size_ - 1;
  size_t word = to / kBitsPerWord;
  uint32_t bits = words_[word] & WordMask(0, to % kBitsPerWord + 1);
  while (true) {
    if (bits != 0) return word * kBitsPerWord + (kBitsPerWord - 1 - __builtin_clz(bits));
    if (word == 0) return npos;
    bits = words_[--word];
  }
}

size_t BitSet::Count() const {
  size_t count = 0;
  for (uint32_t word : words_) count += static_cast<size_t>(__builtin_popcount(word));
  return count;
}

std::string BitSet::ToString() const {
  std::string text(size_, '0');
  for (size_t i = 0; i < size_; ++i) {
    if (Test(i)) text[i] = '1';
  }
  return text;
}

}  // namespace lexora
