// Little-endian loads from unaligned bytes, whatever the host's byte order. Stored model
// data are keyed by hash values computed over little-endian words, so every hash here
// reads its input through these.
#ifndef LEXORA_UTIL_HASH_INTERNAL_LITTLE_ENDIAN_H_
#define LEXORA_UTIL_HASH_INTERNAL_LITTLE_ENDIAN_H_

#include <bit>
#include <cstdint>
#include <cstring>

namespace lexora::hash_internal {

inline uint64_t ByteSwap64(uint64_t v) {
  v = ((v & 0x00ff00ff00ff00ffULL) << 8) | ((v >> 8) & 0x00ff00ff00ff00ffULL);
  v = ((v & 0x0000ffff0000ffffULL) << 16) | ((v >> 16) & 0x0000ffff0000ffffULL);
  return (v << 32) | (v >> 32);
}

inline uint64_t Load64(const unsigned char* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof(v));
  if constexpr (std::endian::native == std::endian::big) v = ByteSwap64(v);
  return v;
}

// The n (0..8) bytes at p as a little-endian value; missing high bytes are 0.
inline uint64_t LoadPartial64(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= uint64_t{p[i]} << (8 * i);
  return v;
}

}  // namespace lexora::hash_internal

#endif  // LEXORA_UTIL_HASH_INTERNAL_LITTLE_ENDIAN_H_
