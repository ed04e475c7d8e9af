/*
 * Hashes byte strings eight bytes at a time. Absorb mixes each little-endian word into the state,
 * a tail of one to seven bytes goes in as a partial word, and two ShiftMix steps finish the value.
 * The starting state already contains the length. MurmurCat keeps the same state between calls, so
 * it needs Init with the total length, then the appends, then GetHash.
 */
#include "util/hash/murmur.h"

#include "base/logging.h"
#include "util/hash/internal/little_endian.h"

namespace Lexorx_util_hash {
namespace {

using lexora::hash_internal::Load64;
using lexora::hash_internal::LoadPartial64;

constexpr uint64_t kMul = 0xc6a4a7935bd1e995ULL;
constexpr uint64_t kMul128 = 0x9e3779b97f4a7835ULL;

inline uint64_t ShiftMix(uint64_t x) { return x ^ (x >> 47); }

inline uint64_t Absorb(uint64_t h, uint64_t k) {
  k *= kMul;
  k ^= k >> 47;
  k *= kMul;
  h ^= k;
  return h * kMul;
}

inline const unsigned char* Bytes(const char* s) {
  return reinterpret_cast<const unsigned char*>(s);
}

}  // namespace

uint64_t MurmurHash64WithSeed(const char* s, size_t len, uint64_t seed) {
  const unsigned char* p = Bytes(s);
  uint64_t h = seed ^ (len * kMul);
  const size_t whole = len & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) h = Absorb(h, Load64(p + i));
  // The tail is XORed in without Absorb's mixing of the word. A length that is a multiple of eight
  // skips the extra multiplication too.
  if (len & 7) {
    h ^= LoadPartial64(p + whole, len & 7);
    h *= kMul;
  }
  h = ShiftMix(h) * kMul;
  return ShiftMix(h);
}

absl::uint128 MurmurHash128WithSeed(const char* s, size_t len, absl::uint128 seed) {
  const unsigned char* p = Bytes(s);
  uint64_t h = absl::Uint128High64(seed) ^ (len * kMul);
  uint64_t g = absl::Uint128Low64(seed);
  const size_t whole = len & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) {
    h = Absorb(h, Load64(p + i));
    g ^= h;
  }
  if (len & 7) {
    h ^= LoadPartial64(p + whole, len & 7);
    h *= kMul;
    g ^= h;
  }
  h = ShiftMix(h) * kMul;
  const uint64_t low = ShiftMix(h);
  const uint64_t high = ShiftMix((h ^ g) * kMul128) * kMul128;
  return absl::MakeUint128(high, low);
}

void MurmurCat::Init(uint64_t seed, size_t total_len) {
  hash_ = seed ^ (total_len * kMul);
  pending_ = 0;
  pending_count_ = 0;
}

void MurmurCat::Append(const char* s, size_t len) {
  const unsigned char* p = Bytes(s);
  // At most seven bytes in total complete no block, so they only queue up behind the pending ones.
  if (static_cast<size_t>(pending_count_) + len <= 7) {
    pending_ |= LoadPartial64(p, len) << (8 * pending_count_);
    pending_count_ += static_cast<int>(len);
    return;
  }
  if (pending_count_ != 0) {
    // The total is at least 8 here, so len covers take: with 3 bytes pending and 10 appended, 5
    // complete the block and 5 become the new pending bytes.
    const size_t take = 8 - static_cast<size_t>(pending_count_);
    pending_ |= LoadPartial64(p, take) << (8 * pending_count_);
    hash_ = Absorb(hash_, pending_);
    p += take;
    len -= take;
  }
  const size_t whole = len & ~size_t{7};
  for (size_t i = 0; i < whole; i += 8) hash_ = Absorb(hash_, Load64(p + i));
  pending_count_ = static_cast<int>(len & 7);
  pending_ = LoadPartial64(p + whole, len & 7);
}

void MurmurCat::AppendAligned(const uint64_t* words, size_t count) {
  LX_DCHECK(pending_count_ == 0);
  for (size_t i = 0; i < count; ++i) hash_ = Absorb(hash_, words[i]);
}

uint64_t MurmurCat::GetHash() const {
  uint64_t x = hash_;
  // The tail is mixed into a copy, so more bytes can still be appended afterwards.
  if (pending_count_ != 0) x = (x ^ pending_) * kMul;
  x = ShiftMix(x) * kMul;
  return ShiftMix(x);
}

}  // namespace Lexorx_util_hash
