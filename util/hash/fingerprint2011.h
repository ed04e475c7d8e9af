// The 64-bit fingerprint Fingerprint2011 and its combiner. Transliteration registers
// compiled rule texts under this value and the input method's blacklist filters are keyed
// by it, so the bits are fixed on every host. Pure; safe on any number of threads.
#ifndef LEXORA_UTIL_HASH_FINGERPRINT2011_H_
#define LEXORA_UTIL_HASH_FINGERPRINT2011_H_

#include <cstddef>
#include <cstdint>

#include "absl/strings/cord.h"

// Never 0 or 1 (those map to 0xfffffffffffffffe and 0xffffffffffffffff).
uint64_t Fingerprint2011(const char* s, size_t len);
// The fingerprint of the rope's bytes; a rope longer than 64 bytes is read piece by piece
// without being flattened.
uint64_t Fingerprint2011(const absl::Cord& cord);

// Combines two fingerprints (not commutative); no reserved values are remapped.
uint64_t FingerprintCat2011(uint64_t fp1, uint64_t fp2);

#endif  // LEXORA_UTIL_HASH_FINGERPRINT2011_H_
