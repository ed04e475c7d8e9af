#include "tflite/kernels/vector_kernels.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace tflite::ops::builtin::internal {

namespace isa_baseline {
extern const VectorKernels kKernels;
}
#if defined(LEXORA_TFLITE_AVX2_KERNELS)
namespace isa_avx2 {
extern const VectorKernels kKernels;
}
#endif
#if defined(LEXORA_TFLITE_AVX512_KERNELS)
namespace isa_avx512 {
extern const VectorKernels kKernels;
}
#endif

namespace {

struct Variants {
  const VectorKernels* list[3];
  int count = 0;
};

#if (defined(__x86_64__) || defined(__i386__)) && \
    (defined(LEXORA_TFLITE_AVX2_KERNELS) || defined(LEXORA_TFLITE_AVX512_KERNELS))
// The half conversions, read from CPUID itself: not every compiler's
// __builtin_cpu_supports knows them. They use the AVX registers, whose saving by the
// operating system the "avx2" check already covers.
bool HasF16c() {
  unsigned eax, ebx, ecx, edx;
  return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_F16C) != 0;
}
#endif

// Asks the processor (and, through it, whether the operating system saves the wider
// registers) once.
const Variants& Supported() {
  static const Variants variants = [] {
    Variants v;
    v.list[v.count++] = &isa_baseline::kKernels;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
#if defined(LEXORA_TFLITE_AVX2_KERNELS)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && HasF16c()) {
      v.list[v.count++] = &isa_avx2::kKernels;
    }
#endif
#if defined(LEXORA_TFLITE_AVX512_KERNELS)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") && HasF16c() &&
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
        __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl")) {
      v.list[v.count++] = &isa_avx512::kKernels;
    }
#endif
#endif
    return v;
  }();
  return variants;
}

// The widest variant, or the one LEXORA_TFLITE_KERNELS names where the processor runs it:
// whole programs (a decode step, a translation) are then measured under each variant.
const VectorKernels* Initial() {
  const Variants& v = Supported();
  if (const char* name = std::getenv("LEXORA_TFLITE_KERNELS")) {
    for (int i = 0; i < v.count; ++i) {
      if (std::strcmp(v.list[i]->name, name) == 0) return v.list[i];
    }
  }
  return v.list[v.count - 1];
}

std::atomic<const VectorKernels*>& Active() {
  static std::atomic<const VectorKernels*> active{Initial()};
  return active;
}

// The bits of the half that equals f, or false when none does (NaN included).
bool ExactHalf(float f, uint16_t* half) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000u);
  const int exponent = static_cast<int>((bits >> 23) & 0xffu);
  const uint32_t mantissa = bits & 0x7fffffu;
  if (exponent == 0xff) {
    if (mantissa != 0) return false;
    *half = sign | 0x7c00u;
    return true;
  }
  if (exponent == 0) {
    // Zero; a float subnormal lies far below the smallest half.
    if (mantissa != 0) return false;
    *half = sign;
    return true;
  }
  const int e = exponent - 127;
  if (e >= -14 && e <= 15) {
    if ((mantissa & 0x1fffu) != 0) return false;
    *half = static_cast<uint16_t>(sign | ((e + 15) << 10) | (mantissa >> 13));
    return true;
  }
  if (e >= -24 && e < -14) {
    // A half subnormal: m * 2^-24 with m below 1024.
    const uint32_t significand = mantissa | 0x800000u;
    const int shift = -(e + 1);
    if ((significand & ((1u << shift) - 1)) != 0) return false;
    *half = static_cast<uint16_t>(sign | (significand >> shift));
    return true;
  }
  return false;
}

// The panels of PackWeights, each weight stored by store(value, &slot), which may refuse it.
template <typename T, typename Store>
bool PackPanels(const float* b, int n, int k, T* packed, Store store) {
  const int panels = (n + kPackedPanel - 1) / kPackedPanel;
  for (int p = 0; p < panels; ++p) {
    T* const panel = packed + p * PackedPanelStride(k);
    for (int d = 0; d < k; ++d) {
      T* out = panel + static_cast<size_t>(d) * kPackedPanel;
      for (int j = 0; j < kPackedPanel; ++j) {
        const int u = p * kPackedPanel + j;
        if (!store(u < n ? b[static_cast<size_t>(u) * k + d] : 0.0f, &out[j])) return false;
      }
    }
  }
  return true;
}

}  // namespace

void PackWeights(const float* b, int n, int k, float* packed) {
  PackPanels(b, n, k, packed, [](float v, float* slot) {
    *slot = v;
    return true;
  });
}

bool PackWeightsHalf(const float* b, int n, int k, uint16_t* packed) {
  return PackPanels(b, n, k, packed, ExactHalf);
}

float HalfToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
  const int exponent = (half >> 10) & 0x1f;
  uint32_t mantissa = half & 0x3ffu;
  uint32_t bits;
  if (exponent == 0x1f) {
    bits = sign | 0x7f800000u | (mantissa << 13);
  } else if (exponent != 0) {
    bits = sign | static_cast<uint32_t>(exponent - 15 + 127) << 23 | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // Subnormal: normalise the mantissa.
    int e = -14;
    while ((mantissa & 0x400u) == 0) {
      mantissa <<= 1;
      --e;
    }
    bits = sign | static_cast<uint32_t>(e + 127) << 23 | ((mantissa & 0x3ffu) << 13);
  }
  float f;
  std::memcpy(&f, &bits, sizeof(f));
  return f;
}

size_t SecondLevelCacheBytes() {
  static const size_t bytes = [] {
#if defined(_SC_LEVEL2_CACHE_SIZE)
    const long reported = sysconf(_SC_LEVEL2_CACHE_SIZE);
    if (reported > 0) return static_cast<size_t>(reported);
#endif
    return size_t{256} * 1024;
  }();
  return bytes;
}

const VectorKernels& ActiveKernels() { return *Active().load(std::memory_order_acquire); }

int SupportedKernelCount() { return Supported().count; }

const VectorKernels& SupportedKernels(int index) { return *Supported().list[index]; }

ScopedKernelVariant::ScopedKernelVariant(const VectorKernels& kernels)
    : previous_(Active().exchange(&kernels)) {}

ScopedKernelVariant::~ScopedKernelVariant() { Active().store(previous_); }

}  // namespace tflite::ops::builtin::internal
