// FlatVector<W>: a read-mostly array of unsigned integers, each stored in the smallest bit
// width that holds the largest value, packed into little-endian W-bit words (W = 32 or
// 64). Loaded vectors read their words in place from the chunk (usually a mapped model
// file), which they keep alive.
//
// Section (little-endian):
//   u32 n, u32 w, D data bytes, zero bytes up to a multiple of 8
//   D = ceil(n * w / W) * W / 8; value i holds bits [i * w, i * w + w) of the data read
//   as one bit stream from the lowest bit of the first word; bits after the last value
//   are zero.
//
// A vector holds fewer than 2^32 bits of data: sections that promise 2^32 bits or more,
// or a width above W, are refused at load (and such lists at build), so that n * w never
// wraps.
//
// Thread safety: a loaded or built vector may be read from any number of threads; Build
// and Load must not overlap reads.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_FLAT_VECTOR_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_FLAT_VECTOR_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

#include "base/logging.h"
#include "i18n/input/engine/lib/buffer_utils.h"
#include "i18n/input/engine/lib/memory_chunk.h"
#include "i18n/input/engine/lib/storage_persister.h"

namespace z18a_vuvir::engine::hmm {

template <int kWordBits>
class FlatVector {
  static_assert(kWordBits == 32 || kWordBits == 64);

 public:
  using Word = std::conditional_t<kWordBits == 64, uint64_t, uint32_t>;

  // Bytes of the fixed header (count and width).
  static constexpr size_t kHeaderBytes = 8;

  FlatVector() = default;
  explicit FlatVector(std::span<const Word> values) { Build(values); }

  // Packs the values at the bit length of the largest. False, with the old contents kept,
  // when the data would reach 2^32 bits or memory cannot be had.
  bool Build(std::span<const Word> values) {
    Word largest = 0;
    for (Word v : values) largest = v > largest ? v : largest;
    const uint32_t width = static_cast<uint32_t>(std::bit_width(largest));
    if (!FitsInSection(values.size(), width)) return false;
    const uint64_t data_bytes = DataBytesOf(values.size(), width);
    MemoryChunk data;
    if (data_bytes != 0) {
      if (!data.Resize(data_bytes)) return false;
      uint8_t* out = data.GetBasePointer();
      if (out == nullptr) return false;
      for (size_t i = 0; i < values.size(); ++i) OrValueAt(out, i, width, values[i]);
    }
    Set(static_cast<uint32_t>(values.size()), width, data);
    return true;
  }

  // Reads a section from the start of the chunk; returns the bytes it occupies (with the
  // padding to 8) or 0, leaving the vector unchanged, when the header is short, the width
  // exceeds W, the data would reach 2^32 bits, or the chunk holds less than promised.
  size_t Load(const MemoryChunk& chunk) {
    const uint8_t* base = chunk.GetConstBasePointer();
    const uint64_t size = chunk.GetSize();
    if (size < kHeaderBytes) return 0;
    uint32_t count = 0;
    uint32_t width = 0;
    std::memcpy(&count, base, 4);
    std::memcpy(&width, base + 4, 4);
    count = FromLittleEndian32(count);
    width = FromLittleEndian32(width);
    if (width > kWordBits || !FitsInSection(count, width)) return 0;
    const uint64_t data_bytes = DataBytesOf(count, width);
    const uint64_t padded = data_bytes + buffer_utils::PaddingOf(data_bytes, 8);
    if (padded > size - kHeaderBytes) return 0;
    MemoryChunk data;
    if (data_bytes != 0 && !chunk.GetSubChunk(kHeaderBytes, data_bytes, &data)) return 0;
    Set(count, width, data);
    return static_cast<size_t>(kHeaderBytes + padded);
  }

