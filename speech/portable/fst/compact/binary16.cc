/*
 * Repacks float bits into half precision, testing the exponent classes from the top down so that
 * each return relies on the ones above it.
 */
#include "speech/portable/fst/compact/binary16.h"

#include <bit>

namespace speech {

uint16_t Binary16::FromFloat(float f) {
  const uint32_t bits = std::bit_cast<uint32_t>(f);
  const uint32_t sign = (bits >> 16) & 0x8000;
  const int e = static_cast<int>((bits >> 23) & 0xff);
  const uint32_t m10 = (bits >> 13) & 0x3ff;
  if (e == 255) return static_cast<uint16_t>(sign | 0x7c00 | m10);
  if (e >= 143) return static_cast<uint16_t>(sign | 0x7c00);
  if (e >= 113) return static_cast<uint16_t>(sign | (static_cast<uint32_t>(e - 112) << 10) | m10);
  // 1.5 * 2^-15 has e 112 and m10 0x200, so 0x600 >> 1 gives 0x300. The shift never exceeds 31.
  if (e >= 82) return static_cast<uint16_t>(sign | ((0x400 | m10) >> (113 - e)));
  return static_cast<uint16_t>(sign);
}

float Binary16::ToFloatFast(uint16_t h) {
  if ((h & 0x7c00) == 0) return std::bit_cast<float>(static_cast<uint32_t>(h & 0x8000) << 16);
  return ToFloat(h);
}

}  // namespace speech
