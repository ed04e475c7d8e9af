// The 16-bit numbers of quantised networks: the upper half of an IEEE single-precision
// float, the lower half taken as zero.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_FLOAT16_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_FLOAT16_H_

#include <cstdint>
#include <cstring>

namespace nlp_pelk::mobile {

inline float Float16To32(uint16_t upper_half) {
  const uint32_t bits = uint32_t{upper_half} << 16;
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_FLOAT16_H_
