// Helpers kernels use to reach their node's tensors and to compute shapes.
#ifndef LEXORA_TFLITE_KERNELS_KERNEL_UTIL_H_
#define LEXORA_TFLITE_KERNELS_KERNEL_UTIL_H_

#include <cstdint>
#include <vector>

#include "tflite/common.h"

namespace tflite {

inline int NumInputs(const TfLiteNode* node) { return node->inputs->size; }
inline int NumOutputs(const TfLiteNode* node) { return node->outputs->size; }
inline int NumDimensions(const TfLiteTensor* t) { return t->dims->size; }
inline int SizeOfDimension(const TfLiteTensor* t, int dim) { return t->dims->data[dim]; }

// Null for an absent optional input or an index past the node's inputs.
const TfLiteTensor* GetInput(const TfLiteContext* context, const TfLiteNode* node, int index);
const TfLiteTensor* GetOptionalInputTensor(const TfLiteContext* context, const TfLiteNode* node,
                                           int index);
TfLiteTensor* GetOutput(TfLiteContext* context, const TfLiteNode* node, int index);
// As above, reporting and failing when the tensor is absent.
TfLiteStatus GetInputSafe(const TfLiteContext* context, const TfLiteNode* node, int index,
                          const TfLiteTensor** tensor);
TfLiteStatus GetOutputSafe(const TfLiteContext* context, const TfLiteNode* node, int index,
                           TfLiteTensor** tensor);

inline bool IsConstantTensor(const TfLiteTensor* t) {
  return t->allocation_type == kTfLiteMmapRo;
}
inline bool IsDynamicTensor(const TfLiteTensor* t) {
  return t->allocation_type == kTfLiteDynamic;
}
// Makes the tensor's size known only while invoking (its kernel resizes it in Eval).
void SetTensorToDynamic(TfLiteTensor* tensor);

// Number of elements (1 for rank 0).
int64_t NumElements(const TfLiteIntArray* dims);
inline int64_t NumElements(const TfLiteTensor* t) { return NumElements(t->dims); }

TfLiteIntArray* VectorToIntArray(const std::vector<int>& dims);
std::vector<int> IntArrayToVector(const TfLiteIntArray* dims);

bool HaveSameShapes(const TfLiteTensor* a, const TfLiteTensor* b);

// Output shape of a NumPy-style broadcast of a and b; fails (reported) when they do not
// broadcast.
TfLiteStatus CalculateShapeForBroadcast(TfLiteContext* context, const TfLiteTensor* a,
                                        const TfLiteTensor* b, TfLiteIntArray** output_shape);

// Reads a one-dimensional int32 or int64 tensor as ints.
TfLiteStatus ReadIndexVector(TfLiteContext* context, const TfLiteTensor* t,
                             std::vector<int64_t>* values);

}  // namespace tflite

#endif  // LEXORA_TFLITE_KERNELS_KERNEL_UTIL_H_
