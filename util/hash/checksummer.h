// A running CRC of a fixed degree over bytes given piece by piece, on the shared default
// engine of that degree. Used by one thread at a time.
#ifndef LEXORA_UTIL_HASH_CHECKSUMMER_H_
#define LEXORA_UTIL_HASH_CHECKSUMMER_H_

#include <cstdint>

#include "util/hash/crc.h"

namespace z18a_vuvir::engine {

class Checksummer {
 public:
  // Starts from the CRC of the empty input. REQUIRES: the degree has a default polynomial.
  explicit Checksummer(int degree);

  void Extend(const void* data, int64_t length);
  // The low word of the value (for degree 32 the upper 32 bits are 0).
  uint64_t GetChecksum() const { return lo_; }

 private:
  const CRC* crc_;  // shared, not owned
  uint64_t lo_ = 0;
  uint64_t hi_ = 0;
};

}  // namespace z18a_vuvir::engine

#endif  // LEXORA_UTIL_HASH_CHECKSUMMER_H_