  // Value idx. REQUIRES: idx < size(). One unaligned 8-byte read for widths up to 56
  // (the data is one little-endian byte stream whatever the word width), else, and for
  // the last few bytes, one or two word reads.
  Word at(size_t idx) const {
    LX_CHECK(idx < vector_size_);
    const uint64_t bit = static_cast<uint64_t>(idx) * bits_per_value_;
    if (bits_per_value_ <= kOneReadWidth && (bit >> 3) + 8 <= data_bytes_) [[likely]] {
      uint64_t bytes;
      std::memcpy(&bytes, words_ + (bit >> 3), 8);
      if constexpr (std::endian::native == std::endian::big) bytes = __builtin_bswap64(bytes);
      return static_cast<Word>((bytes >> (bit & 7)) & mask_);
    }
    if (bits_per_value_ == 0) return 0;
    const uint64_t word = bit / kWordBits;
    const uint32_t shift = static_cast<uint32_t>(bit % kWordBits);
    Word value = LoadWord(words_, word) >> shift;
    if (shift + bits_per_value_ > kWordBits) {
      value |= LoadWord(words_, word + 1) << (kWordBits - shift);
    }
    return value & mask_;
  }

  size_t size() const { return vector_size_; }
  uint32_t bits_per_value() const { return bits_per_value_; }
  const MemoryChunk& data() const { return data_; }

  // Header, data and the padding to 8.
  size_t GetSerializedSizeInBytes() const {
    const uint64_t data_bytes = DataBytesOf(vector_size_, bits_per_value_);
    return static_cast<size_t>(kHeaderBytes + data_bytes +
                               buffer_utils::PaddingOf(data_bytes, 8));
  }

  bool Persist(StoragePersisterInterface* persister) const {
    const uint32_t header[2] = {ToLittleEndian32(vector_size_),
                                ToLittleEndian32(bits_per_value_)};
    const size_t data_bytes = static_cast<size_t>(data_.GetSize());
    return persister->Append(header, sizeof(header)) &&
           persister->Append(data_.GetConstBasePointer(), data_bytes) &&
           buffer_utils::PersistPaddingAligned(data_bytes, 8, persister);
  }

 private:
  // Widths whose values always lie within 8 bytes from the byte holding their first bit.
  static constexpr uint32_t kOneReadWidth = 56;

  static bool FitsInSection(uint64_t count, uint32_t width) {
    return count <= UINT32_MAX && count * width < (uint64_t{1} << 32);
  }
  static uint64_t DataBytesOf(uint64_t count, uint32_t width) {
    return (count * width + kWordBits - 1) / kWordBits * (kWordBits / 8);
  }
  static uint32_t FromLittleEndian32(uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) return __builtin_bswap32(v);
    return v;
  }
  static uint32_t ToLittleEndian32(uint32_t v) { return FromLittleEndian32(v); }
  static Word SwapToHost(Word v) {
    if constexpr (std::endian::native == std::endian::big) {
      if constexpr (kWordBits == 64) return __builtin_bswap64(v);
      return __builtin_bswap32(v);
    }
    return v;
  }
  // Words are read by copy: a section need not start at a word-aligned address.
  static Word LoadWord(const uint8_t* words, uint64_t index) {
    Word w;
    std::memcpy(&w, words + index * sizeof(Word), sizeof(Word));
    return SwapToHost(w);
  }
  static void StoreWord(uint8_t* words, uint64_t index, Word w) {
    w = SwapToHost(w);
    std::memcpy(words + index * sizeof(Word), &w, sizeof(Word));
  }
  static void OrValueAt(uint8_t* words, uint64_t idx, uint32_t width, Word value) {
    if (width == 0) return;
    const uint64_t bit = idx * width;
    const uint64_t word = bit / kWordBits;
    const uint32_t shift = static_cast<uint32_t>(bit % kWordBits);
    StoreWord(words, word, LoadWord(words, word) | (value << shift));
    if (shift + width > kWordBits) {
      StoreWord(words, word + 1, LoadWord(words, word + 1) | (value >> (kWordBits - shift)));
    }
  }

  void Set(uint32_t count, uint32_t width, const MemoryChunk& data) {
    vector_size_ = count;
    bits_per_value_ = width;
    mask_ = width == kWordBits ? ~Word{0} : static_cast<Word>((Word{1} << width) - 1);
    data_ = data;
    data_bytes_ = data_.GetSize();
    words_ = data_.GetConstBasePointer();
  }

  uint32_t vector_size_ = 0;
  uint32_t bits_per_value_ = 0;
  Word mask_ = 0;
  MemoryChunk data_;                // shared with the chunk a section was loaded from
  uint64_t data_bytes_ = 0;
  const uint8_t* words_ = nullptr;  // first data word, inside data_
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_FLAT_VECTOR_H_
