// IEEE 754 half precision (bit 15 sign, bits 10-14 exponent with bias 15, bits 0-9
// fraction), converted from float by truncation: the dropped fraction bits are cut, never
// rounded, so that a stored weight never exceeds the weight it stands for in magnitude.
#ifndef LEXORA_SPEECH_PORTABLE_FST_COMPACT_BINARY16_H_
#define LEXORA_SPEECH_PORTABLE_FST_COMPACT_BINARY16_H_

#include <cstdint>
#include <cstring>

namespace speech {

class Binary16 {
 public:
  // Overflow gives infinity, values below the smallest subnormal a signed zero; a NaN
  // whose payload lies only in the 13 dropped bits becomes infinity.
  static uint16_t FromFloat(float f);
  // Exact, subnormals included. Inline: weight columns expand one per arc.
  static float ToFloat(uint16_t h) {
    const uint32_t sign = static_cast<uint32_t>(h & 0x8000) << 16;
    const uint32_t e = (h >> 10) & 0x1f;
    const uint32_t f = h & 0x3ff;
    uint32_t bits;
    if (e == 31) {
      bits = sign | (255u << 23) | (f << 13);
    } else if (e >= 1) {
      bits = sign | ((e + 112) << 23) | (f << 13);
    } else if (f == 0) {
      bits = sign;
    } else {
      const uint32_t shifted = f << 13;
      const int z = __builtin_clz(shifted);  // shifted != 0; header stays C++17
      bits = sign | (static_cast<uint32_t>(121 - z) << 23) | ((shifted << (z - 8)) & 0x7fe000);
    }
    float result;
    std::memcpy(&result, &bits, sizeof(result));
    return result;
  }
  // As ToFloat, but subnormals read as signed zero.
  static float ToFloatFast(uint16_t h);
};

}  // namespace speech

#endif  // LEXORA_SPEECH_PORTABLE_FST_COMPACT_BINARY16_H_
