// IEEE 754 half precision (bit 15 sign, bits 10-14 exponent with bias 15, bits 0-9
// fraction), converted from float by truncation: the dropped fraction bits are cut, never
// rounded, so that a stored weight never exceeds the weight it stands for in magnitude.
#ifndef LEXORA_SPEECH_PORTABLE_FST_COMPACT_BINARY16_H_
#define LEXORA_SPEECH_PORTABLE_FST_COMPACT_BINARY16_H_

#include <cstdint>

namespace speech {

class Binary16 {
 public:
  // Overflow gives infinity, values below the smallest subnormal a signed zero; a NaN
  // whose payload lies only in the 13 dropped bits becomes infinity.
  static uint16_t FromFloat(float f);
  // Exact, subnormals included.
  static float ToFloat(uint16_t h);
  // As ToFloat, but subnormals read as signed zero.
  static float ToFloatFast(uint16_t h);
};

}  // namespace speech

#endif  // LEXORA_SPEECH_PORTABLE_FST_COMPACT_BINARY16_H_
