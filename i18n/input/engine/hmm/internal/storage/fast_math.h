// Table-driven approximations of log2 and 2^x for the engine's scoring loops (log-space
// addition of probabilities, language-model lookups, dictionary and key-generation
// scores). The tables are constants written at build time, so nothing is computed at
// start-up; each lookup is a few integer operations and one multiplication or fused
// multiply-add.
//
// Natural-log users convert with log2(e) = 1.442695 before FastExp2 and ln(2) = 0.6931472
// after FastLog2.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_FAST_MATH_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_FAST_MATH_H_

#include <bit>
#include <cmath>
#include <cstdint>

namespace z18a_vuvir::engine::hmm {

// Single precision.
class FastMathClass {
 public:
  static constexpr int kBits = 7;  // index bits
  static constexpr uint32_t kMask1 = 0x7f;
  static constexpr uint32_t kMask2 = 0x7f80;
  static constexpr uint32_t kMask3 = 0xffff;
  static constexpr uint32_t kMask4 = 0xff;

  struct Table {
    float log2[128];       // log2(1 + i/128)
    float slope[128];      // (log2(1 + (i+1)/128) - log2[i]) * 2^-16
    int32_t mantissa[128];  // floor((2^(i/128) - 1) * 2^23)
    float fraction[256];   // 2^(j * 2^-15)
  };
  static_assert(sizeof(Table) == 2560);

  static const Table cache_;

  // REQUIRES: x > 0 (a normal number).
  static float FastLog2(float x) {
    const uint32_t b = std::bit_cast<uint32_t>(x);
    const uint32_t i = (b >> 16) & kMask1;
    const int e = static_cast<int>((b >> 23) & kMask4) - 127;
    const uint32_t r = b & kMask3;
    return cache_.log2[i] + static_cast<float>(e) +
           static_cast<float>(r) * cache_.slope[i];
  }

  // REQUIRES: y within the float exponent range. Adding 383 leaves y with 15 fraction bits
  // in the mantissa of z and y + 127 (the biased exponent) in bits 15-22.
  static float FastExp2(float y) {
    const float z = y + 383.0f;
    const uint32_t b = std::bit_cast<uint32_t>(z);
    const uint32_t bits = ((b << 8) & 0x7f800000u) |
                          static_cast<uint32_t>(cache_.mantissa[(b >> 8) & kMask1]);
    return std::bit_cast<float>(bits) * cache_.fraction[b & kMask4];
  }

  // Computes the table with the platform's mathematical functions (the build writes the
  // constant table with this).
  static void GenerateTable(Table* table);
};

// Double precision.
class FastMathDClass {
 public:
  static constexpr int kBits = 7;
  static constexpr uint64_t kMask1 = 0x7f;
  static constexpr uint64_t kMask2 = 0x1fff;
  static constexpr uint64_t kMask3 = 0x3ff80;

  struct Table {
    double log2[128];      // log2(1 + i/128)
    double slope1[128];    // (log2(1 + (i+1)/128) - log2[i]) * 2^-13
    double slope2[128];    // the same difference * 2^-44
    int32_t mantissa[128];  // floor((2^(i/128) - 1) * 2^20)
    double power[128];     // 2^(i/128)
    double step;           // (2^(1/128) - 1) * 2^-31
  };
  static_assert(sizeof(Table) == 4616);

  static const Table cache_;

  double FastLog2(double x) const {
    const uint64_t b = std::bit_cast<uint64_t>(x);
    const uint64_t i = (b >> 45) & kMask1;
    const int e = static_cast<int>((b >> 52) & 0x7ff) - 1023;
    const uint64_t h = (b >> 32) & kMask2;
    const uint64_t l = (b >> 1) & 0x7fffffff;
    double v = cache_.log2[i] + static_cast<double>(e);
    v = std::fma(static_cast<double>(h), cache_.slope1[i], v);
    return std::fma(static_cast<double>(l), cache_.slope2[i], v);
  }

  double VeryFastLog2(double x) const {
    const uint64_t b = std::bit_cast<uint64_t>(x);
    const int e = static_cast<int>((b >> 52) & 0x7ff) - 1023;
    return cache_.log2[(b >> 45) & kMask1] + static_cast<double>(e);
  }

  // 7 fraction bits of y.
  double VeryFastExp2(double y) const {
    const float z = static_cast<float>(y + 66559.0);
    const uint32_t b = std::bit_cast<uint32_t>(z);
    const uint64_t high = ((b << 13) & 0x7ff00000u) |
                          static_cast<uint32_t>(cache_.mantissa[b & kMask1]);
    return std::bit_cast<double>(high << 32);
  }

  double FastExp2(double y) const {
    const double z = y + 3071.0;
    const uint64_t b = std::bit_cast<uint64_t>(z);
    const double scale = std::bit_cast<double>((b << 11) & 0x7ff0000000000000ull);
    const uint64_t i = (b >> 34) & kMask1;
    const uint64_t r = (b >> 3) & 0x7fffffff;
    return (1.0 + static_cast<double>(r) * cache_.step) * (cache_.power[i] * scale);
  }

  static void GenerateTable(Table* table);
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_FAST_MATH_H_
