// Unsigned base-128 varints: 7 bits per byte, least significant group first, the high bit
// set on every byte but the last. Every stored format of the engine that uses varints
// reads and writes them through this header.
//
// A varint32 has at most 5 bytes and its fifth byte is at most 15 (so that it never
// carries more than 32 bits); a varint64 has at most 10 bytes and its tenth byte is at
// most 1. Readers reject anything longer or wider instead of dropping bits.
//
// Header-only: the functions are small and sit on decoding hot paths.
#ifndef LEXORA_BASE_VARINT_H_
#define LEXORA_BASE_VARINT_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace lexora {

inline constexpr size_t kMaxVarint32Bytes = 5;
inline constexpr size_t kMaxVarint64Bytes = 10;

// Number of bytes of the varint of `value` (1 ... 10).
constexpr size_t VarintLength(uint64_t value) {
  // Bit length b needs ceil(b / 7) bytes, at least one: (640 - 9 * clz) / 64 computes
  // exactly that for every clz from 0 to 64 without a loop or a branch.
  return static_cast<size_t>((640 - 9 * std::countl_zero(value)) / 64);
}

// Writes the varint of `value` at `out`, which must have room for VarintLength(value)
// bytes; returns the position after it.
inline uint8_t* EncodeVarint64(uint8_t* out, uint64_t value) {
  while (value >= 0x80) {
    *out++ = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  *out++ = static_cast<uint8_t>(value);
  return out;
}
inline uint8_t* EncodeVarint32(uint8_t* out, uint32_t value) { return EncodeVarint64(out, value); }

inline void PutVarint64(std::string* out, uint64_t value) {
  uint8_t buffer[kMaxVarint64Bytes];
  const uint8_t* end = EncodeVarint64(buffer, value);
  out->append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(end - buffer));
}
inline void PutVarint32(std::string* out, uint32_t value) { PutVarint64(out, value); }

// Reads varints one after another from a byte span. A failed read leaves the position
// where it was and the output untouched; nothing is ever read outside the span.
// Not thread-safe (it keeps a position); the span must outlive it.
class VarintDecoder {
 public:
  explicit VarintDecoder(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  // False when the span ends inside the varint, or the varint is longer than 5 bytes or
  // its fifth byte is above 15.
  bool get_varint32(uint32_t* value) {
    uint64_t wide = 0;
    if (!Read(kMaxVarint32Bytes, 0x0f, &wide)) return false;
    *value = static_cast<uint32_t>(wide);
    return true;
  }

  // False when the span ends inside the varint, or the varint is longer than 10 bytes or
  // its tenth byte is above 1.
  bool get_varint64(uint64_t* value) { return Read(kMaxVarint64Bytes, 0x01, value); }

  // Bytes consumed so far.
  size_t pos() const { return pos_; }
  size_t remaining() const { return bytes_.size() - pos_; }

 private:
  // `last_byte_max` is the largest value the last allowed byte may have.
  bool Read(size_t max_bytes, uint8_t last_byte_max, uint64_t* value) {
    uint64_t result = 0;
    for (size_t i = 0; i < max_bytes; ++i) {
      if (pos_ + i >= bytes_.size()) return false;
      const uint8_t byte = bytes_[pos_ + i];
      if (i + 1 == max_bytes && byte > last_byte_max) return false;
      result |= static_cast<uint64_t>(byte & 0x7f) << (7 * i);
      if ((byte & 0x80) == 0) {
        pos_ += i + 1;
        *value = result;
        return true;
      }
    }
    return false;
  }

  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

}  // namespace lexora

#endif  // LEXORA_BASE_VARINT_H_
