// The avx2 variant of the vector kernels; CMakeLists.txt gives this file its flags.
#define LX_VECTOR_ISA isa_avx2
#include "tflite/kernels/vector_kernels_impl.inc"
