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
  // Exact, subnormals included. Inline and without branches: weight columns expand one
  // per arc, and a branch on the exponent class mispredicts on weights of 0 among others.
  static float ToFloat(uint16_t h) {
    // The magnitude bits in a float's places stand for the half's value times 2^-112,
    // for subnormal halves too; scaling back is exact.
    const uint32_t magnitude = static_cast<uint32_t>(h & 0x7fff) << 13;
    float scaled;
    std::memcpy(&scaled, &magnitude, sizeof(scaled));
    scaled *= 0x1p112f;
    uint32_t bits;
    std::memcpy(&bits, &scaled, sizeof(bits));
    // Infinities and NaNs keep their payload under the all-ones exponent.
    const uint32_t special = (255u << 23) | magnitude;
    bits = (h & 0x7c00) == 0x7c00 ? special : bits;
    bits |= static_cast<uint32_t>(h & 0x8000) << 16;
    float result;
    std::memcpy(&result, &bits, sizeof(result));
    return result;
  }
  // As ToFloat, but subnormals read as signed zero.
  static float ToFloatFast(uint16_t h);
};

}  // namespace speech

#endif  // LEXORA_SPEECH_PORTABLE_FST_COMPACT_BINARY16_H_
