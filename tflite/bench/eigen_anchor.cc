/*
 * Finds an anchor by comparing the given name with that of each one compiled in; the result points
 * to a namespace-scope constant, so callers must not free it.
 */
#include "tflite/bench/eigen_anchor.h"

#include <cstring>

namespace lexora::bench {

namespace isa_baseline {
extern const EigenAnchor kAnchor;
}
#if defined(LEXORA_TFLITE_AVX2_KERNELS)
namespace isa_avx2 {
extern const EigenAnchor kAnchor;
}
#endif
#if defined(LEXORA_TFLITE_AVX512_KERNELS)
namespace isa_avx512 {
extern const EigenAnchor kAnchor;
}
#endif

const EigenAnchor* EigenAnchorFor(const char* name) {
  // The unconditional baseline entry keeps this array non-empty; the other guards must match those
  // around the declarations above.
  const EigenAnchor* anchors[] = {
      &isa_baseline::kAnchor,
#if defined(LEXORA_TFLITE_AVX2_KERNELS)
      &isa_avx2::kAnchor,
#endif
#if defined(LEXORA_TFLITE_AVX512_KERNELS)
      &isa_avx512::kAnchor,
#endif
  };
  for (const EigenAnchor* anchor : anchors) {
    if (std::strcmp(anchor->name, name) == 0) return anchor;
  }
  return nullptr;
}

}  // namespace lexora::bench
