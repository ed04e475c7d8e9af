// The baseline variant of the vector kernels, built like the rest of the library.
#define LX_VECTOR_ISA isa_baseline
#include "tflite/kernels/vector_kernels_impl.inc"
