// The bit vector of a marisa trie image (0.2.6 layout, 64-bit words), as marisa writes it:
//
//   array    u64 byte count, the bytes, zero padding to 8
//   vector   array of u64 words (bit i is bit i % 64 of word i / 64), u32 bit count,
//            u32 one count, array of rank entries, array of u32 select-0 hints, array of
//            u32 select-1 hints
//   rank     one 12-byte entry per 512-bit block and one more: u32 ones before the block,
//            then the ones before each of the block's words 1 to 7, packed as
//            7 | 8 << 7 | 8 << 15 | 9 << 23 bits and 9 | 9 << 9 | 9 << 18 bits
//   select   the position of every 512th zero (one) and then the bit count; empty when the
//            vector was built without that index
//
// A vector that is only read bit by bit (a tail's end flags) carries no rank entries.
// Nothing here trusts the image: the reader checks every length against the bytes, the
// checker recomputes every derived number from the bits, and only a checked vector is
// queried.
#ifndef LEXORA_UTIL_MARISA_IMAGE_BIT_VECTOR_IMAGE_H_
#define LEXORA_UTIL_MARISA_IMAGE_BIT_VECTOR_IMAGE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"

namespace lexora::marisa_image {

// Ones in a word. Without the popcount instruction in the target, std::popcount is a
// library call; the multiply form inlines and is several times faster on the query paths.
inline int PopCount64(uint64_t x) {
#if defined(__POPCNT__)
  return __builtin_popcountll(x);
#else
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((x * 0x0101010101010101ull) >> 56);
#endif
}

// A DataLoss status "<part>: <fault>".
absl::Status ImageDamaged(const std::string& part, const std::string& fault);

// Where an array of the image lies (offset of its first element, element count).
struct ImageArray {
  size_t offset = 0;
  size_t count = 0;
};

// A cursor over image bytes; every read is checked against their end.
class ImageReader {
 public:
  explicit ImageReader(std::string_view bytes) : bytes_(bytes) {}

  // REQUIRES: offset + sizeof(T) <= size().
  template <typename T>
  T Load(size_t offset) const {
    T value;
    std::memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }

  size_t size() const { return bytes_.size(); }
  size_t position() const { return pos_; }
  size_t remaining() const { return bytes_.size() - pos_; }

  template <typename T>
  absl::Status Read(const std::string& part, T* value) {
    if (remaining() < sizeof(T)) return ImageDamaged(part, "the image ends inside it");
    *value = Load<T>(pos_);
    pos_ += sizeof(T);
    return absl::OkStatus();
  }
  // An array of elements of `element_size` bytes and its padding.
  absl::Status ReadArray(const std::string& part, size_t element_size, ImageArray* array);

 private:
  std::string_view bytes_;
  size_t pos_ = 0;
};

// A bit vector with its rank and select indexes, where the image holds them.
struct BitVectorImage {
  std::string name;  // the part named in statuses
  const ImageReader* image = nullptr;
  ImageArray units;
  uint32_t size = 0;
  uint32_t num_1s = 0;
  ImageArray ranks;
  ImageArray select0s;
  ImageArray select1s;

  uint64_t Unit(size_t k) const { return image->Load<uint64_t>(units.offset + 8 * k); }
  bool Get(size_t i) const { return ((Unit(i / 64) >> (i % 64)) & 1) != 0; }
  // The word's bits that lie inside the vector, inverted when counting zeros.
  uint64_t Word(size_t k, bool ones) const {
    uint64_t w = ones ? Unit(k) : ~Unit(k);
    const size_t end = size - 64 * k;
    if (end < 64) w &= (uint64_t{1} << end) - 1;
    return w;
  }
};

// Reads a vector at the reader's cursor, checking only that its arrays fit.
absl::Status ReadBitVectorImage(ImageReader& reader, std::string name, BitVectorImage* bits);

// Checks the word count, the bits past the end, the one count and every rank entry and
// select hint against the bits. The `needs_` flags make a missing index a fault; a vector
// without rank entries must then also have no select hints.
absl::Status CheckBitVectorImage(const BitVectorImage& bits, bool needs_rank,
                                 bool needs_select0, bool needs_select1);

// The image marisa writes for `size` bits held in `units` (at least (size + 63) / 64
// words, nothing set past the end), with rank entries and the select hints asked for.
// Empty when size does not fit in 32 bits.
std::string WriteBitVectorImage(const uint64_t* units, size_t size, bool enables_select0,
                                bool enables_select1);

// Rank and select over a checked vector with rank entries, read in place. The view does
// not own the bytes; they must outlive it.
class RankSelectView {
 public:
  RankSelectView() = default;
  // REQUIRES: CheckBitVectorImage(bits, true, ...) passed; `base` is the reader's first
  // byte.
  RankSelectView(const uint8_t* base, const BitVectorImage& bits);

  size_t size() const { return size_; }
  size_t num_1s() const { return num_1s_; }
  size_t num_0s() const { return size_ - num_1s_; }
  // REQUIRES: i < size().
  bool Get(size_t i) const { return ((UnitAt(i / 64) >> (i % 64)) & 1) != 0; }
  // Ones (zeros) before position i; REQUIRES: i <= size().
  size_t Rank1(size_t i) const;
  size_t Rank0(size_t i) const { return i - Rank1(i); }
  // Position of the i-th (from 0) one (zero); REQUIRES: i < num_1s() (num_0s()).
  size_t Select1(size_t i) const;
  size_t Select0(size_t i) const;

 private:
  uint64_t UnitAt(size_t k) const {
    uint64_t w;
    std::memcpy(&w, units_ + 8 * k, 8);
    return w;
  }
  uint32_t U32At(const uint8_t* p, size_t k) const {
    uint32_t v;
    std::memcpy(&v, p + 4 * k, 4);
    return v;
  }
  uint32_t BlockOnes(size_t block) const { return U32At(ranks_, 3 * block); }
  // Ones in the block before its word j (0 to 7).
  uint32_t RelativeOnes(size_t block, size_t j) const;
  template <bool kOnes>
  size_t Select(size_t i) const;

  const uint8_t* units_ = nullptr;
  const uint8_t* ranks_ = nullptr;
  const uint8_t* select0s_ = nullptr;
  const uint8_t* select1s_ = nullptr;
  size_t num_blocks_ = 0;
  size_t num_select0s_ = 0;
  size_t num_select1s_ = 0;
  size_t size_ = 0;
  size_t num_1s_ = 0;
};

}  // namespace lexora::marisa_image

#endif  // LEXORA_UTIL_MARISA_IMAGE_BIT_VECTOR_IMAGE_H_
