/*
 * Computes seeded string hashes over blocks of 12 bytes (32-bit) or 24 bytes (64-bit). Each block
 * is hashed under the running word c, and the mix step folds that hash into the words a, b and c,
 * of which c is the result. The string fingerprint joins two 32-bit hashes made under different
 * seeds. The hasher class carries the same three words from one AddString call to the next and
 * buffers an unfinished block, so its block boundaries must fall where the one-shot functions put
 * them.
 */
#include "util/hash/hash.h"

#include <algorithm>
#include <cstring>

#include "absl/base/attributes.h"
#include "base/logging.h"
#include "util/hash/internal/little_endian.h"

namespace {

// The 16 smallest primes above 2^16 and above 2^32, in increasing order.
constexpr uint32_t kPrimes32[16] = {
    65537, 65539, 65543, 65551, 65557, 65563, 65579, 65581,
    65587, 65599, 65609, 65617, 65629, 65633, 65647, 65651,
};
constexpr uint64_t kPrimes64[16] = {
    4294967311ULL, 4294967357ULL, 4294967371ULL, 4294967377ULL,
    4294967387ULL, 4294967389ULL, 4294967459ULL, 4294967477ULL,
    4294967497ULL, 4294967513ULL, 4294967539ULL, 4294967543ULL,
    4294967549ULL, 4294967561ULL, 4294967563ULL, 4294967569ULL,
};

constexpr char kAddAfterResult[] = "Can not call AddString after Result.";

inline const unsigned char* Bytes(const char* s) {
  return reinterpret_cast<const unsigned char*>(s);
}

// i and j advance together and stay 8 apart modulo 16, so a 12-byte block uses primes 0 to 5 and 8
// to 13.
ABSL_ATTRIBUTE_ALWAYS_INLINE inline uint32_t Reference32(const unsigned char* s, size_t len, uint32_t h) {
  size_t i = 0, j = 8;
  size_t pos = 0;
  for (; pos + 2 <= len; pos += 2) {
    const uint32_t p = uint32_t{s[pos]} | uint32_t{s[pos + 1]} << 8;
    h = (h * kPrimes32[i]) ^ (p * kPrimes32[j]);
    i = (i + 1) & 15;
    j = (j + 1) & 15;
  }
  // An odd last byte enters alone, as a value from 0 to 255, under the next two primes.
  if (pos < len) h = (h * kPrimes32[i]) ^ (uint32_t{s[pos]} * kPrimes32[j]);
  return h;
}

ABSL_ATTRIBUTE_ALWAYS_INLINE inline uint64_t Reference64(const unsigned char* s, size_t len, uint64_t h) {
  size_t i = 0, j = 8;
  size_t pos = 0;
  for (; pos + 4 <= len; pos += 4) {
    const uint64_t p = uint64_t{s[pos]} | uint64_t{s[pos + 1]} << 8 |
                       uint64_t{s[pos + 2]} << 16 | uint64_t{s[pos + 3]} << 24;
    h = (h * kPrimes64[i]) ^ (p * kPrimes64[j]);
    i = (i + 1) & 15;
    j = (j + 1) & 15;
  }
  if (pos < len) {
    // One to three bytes are left here; "abc" on its own gives p = 0x636261.
    const uint64_t p = lexora::hash_internal::LoadPartial64(s + pos, len - pos);
    h = (h * kPrimes64[i]) ^ (p * kPrimes64[j]);
  }
  return h;
}

// One block of the seeded hashes: a is replaced by the block's reference hash under c.
// Always inlined, so that whole blocks (constant length) unroll in every caller.
ABSL_ATTRIBUTE_ALWAYS_INLINE inline void Block32(const unsigned char* s, size_t len, uint32_t& a, uint32_t& b, uint32_t& c) {
  // The old a is overwritten unread, so its starting value cannot affect a hash: the one-shot
  // functions start it at 0 and the hashers at kB, with equal results.
  a = Reference32(s, len, c);
  mix_c32(a, b, c);
}

ABSL_ATTRIBUTE_ALWAYS_INLINE inline void Block64(const unsigned char* s, size_t len, uint64_t& a, uint64_t& b, uint64_t& c) {
  a = Reference64(s, len, c);
  mix_c(a, b, c);
}

inline uint64_t AvoidReservedFingerprint(uint64_t f) {
  // Maps 0 to 0x130f9bef94a0a928 and 1 to 0x130f9bef94a0a929. Both fingerprint functions must end
  // with this step to agree.
  return f <= 1 ? f ^ 0x130f9bef94a0a928ULL : f;
}

}  // namespace

uint32_t Lexorx_Hash32StringWithSeedReferenceImplementation(const char* s, size_t len,
                                                            uint32_t seed) {
  return Reference32(Bytes(s), len, seed);
}

uint64_t Lexorx_Hash64StringWithSeedReferenceImplementation(const char* s, size_t len,
                                                            uint64_t seed) {
  return Reference64(Bytes(s), len, seed);
}

