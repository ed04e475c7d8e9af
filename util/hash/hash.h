// Seeded 32- and 64-bit string hashes and the 64-bit string fingerprint built from them.
//
// Stored model data (hashed vocabularies, exception lists, configuration ids) are keyed by
// these exact values, so every function gives the same bits on every host: bytes are taken
// as unsigned, words are assembled little-endian and all arithmetic wraps. The one-shot
// functions are pure, read only their n input bytes, allocate nothing and accept a null
// pointer when n is 0; they may run on any number of threads at once.
#ifndef LEXORA_UTIL_HASH_HASH_H_
#define LEXORA_UTIL_HASH_HASH_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "absl/base/attributes.h"

// The block hash that the seeded hashes apply to each block: pairs of bytes (32-bit form)
// or groups of four (64-bit form) multiplied by two rotating primes. An empty input
// returns the seed.
uint32_t Lexorx_Hash32StringWithSeedReferenceImplementation(const char* s, size_t len,
                                                            uint32_t seed);
uint64_t Lexorx_Hash64StringWithSeedReferenceImplementation(const char* s, size_t len,
                                                            uint64_t seed);

// The seeded hashes: 12-byte (24-byte) blocks, each block hash seeded with the running value
// and mixed into it. An empty input returns the seed.
uint32_t Lexorx_Hash32StringWithSeed(const char* s, size_t len, uint32_t seed);
uint64_t Lexorx_Hash64StringWithSeed(const char* s, size_t len, uint64_t seed);

inline uint32_t Lexorx_Hash32StringWithSeed(std::string_view s, uint32_t seed) {
  return Lexorx_Hash32StringWithSeed(s.data(), s.size(), seed);
}
inline uint64_t Lexorx_Hash64StringWithSeed(std::string_view s, uint64_t seed) {
  return Lexorx_Hash64StringWithSeed(s.data(), s.size(), seed);
}

// The 64-bit fingerprint: the 32-bit hash under seed 0xabc in the high half and under 0xdef
// in the low half; never 0 or 1. The interleaved form computes both halves in one pass, the
// reference form one after the other; they give the same value.
uint64_t FingerprintInterleavedImplementation(const char* s, size_t len);
uint64_t FingerprintReferenceImplementation(const char* s, size_t len);

inline uint64_t FingerprintInterleavedImplementation(std::string_view s) {
  return FingerprintInterleavedImplementation(s.data(), s.size());
}

// The 64-bit mix of three words, in place. Inline, so that the words stay in registers: the
// n-gram models mix every word of every look-up.
ABSL_ATTRIBUTE_ALWAYS_INLINE inline void mix_c(uint64_t& a, uint64_t& b, uint64_t& c) {
  a -= b; a -= c; a ^= (c >> 43);
  b -= c; b -= a; b ^= (a << 9);
  c -= a; c -= b; c ^= (b >> 8);
  a -= b; a -= c; a ^= (c >> 38);
  b -= c; b -= a; b ^= (a << 23);
  c -= a; c -= b; c ^= (b >> 5);
  a -= b; a -= c; a ^= (c >> 35);
  b -= c; b -= a; b ^= (a << 49);
  c -= a; c -= b; c ^= (b >> 11);
  a -= b; a -= c; a ^= (c >> 12);
  b -= c; b -= a; b ^= (a << 18);
  c -= a; c -= b; c ^= (b >> 22);
}
// The 32-bit mix of three words, in place (the 32-bit seeded hash's step).
ABSL_ATTRIBUTE_ALWAYS_INLINE inline void mix_c32(uint32_t& a, uint32_t& b, uint32_t& c) {
  a -= b; a -= c; a ^= (c >> 13);
  b -= c; b -= a; b ^= (a << 8);
  c -= a; c -= b; c ^= (b >> 13);
  a -= b; a -= c; a ^= (c >> 12);
  b -= c; b -= a; b ^= (a << 16);
  c -= a; c -= b; c ^= (b >> 5);
  a -= b; a -= c; a ^= (c >> 3);
  b -= c; b -= a; b ^= (a << 10);
  c -= a; c -= b; c ^= (b >> 15);
}

// Incremental forms of the seeded hashes: for any split of a text into AddString calls,
// Result() equals the one-shot hash of the whole text under the same seed. Memory use is
// fixed (one block buffer). An ordinary mutable object with one owner.
//
// One template serves both widths: Word is uint32_t (blocks of 12 bytes) or uint64_t
// (blocks of 24 bytes).
template <typename Word>
class Lexorx_SeededHasher {
 public:
  explicit Lexorx_SeededHasher(Word seed = 0) { Reset(seed); }

  void Reset(Word seed) {
    a_ = b_ = kB;
    c_ = seed;
    buffered_ = 0;
    done_ = false;
  }
  // REQUIRES: Result() has not been called since the last Reset.
  void AddString(const char* s, uint32_t len);
  void AddString(std::string_view s) { AddString(s.data(), static_cast<uint32_t>(s.size())); }
  // Mixes what is buffered; calling it again returns the same value.
  Word Result();

  // Starting value of the second mixing word (shared with the one-shot hash).
  static constexpr Word kB = sizeof(Word) == 4 ? static_cast<Word>(0x12f905ffu)
                                               : static_cast<Word>(0x2c2ca38cd0cc731bULL);

 private:
  static_assert(sizeof(Word) == 4 || sizeof(Word) == 8, "32- or 64-bit words");
  static constexpr uint32_t kBlock = 3 * sizeof(Word);
  Word a_, b_, c_;
  char buffer_[kBlock];
  uint32_t buffered_;
  bool done_;
};

extern template class Lexorx_SeededHasher<uint32_t>;
extern template class Lexorx_SeededHasher<uint64_t>;

class Lexorx_Hasher32 : public Lexorx_SeededHasher<uint32_t> {
 public:
  using Lexorx_SeededHasher::Lexorx_SeededHasher;
  // Result() with 0xffffffff replaced by 0xfffffffe, for callers that reserve 0xffffffff.
  uint32_t ResultNonReserved() {
    const uint32_t h = Result();
    return h == 0xffffffffu ? 0xfffffffeu : h;
  }
};

using Lexorx_Hasher64 = Lexorx_SeededHasher<uint64_t>;

#endif  // LEXORA_UTIL_HASH_HASH_H_
