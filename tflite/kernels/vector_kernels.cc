#include "tflite/kernels/vector_kernels.h"

#include <atomic>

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

// Asks the processor (and, through it, whether the operating system saves the wider
// registers) once.
const Variants& Supported() {
  static const Variants variants = [] {
    Variants v;
    v.list[v.count++] = &isa_baseline::kKernels;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
#if defined(LEXORA_TFLITE_AVX2_KERNELS)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
      v.list[v.count++] = &isa_avx2::kKernels;
    }
#endif
#if defined(LEXORA_TFLITE_AVX512_KERNELS)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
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

std::atomic<const VectorKernels*>& Active() {
  static std::atomic<const VectorKernels*> active{
      Supported().list[Supported().count - 1]};
  return active;
}

}  // namespace

void PackWeights(const float* b, int n, int k, float* packed) {
  const int panels = (n + kPackedPanel - 1) / kPackedPanel;
  for (int p = 0; p < panels; ++p) {
    for (int d = 0; d < k; ++d) {
      float* out = packed + (static_cast<size_t>(p) * k + d) * kPackedPanel;
      for (int j = 0; j < kPackedPanel; ++j) {
        const int u = p * kPackedPanel + j;
        out[j] = u < n ? b[static_cast<size_t>(u) * k + d] : 0.0f;
      }
    }
  }
}

const VectorKernels& ActiveKernels() { return *Active().load(std::memory_order_acquire); }

int SupportedKernelCount() { return Supported().count; }

const VectorKernels& SupportedKernels(int index) { return *Supported().list[index]; }

ScopedKernelVariant::ScopedKernelVariant(const VectorKernels& kernels)
    : previous_(Active().exchange(&kernels)) {}

ScopedKernelVariant::~ScopedKernelVariant() { Active().store(previous_); }

}  // namespace tflite::ops::builtin::internal
