// The avx512 Eigen anchor; CMakeLists.txt gives this file its flags.
#define LX_ANCHOR_ISA isa_avx512
#define LX_ANCHOR_NAME "avx512"
#include "tflite/bench/eigen_anchor.inc"
