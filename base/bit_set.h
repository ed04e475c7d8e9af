// A growable set of bits stored in 32-bit words, with the searches a first-fit range
// allocator needs: the first clear bit at or after an index and the last set bit at or
// before one.
//
//   lexora::BitSet bits(512);        // 512 clear bits
//   bits.SetRange(0, 2);             // bits 0 and 1
//   size_t free = bits.FindFirstClear(0);   // 2
//   bits.Resize(1024);               // the new bits are clear
//
// Bits past size() inside the last word are always clear. Searches cost one step per
// word. Thread safety: none.
#ifndef LEXORA_BASE_BIT_SET_H_
#define LEXORA_BASE_BIT_SET_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lexora {

class BitSet {
 public:
  static constexpr size_t kBitsPerWord = 32;
  // No such bit.
  static constexpr size_t npos = ~size_t{0};

  BitSet() = default;
  explicit BitSet(size_t size) { Resize(size); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::vector<uint32_t>& words() const { return words_; }

  // Grows with clear bits or drops the bits from `size` on.
  void Resize(size_t size);

  // REQUIRES: index < size().
  bool Test(size_t index) const {
    return (words_[index / kBitsPerWord] >> (index % kBitsPerWord)) & 1u;
  }
  void Set(size_t index) { words_[index / kBitsPerWord] |= Mask(index); }
  void Clear(size_t index) { words_[index / kBitsPerWord] &= ~Mask(index); }

  // Bits [begin, end). REQUIRES: begin <= end <= size().
  void SetRange(size_t begin, size_t end) { ApplyRange(begin, end, true); }
  void ClearRange(size_t begin, size_t end) { ApplyRange(begin, end, false); }

  // The first clear bit at an index of at least `from`, or npos.
  size_t FindFirstClear(size_t from) const;
  // The last set bit at an index of at most `to` (clamped to size() - 1), or npos.
  size_t FindLastSet(size_t to) const;

  // Number of set bits.
  size_t Count() const;

  // One character per bit, bit 0 first: "0110".
  std::string ToString() const;

 private:
  static uint32_t Mask(size_t index) { return uint32_t{1} << (index % kBitsPerWord); }
  void ApplyRange(size_t begin, size_t end, bool value);

  std::vector<uint32_t> words_;
  size_t size_ = 0;
};

}  // namespace lexora

#endif  // LEXORA_BASE_BIT_SET_H_
