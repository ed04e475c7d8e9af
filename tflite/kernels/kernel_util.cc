/*
 * Resolves a node's operand slots to tensors and computes shapes for the kernels. A lookup goes
 * from the slot to an index into the context's tensor array, with both steps range checked; the
 * plain getters answer null, and the Safe ones turn that into a reported error. Arrays returned by
 * the shape helpers are newly allocated and belong to the caller.
 */
#include "tflite/kernels/kernel_util.h"

#include <algorithm>
#include <string>

namespace tflite {

const TfLiteTensor* GetInput(const TfLiteContext* context, const TfLiteNode* node, int index) {
  if (index < 0 || index >= node->inputs->size) return nullptr;
  const int tensor_index = node->inputs->data[index];
  // An absent operand is stored as -1, so a negative index gives null just like one past the
  // array.
  if (tensor_index < 0 || static_cast<size_t>(tensor_index) >= context->tensors_size) {
    return nullptr;
  }
  return &context->tensors[tensor_index];
}

const TfLiteTensor* GetOptionalInputTensor(const TfLiteContext* context, const TfLiteNode* node,
                                           int index) {
  return GetInput(context, node, index);
}

TfLiteTensor* GetOutput(TfLiteContext* context, const TfLiteNode* node, int index) {
  if (index < 0 || index >= node->outputs->size) return nullptr;
  const int tensor_index = node->outputs->data[index];
  if (tensor_index < 0 || static_cast<size_t>(tensor_index) >= context->tensors_size) {
    return nullptr;
  }
  return &context->tensors[tensor_index];
}

TfLiteStatus GetInputSafe(const TfLiteContext* context, const TfLiteNode* node, int index,
                          const TfLiteTensor** tensor) {
  *tensor = GetInput(context, node, index);
  if (*tensor == nullptr) {
    // ReportError wants a mutable context, so const is cast away for the report.
    auto* mutable_context = const_cast<TfLiteContext*>(context);
    mutable_context->ReportError(mutable_context, "Missing input tensor %d.", index);
    return kTfLiteError;
  }
  return kTfLiteOk;
}

TfLiteStatus GetOutputSafe(const TfLiteContext* context, const TfLiteNode* node, int index,
                           TfLiteTensor** tensor) {
  auto* mutable_context = const_cast<TfLiteContext*>(context);
  *tensor = GetOutput(mutable_context, node, index);
  if (*tensor == nullptr) {
    mutable_context->ReportError(mutable_context, "Missing output tensor %d.", index);
    return kTfLiteError;
  }
  return kTfLiteOk;
}

void SetTensorToDynamic(TfLiteTensor* tensor) {
  // A dynamic tensor keeps the buffer it has, and in TFLite a custom allocation belongs to the
  // application, so neither is freed here.
  if (tensor->allocation_type != kTfLiteDynamic && tensor->allocation_type != kTfLiteCustom) {
    TfLiteTensorDataFree(tensor);
    tensor->allocation_type = kTfLiteDynamic;
  }
}

int64_t NumElements(const TfLiteIntArray* dims) {
  // Kept in 64 bits because {65536, 65536} already exceeds an int. A dimension of 0 makes the
  // count 0.
  int64_t count = 1;
  for (int i = 0; i < dims->size; ++i) count *= dims->data[i];
  return count;
}

TfLiteIntArray* VectorToIntArray(const std::vector<int>& dims) {
  TfLiteIntArray* array = TfLiteIntArrayCreate(static_cast<int>(dims.size()));
  std::copy(dims.begin(), dims.end(), array->data);
  return array;
}

std::vector<int> IntArrayToVector(const TfLiteIntArray* dims) {
  return std::vector<int>(dims->data, dims->data + dims->size);
}

bool HaveSameShapes(const TfLiteTensor* a, const TfLiteTensor* b) {
  return TfLiteIntArrayEqual(a->dims, b->dims) != 0;
}

TfLiteStatus CalculateShapeForBroadcast(TfLiteContext* context, const TfLiteTensor* a,
                                        const TfLiteTensor* b, TfLiteIntArray** output_shape) {
  const int rank_a = a->dims->size;
  const int rank_b = b->dims->size;
  const int rank = std::max(rank_a, rank_b);
  TfLiteIntArray* shape = TfLiteIntArrayCreate(rank);
  // Walks from the last axis, so the shorter shape acts as if padded with ones in front: {2, 1}
  // with {3} compares 1 with 3, then 2 with 1, and gives {2, 3}.
  for (int i = 0; i < rank; ++i) {
    const int da = i < rank_a ? a->dims->data[rank_a - 1 - i] : 1;
    const int db = i < rank_b ? b->dims->data[rank_b - 1 - i] : 1;
    if (da != db && da != 1 && db != 1) {
      // Ownership passes to the caller on success alone, so the array is freed here and
      // output_shape stays unwritten.
      TfLiteIntArrayFree(shape);
      auto text = [](const TfLiteTensor* t) {
        std::string s = "[";
        for (int d = 0; d < t->dims->size; ++d) {
          if (d > 0) s += ",";
          s += std::to_string(t->dims->data[d]);
        }
        return s + "]";
      };
      context->ReportError(context, "Given shapes, %s and %s, are not broadcastable.",
                           text(a).c_str(), text(b).c_str());
      return kTfLiteError;
    }
    // Taking db when da is 1, rather than the larger of the two, keeps empty axes: 1 against 0
    // gives 0.
    shape->data[rank - 1 - i] = (da == 1) ? db : da;
  }
  *output_shape = shape;
  return kTfLiteOk;
}

TfLiteStatus ReadIndexVector(TfLiteContext* context, const TfLiteTensor* t,
                             std::vector<int64_t>* values) {
  // Cleared first, so that a failed read leaves no values of an earlier call.
  values->clear();
  if (t == nullptr) {
    context->ReportError(context, "Missing index tensor.");
    return kTfLiteError;
  }
  // A scalar passes too and gives one value, since NumElements is 1 for rank 0.
  if (t->dims->size > 1) {
    context->ReportError(context, "Index tensor %s must have at most one dimension.",
                         t->name != nullptr ? t->name : "");
    return kTfLiteError;
  }
  const int64_t n = NumElements(t);
  // An empty tensor may have no buffer, so null data is an error just when there are elements to
  // read.
  if (t->data.raw == nullptr && n > 0) {
    context->ReportError(context, "Index tensor %s has no data.", t->name != nullptr ? t->name : "");
    return kTfLiteError;
  }
  if (t->type == kTfLiteInt32) {
    values->assign(t->data.i32, t->data.i32 + n);
  } else if (t->type == kTfLiteInt64) {
    values->assign(t->data.i64, t->data.i64 + n);
  } else {
    context->ReportError(context, "Index tensor %s must be int32 or int64, not %s.",
                         t->name != nullptr ? t->name : "", TfLiteTypeGetName(t->type));
    return kTfLiteError;
  }
  return kTfLiteOk;
}

}  // namespace tflite
