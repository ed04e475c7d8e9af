/*
 * Allocates, copies, compares and frees the C blocks that tensors and nodes are built from, and
 * maps element types to names and sizes. An array is one malloc block, header and elements
 * together, so a single free releases it; the create functions leave the elements unset for the
 * caller to fill. The release functions for quantization and tensor data also reset the fields
 * they free, so that a second call finds nothing to release.
 */
#include "tflite/common.h"

#include <cstdlib>
#include <cstring>

extern "C" {

const char* TfLiteTypeGetName(TfLiteType type) {
  switch (type) {
    case kTfLiteNoType: return "NOTYPE";
    case kTfLiteFloat32: return "FLOAT32";
    case kTfLiteInt32: return "INT32";
    case kTfLiteUInt8: return "UINT8";
    case kTfLiteInt64: return "INT64";
    case kTfLiteString: return "STRING";
    case kTfLiteBool: return "BOOL";
    case kTfLiteInt16: return "INT16";
    case kTfLiteComplex64: return "COMPLEX64";
    case kTfLiteInt8: return "INT8";
    case kTfLiteFloat16: return "FLOAT16";
    case kTfLiteFloat64: return "FLOAT64";
    case kTfLiteComplex128: return "COMPLEX128";
    case kTfLiteUInt64: return "UINT64";
    case kTfLiteResource: return "RESOURCE";
    case kTfLiteVariant: return "VARIANT";
    case kTfLiteUInt32: return "UINT32";
    case kTfLiteUInt16: return "UINT16";
    case kTfLiteInt4: return "INT4";
  }
  // With no default label above, a compiler can warn when a new enumerator lacks a name; only
  // values outside the enumeration get here.
  return "Unknown type";
}

size_t TfLiteTypeGetSize(TfLiteType type) {
  switch (type) {
    case kTfLiteBool:
    case kTfLiteUInt8:
    case kTfLiteInt8:
      return 1;
    case kTfLiteInt16:
    case kTfLiteUInt16:
    case kTfLiteFloat16:
      return 2;
    case kTfLiteFloat32:
    case kTfLiteInt32:
    case kTfLiteUInt32:
      return 4;
    case kTfLiteInt64:
    case kTfLiteUInt64:
    case kTfLiteFloat64:
    case kTfLiteComplex64:
      return 8;
    case kTfLiteComplex128:
      return 16;
    default:
      // Strings, resources, variants, kTfLiteNoType and the half-byte kTfLiteInt4 end here, so a
      // caller must handle 0 before multiplying or dividing by it.
      return 0;
  }
}

size_t TfLiteIntArrayGetSizeInBytes(int size) {
  // The header holds only the size field: with 4-byte ints, 3 elements need 4 + 12 = 16 bytes, and
  // a negative size counts as 0.
  return sizeof(TfLiteIntArray) + sizeof(int) * static_cast<size_t>(size < 0 ? 0 : size);
}

TfLiteIntArray* TfLiteIntArrayCreate(int size) {
  if (size < 0) return nullptr;
  auto* array = static_cast<TfLiteIntArray*>(std::malloc(TfLiteIntArrayGetSizeInBytes(size)));
  if (array == nullptr) return nullptr;
  array->size = size;
  return array;
}

TfLiteIntArray* TfLiteIntArrayCopy(const TfLiteIntArray* src) {
  if (src == nullptr) return nullptr;
  TfLiteIntArray* copy = TfLiteIntArrayCreate(src->size);
  if (copy != nullptr && src->size > 0) {
    std::memcpy(copy->data, src->data, sizeof(int) * static_cast<size_t>(src->size));
  }
  return copy;
}

void TfLiteIntArrayFree(TfLiteIntArray* array) { std::free(array); }

int TfLiteIntArrayEqual(const TfLiteIntArray* a, const TfLiteIntArray* b) {
  if (a == b) return 1;
  if (a == nullptr || b == nullptr) return 0;
  return TfLiteIntArrayEqualsArray(a, b->size, b->data);
}

int TfLiteIntArrayEqualsArray(const TfLiteIntArray* a, int b_size, const int b_data[]) {
  // A null array equals an empty list here, whereas TfLiteIntArrayEqual has already answered 0 for
  // a null against an empty array.
  if (a == nullptr) return b_size == 0;
  if (a->size != b_size) return 0;
  for (int i = 0; i < b_size; ++i) {
    if (a->data[i] != b_data[i]) return 0;
  }
  return 1;
}

TfLiteFloatArray* TfLiteFloatArrayCreate(int size) {
  if (size < 0) return nullptr;
  auto* array = static_cast<TfLiteFloatArray*>(
      std::malloc(sizeof(TfLiteFloatArray) + sizeof(float) * static_cast<size_t>(size)));
  if (array == nullptr) return nullptr;
  array->size = size;
  return array;
}

void TfLiteFloatArrayFree(TfLiteFloatArray* array) { std::free(array); }

void TfLiteQuantizationFree(TfLiteQuantization* quantization) {
  if (quantization->type == kTfLiteAffineQuantization && quantization->params != nullptr) {
    auto* affine = static_cast<TfLiteAffineQuantization*>(quantization->params);
    TfLiteFloatArrayFree(affine->scale);
    TfLiteIntArrayFree(affine->zero_point);
    std::free(affine);
  }
  quantization->params = nullptr;
  quantization->type = kTfLiteNoQuantization;
}

void TfLiteTensorDataFree(TfLiteTensor* tensor) {
  switch (tensor->allocation_type) {
    case kTfLiteArenaRw:
    case kTfLiteArenaRwPersistent:
    case kTfLiteDynamic:
    case kTfLitePersistentRo:
      // Blocks must come from the malloc family; the aligned_alloc blocks of EnsureOwnedAllocation
      // qualify.
      std::free(tensor->data.raw);
      break;
    default:
      break;
  }
  tensor->data.raw = nullptr;
}

}  // extern "C"
