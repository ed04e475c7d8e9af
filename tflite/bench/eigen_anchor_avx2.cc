// The avx2 Eigen anchor; CMakeLists.txt gives this file its flags.
#define LX_ANCHOR_ISA isa_avx2
#define LX_ANCHOR_NAME "avx2"
#include "tflite/bench/eigen_anchor.inc"
