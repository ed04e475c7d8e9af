// The baseline Eigen anchor, built like the rest of the tree.
#define LX_ANCHOR_ISA isa_baseline
#define LX_ANCHOR_NAME "baseline"
#include "tflite/bench/eigen_anchor.inc"
