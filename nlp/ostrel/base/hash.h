// Word fingerprints that must stay fixed: language models store n-grams under word ids
// derived from them, so a model and the decoder reading it must agree bit for bit.
#ifndef LEXORA_NLP_OSTREL_BASE_HASH_H_
#define LEXORA_NLP_OSTREL_BASE_HASH_H_

#include <cstdint>
#include <cstring>
#include <string_view>

namespace ostrel_base {

// A 64-bit fingerprint of the bytes of `text`: two 32-bit multiplicative lanes, fed
// alternately by the little-endian 4-byte words, the tail folded into the second lane,
// then three cross-mixing rounds. "" gives 0.
inline uint64_t Thumbprint(std::string_view text) {
  constexpr uint32_t m = 0x5bd1e995u;
  const auto* data = reinterpret_cast<const unsigned char*>(text.data());
  size_t len = text.size();
  uint32_t h1 = static_cast<uint32_t>(len);
  uint32_t h2 = 0;
  bool first_lane = true;
  while (len >= 4) {
    uint32_t k = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                 static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    k *= m;
    k ^= k >> 24;
    k *= m;
    uint32_t& h = first_lane ? h1 : h2;
    h = (h * m) ^ k;
    first_lane = !first_lane;
    data += 4;
    len -= 4;
  }
  if (len >= 3) h2 ^= static_cast<uint32_t>(data[2]) << 16;
  if (len >= 2) h2 ^= static_cast<uint32_t>(data[1]) << 8;
  if (len >= 1) {
    h2 ^= data[0];
    h2 *= m;
  }
  h1 = (h1 ^ (h2 >> 18)) * m;
  h2 = (h2 ^ (h1 >> 22)) * m;
  h1 = (h1 ^ (h2 >> 17)) * m;
  return static_cast<uint64_t>(h1) << 32 | h2;
}

}  // namespace ostrel_base

#endif  // LEXORA_NLP_OSTREL_BASE_HASH_H_