uint32_t Lexorx_Hash32StringWithSeed(const char* s, size_t len, uint32_t seed) {
  if (len == 0) return seed;
  const unsigned char* p = Bytes(s);
  uint32_t a = 0, b = Lexorx_Hasher32::kB, c = seed;
  // The strict comparison leaves 1 to 12 bytes for the call after the loop: 24 bytes make one
  // block here and a full one below, 25 make two here and a single byte below.
  for (; len > 12; p += 12, len -= 12) Block32(p, 12, a, b, c);
  Block32(p, len, a, b, c);
  return c;
}

uint64_t Lexorx_Hash64StringWithSeed(const char* s, size_t len, uint64_t seed) {
  if (len == 0) return seed;
  const unsigned char* p = Bytes(s);
  uint64_t a = 0, b = Lexorx_Hasher64::kB, c = seed;
  for (; len > 24; p += 24, len -= 24) Block64(p, 24, a, b, c);
  Block64(p, len, a, b, c);
  return c;
}

uint64_t FingerprintInterleavedImplementation(const char* s, size_t len) {
  // For an empty input these seeds are joined unmixed, giving 0x00000abc00000def, just as the
  // one-shot hash returns its seed.
  uint32_t hi_c = 0xabc, lo_c = 0xdef;
  if (len != 0) {
    const unsigned char* p = Bytes(s);
    uint32_t hi_a = 0, hi_b = Lexorx_Hasher32::kB, lo_a = 0, lo_b = Lexorx_Hasher32::kB;
    // Both halves must read the same block before p moves on; they share no mixing words.
    for (; len > 12; p += 12, len -= 12) {
      Block32(p, 12, hi_a, hi_b, hi_c);
      Block32(p, 12, lo_a, lo_b, lo_c);
    }
    Block32(p, len, hi_a, hi_b, hi_c);
    Block32(p, len, lo_a, lo_b, lo_c);
  }
  return AvoidReservedFingerprint(uint64_t{hi_c} << 32 | lo_c);
}

uint64_t FingerprintReferenceImplementation(const char* s, size_t len) {
  const uint64_t hi = Lexorx_Hash32StringWithSeed(s, len, 0xabc);
  const uint64_t lo = Lexorx_Hash32StringWithSeed(s, len, 0xdef);
  return AvoidReservedFingerprint(hi << 32 | lo);
}

// The hashers mix whole blocks straight from the caller's bytes and buffer only a partial
// block: every full block, including one that ends an AddString call, is mixed at once,
// which is how the one-shot hash treats a last block of exactly the block size.

namespace {

// The block step of each width, by overload.
ABSL_ATTRIBUTE_ALWAYS_INLINE inline void Block(const unsigned char* s, size_t len, uint32_t& a,
                                               uint32_t& b, uint32_t& c) {
  Block32(s, len, a, b, c);
}
ABSL_ATTRIBUTE_ALWAYS_INLINE inline void Block(const unsigned char* s, size_t len, uint64_t& a,
                                               uint64_t& b, uint64_t& c) {
  Block64(s, len, a, b, c);
}

}  // namespace

template <typename Word>
void Lexorx_SeededHasher<Word>::AddString(const char* s, uint32_t len) {
  // Tested before the empty-input return, so even an empty piece is refused once Result has run.
  LX_CHECK(!done_) << kAddAfterResult;
  // An empty piece may come with a null pointer, which must not reach memcpy.
  if (len == 0) return;
  const unsigned char* p = Bytes(s);
  // The mixing words live in registers for the call; the members are written back once.
  Word a = a_, b = b_, c = c_;
  if (buffered_ != 0) {
    // With 5 bytes buffered and 20 arriving at the 12-byte width, 7 complete the block, 12 are
    // mixed directly below and 1 is buffered.
    const uint32_t take = std::min(len, kBlock - buffered_);
    std::memcpy(buffer_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    len -= take;
    // No write-back is needed on this path, as a, b and c are still unchanged.
    if (buffered_ < kBlock) return;
    Block(Bytes(buffer_), kBlock, a, b, c);
    buffered_ = 0;
  }
  for (; len >= kBlock; p += kBlock, len -= kBlock) Block(p, kBlock, a, b, c);
  std::memcpy(buffer_, p, len);
  buffered_ = len;
  a_ = a, b_ = b, c_ = c;
}

template <typename Word>
Word Lexorx_SeededHasher<Word>::Result() {
  // An empty buffer must be skipped: mixing a zero-length block would still alter c_. Clearing
  // buffered_ afterwards is what lets a repeated call return the same value.
  if (buffered_ != 0) {
    Block(Bytes(buffer_), buffered_, a_, b_, c_);
    buffered_ = 0;
  }
  done_ = true;
  return c_;
}

// The header declares these two instantiations extern, so the code of AddString and Result for
// both widths comes from here.
template class Lexorx_SeededHasher<uint32_t>;
template class Lexorx_SeededHasher<uint64_t>;
