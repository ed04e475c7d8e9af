// Seeded Murmur hashes (the 64-bit MurmurHash64A, a 128-bit companion and an incremental
// form). The input method's minimal perfect hash is keyed by these exact values. Pure
// functions over little-endian words; safe on any number of threads.
#ifndef LEXORA_UTIL_HASH_MURMUR_H_
#define LEXORA_UTIL_HASH_MURMUR_H_

#include <cstddef>
#include <cstdint>

#include "absl/numeric/int128.h"

namespace Lexorx_util_hash {

uint64_t MurmurHash64WithSeed(const char* s, size_t len, uint64_t seed);

// The low half equals MurmurHash64WithSeed(s, len, high64(seed)).
absl::uint128 MurmurHash128WithSeed(const char* s, size_t len, absl::uint128 seed);

// MurmurHash64A over bytes appended piece by piece. The length enters the hash first, so
// Init takes the total length of everything that will be appended; when it is right,
// GetHash() equals MurmurHash64WithSeed of the concatenation. One owner at a time.
class MurmurCat {
 public:
  MurmurCat() { Init(0, 0); }
  MurmurCat(uint64_t seed, size_t total_len) { Init(seed, total_len); }

  void Init(uint64_t seed, size_t total_len);
  void Append(const char* s, size_t len);
  // Absorbs whole 64-bit words as blocks. REQUIRES: no bytes pending (every Append so far
  // has ended on an 8-byte boundary).
  void AppendAligned(const uint64_t* words, size_t count);
  // The hash of what was appended; leaves the state unchanged.
  uint64_t GetHash() const;

 private:
  uint64_t hash_;
  uint64_t pending_;    // little-endian tail bytes; bytes beyond pending_count_ are 0
  int pending_count_;   // 0..7
};

}  // namespace Lexorx_util_hash

#endif  // LEXORA_UTIL_HASH_MURMUR_H_
