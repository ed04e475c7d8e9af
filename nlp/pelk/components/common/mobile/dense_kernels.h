// The inner loop of the embedding network's layers, compiled for the baseline processor
// and, where the compiler can, for AVX2 with FMA; the widest variant the processor runs is
// chosen once, on first use, so the same binary runs on a processor without AVX2.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_DENSE_KERNELS_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_DENSE_KERNELS_H_

namespace nlp_pelk::mobile::dense_kernels {

// y[c] += sum over i < count of x[rows[i]] * w[rows[i] * cols + c], for c < cols: the
// weight rows (row-major, `cols` floats each) of the inputs that contribute, added in
// `rows` order. The variants differ only in floating-point rounding.
using AddRowsFn = void (*)(const float* w, int cols, const float* x, const int* rows,
                           int count, float* y);

namespace baseline {
void AddRows(const float* w, int cols, const float* x, const int* rows, int count, float* y);
}
namespace avx2 {
// Null where the build has no AVX2 variant.
extern const AddRowsFn kAddRows;
}

// The variant chosen for this processor.
AddRowsFn AddRows();

}  // namespace nlp_pelk::mobile::dense_kernels

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_DENSE_KERNELS_H_
