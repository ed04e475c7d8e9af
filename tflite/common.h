// C-level types of the tensor-inference API: statuses, element types, integer arrays,
// tensors, nodes, the context kernels talk to and operator registrations. Kernels and
// callers written against the published TensorFlow Lite C API compile against these.
#ifndef LEXORA_TFLITE_COMMON_H_
#define LEXORA_TFLITE_COMMON_H_

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum TfLiteStatus {
  kTfLiteOk = 0,
  kTfLiteError = 1,
  kTfLiteDelegateError = 2,
  kTfLiteApplicationError = 3,
  kTfLiteDelegateDataNotFound = 4,
  kTfLiteDelegateDataWriteError = 5,
  kTfLiteDelegateDataReadError = 6,
  kTfLiteUnresolvedOps = 7,
  kTfLiteCancelled = 8,
} TfLiteStatus;

// Element types; the numbers are part of the API (callers print them).
typedef enum TfLiteType {
  kTfLiteNoType = 0,
  kTfLiteFloat32 = 1,
  kTfLiteInt32 = 2,
  kTfLiteUInt8 = 3,
  kTfLiteInt64 = 4,
  kTfLiteString = 5,
  kTfLiteBool = 6,
  kTfLiteInt16 = 7,
  kTfLiteComplex64 = 8,
  kTfLiteInt8 = 9,
  kTfLiteFloat16 = 10,
  kTfLiteFloat64 = 11,
  kTfLiteComplex128 = 12,
  kTfLiteUInt64 = 13,
  kTfLiteResource = 14,
  kTfLiteVariant = 15,
  kTfLiteUInt32 = 16,
  kTfLiteUInt16 = 17,
  kTfLiteInt4 = 18,
} TfLiteType;

// Name of a type ("FLOAT32", ...), "Unknown type" for values outside the enumeration.
const char* TfLiteTypeGetName(TfLiteType type);

// Size in bytes of one element, 0 for types without a fixed element size.
size_t TfLiteTypeGetSize(TfLiteType type);

// Fixed-size array of ints allocated with its header in one block.
typedef struct TfLiteIntArray {
  int size;
  int data[];
} TfLiteIntArray;

TfLiteIntArray* TfLiteIntArrayCreate(int size);
TfLiteIntArray* TfLiteIntArrayCopy(const TfLiteIntArray* src);
void TfLiteIntArrayFree(TfLiteIntArray* array);
int TfLiteIntArrayEqual(const TfLiteIntArray* a, const TfLiteIntArray* b);
int TfLiteIntArrayEqualsArray(const TfLiteIntArray* a, int b_size, const int b_data[]);
size_t TfLiteIntArrayGetSizeInBytes(int size);

typedef struct TfLiteFloatArray {
  int size;
  float data[];
} TfLiteFloatArray;

TfLiteFloatArray* TfLiteFloatArrayCreate(int size);
void TfLiteFloatArrayFree(TfLiteFloatArray* array);

// Per-tensor affine parameters: real = scale * (quantized - zero_point).
typedef struct TfLiteQuantizationParams {
  float scale;
  int32_t zero_point;
} TfLiteQuantizationParams;

typedef enum TfLiteQuantizationType {
  kTfLiteNoQuantization = 0,
  kTfLiteAffineQuantization = 1,
} TfLiteQuantizationType;

typedef struct TfLiteQuantization {
  TfLiteQuantizationType type;
  void* params;  // TfLiteAffineQuantization* for kTfLiteAffineQuantization
} TfLiteQuantization;

// Per-channel (or per-tensor when size 1) affine parameters along quantized_dimension.
typedef struct TfLiteAffineQuantization {
  TfLiteFloatArray* scale;
  TfLiteIntArray* zero_point;
  int32_t quantized_dimension;
} TfLiteAffineQuantization;

void TfLiteQuantizationFree(TfLiteQuantization* quantization);

typedef struct TfLiteComplex64 {
  float re, im;
} TfLiteComplex64;

typedef struct TfLiteFloat16 {
  uint16_t data;
} TfLiteFloat16;

typedef union TfLitePtrUnion {
  int32_t* i32;
  uint32_t* u32;
  int64_t* i64;
  uint64_t* u64;
  float* f;
  TfLiteFloat16* f16;
  double* f64;
  char* raw;
  const char* raw_const;
  uint8_t* uint8;
  bool* b;
  int16_t* i16;
  uint16_t* ui16;
  TfLiteComplex64* c64;
  int8_t* int8;
  void* data;
} TfLitePtrUnion;

// Who owns a tensor's memory and when it is (re)allocated.
typedef enum TfLiteAllocationType {
  kTfLiteMemNone = 0,
  kTfLiteMmapRo,              // constant, points into the model bytes or a caller's buffer
  kTfLiteArenaRw,             // owned by the interpreter, sized at AllocateTensors
  kTfLiteArenaRwPersistent,   // owned, keeps its contents across invocations (variables)
  kTfLiteDynamic,             // owned, sized by its kernel while invoking
  kTfLitePersistentRo,        // owned, filled once at Prepare
  kTfLiteCustom,              // caller's memory; the interpreter never frees or moves it
  kTfLiteVariantObject,
} TfLiteAllocationType;

typedef int TfLiteBufferHandle;
enum { kTfLiteNullBufferHandle = -1 };

enum { kTfLiteOptionalTensor = -1 };

typedef struct TfLiteTensor {
  TfLiteType type;
  TfLitePtrUnion data;
  TfLiteIntArray* dims;
  TfLiteQuantizationParams params;
  TfLiteAllocationType allocation_type;
  size_t bytes;
  const void* allocation;
  const char* name;
  void* delegate;
  TfLiteBufferHandle buffer_handle;
  bool data_is_stale;
  bool is_variable;
  TfLiteQuantization quantization;
  void* sparsity;
  const TfLiteIntArray* dims_signature;
} TfLiteTensor;

// Frees the tensor's data when the interpreter owns it (never for kTfLiteMmapRo or
// kTfLiteCustom) and clears the pointer.
void TfLiteTensorDataFree(TfLiteTensor* tensor);

typedef struct TfLiteNode {
  TfLiteIntArray* inputs;
  TfLiteIntArray* outputs;
  TfLiteIntArray* intermediates;
  TfLiteIntArray* temporaries;
  void* user_data;             // what the registration's init returned
  void* builtin_data;          // parsed builtin options, owned by the interpreter
  const void* custom_initial_data;
  int custom_initial_data_size;
  void* delegate;
  bool might_have_side_effect;
} TfLiteNode;

typedef enum TfLiteExternalContextType {
  kTfLiteEigenContext = 0,
  kTfLiteGemmLowpContext = 1,
  kTfLiteEdgeTpuContext = 2,
  kTfLiteCpuBackendContext = 3,
  kTfLiteMaxExternalContexts = 4,
} TfLiteExternalContextType;

struct TfLiteContext;

typedef struct TfLiteExternalContext {
  TfLiteExternalContextType type;
  TfLiteStatus (*Refresh)(struct TfLiteContext* context);
} TfLiteExternalContext;

typedef struct TfLiteContext {
  size_t tensors_size;
  TfLiteTensor* tensors;
  void* impl_;
  // Takes ownership of new_size.
  TfLiteStatus (*ResizeTensor)(struct TfLiteContext*, TfLiteTensor* tensor,
                               TfLiteIntArray* new_size);
  void (*ReportError)(struct TfLiteContext*, const char* format, ...)
      __attribute__((format(printf, 2, 3)));
  TfLiteExternalContext* (*GetExternalContext)(struct TfLiteContext*,
                                               TfLiteExternalContextType);
  void (*SetExternalContext)(struct TfLiteContext*, TfLiteExternalContextType,
                             TfLiteExternalContext*);
  int recommended_num_threads;
  bool allow_fp32_relax_to_fp16;
  void* profiler;
} TfLiteContext;

// Members carry default initializers so that "{init, free, prepare, invoke}" leaves the
// rest zero without warnings.
typedef struct TfLiteRegistration {
  void* (*init)(TfLiteContext* context, const char* buffer, size_t length) = nullptr;
  void (*free)(TfLiteContext* context, void* buffer) = nullptr;
  TfLiteStatus (*prepare)(TfLiteContext* context, TfLiteNode* node) = nullptr;
  TfLiteStatus (*invoke)(TfLiteContext* context, TfLiteNode* node) = nullptr;
  const char* (*profiling_string)(const TfLiteContext* context,
                                  const TfLiteNode* node) = nullptr;
  int32_t builtin_code = 0;
  const char* custom_name = nullptr;
  int version = 0;
  void* registration_external = nullptr;
} TfLiteRegistration;

#ifdef __cplusplus
}  // extern "C"
#endif

// Checks reported through the context. The texts are part of the API: callers and tests
// match "<file>:<line> <condition> was not true." and "<file>:<line> a != b (x != y)".
#define TF_LITE_KERNEL_LOG(context, ...)                   \
  do {                                                     \
    (context)->ReportError((context), __VA_ARGS__);        \
  } while (false)

#define TF_LITE_ENSURE_MSG(context, value, msg)                      \
  do {                                                               \
    if (!(value)) {                                                  \
      TF_LITE_KERNEL_LOG((context), __FILE__ " " msg);               \
      return kTfLiteError;                                           \
    }                                                                \
  } while (false)

#define TF_LITE_ENSURE(context, a)                                            \
  do {                                                                        \
    if (!(a)) {                                                               \
      TF_LITE_KERNEL_LOG((context), "%s:%d %s was not true.", __FILE__,       \
                         __LINE__, #a);                                       \
      return kTfLiteError;                                                    \
    }                                                                         \
  } while (false)

#define TF_LITE_ENSURE_STATUS(a)      \
  do {                                \
    const TfLiteStatus s = (a);       \
    if (s != kTfLiteOk) return s;     \
  } while (false)

#define TF_LITE_ENSURE_OK(context, status) TF_LITE_ENSURE_STATUS(status)

#define TF_LITE_ENSURE_EQ(context, a, b)                                          \
  do {                                                                            \
    if ((a) != (b)) {                                                             \
      TF_LITE_KERNEL_LOG((context), "%s:%d %s != %s (%d != %d)", __FILE__,        \
                         __LINE__, #a, #b, static_cast<int>(a),                   \
                         static_cast<int>(b));                                    \
      return kTfLiteError;                                                        \
    }                                                                             \
  } while (false)

#define TF_LITE_ENSURE_TYPES_EQ(context, a, b)                                    \
  do {                                                                            \
    if ((a) != (b)) {                                                             \
      TF_LITE_KERNEL_LOG((context), "%s:%d %s != %s (%s != %s)", __FILE__,        \
                         __LINE__, #a, #b, TfLiteTypeGetName(a),                  \
                         TfLiteTypeGetName(b));                                   \
      return kTfLiteError;                                                        \
    }                                                                             \
  } while (false)

#endif  // LEXORA_TFLITE_COMMON_H_
