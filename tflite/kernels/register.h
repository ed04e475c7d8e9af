// The resolver of every builtin operator this library implements.
#ifndef LEXORA_TFLITE_KERNELS_REGISTER_H_
#define LEXORA_TFLITE_KERNELS_REGISTER_H_

#include "tflite/common.h"
#include "tflite/op_resolver.h"

namespace tflite::ops::builtin {

TfLiteRegistration* Register_ADD();
TfLiteRegistration* Register_SUB();
TfLiteRegistration* Register_MUL();
TfLiteRegistration* Register_DIV();
TfLiteRegistration* Register_SQUARED_DIFFERENCE();
TfLiteRegistration* Register_TANH();
TfLiteRegistration* Register_LOGISTIC();
TfLiteRegistration* Register_RELU();
TfLiteRegistration* Register_RSQRT();
TfLiteRegistration* Register_SOFTMAX();
TfLiteRegistration* Register_LOG_SOFTMAX();
TfLiteRegistration* Register_FULLY_CONNECTED();
TfLiteRegistration* Register_BATCH_MATMUL();
TfLiteRegistration* Register_RESHAPE();
TfLiteRegistration* Register_TRANSPOSE();
TfLiteRegistration* Register_CONCATENATION();
TfLiteRegistration* Register_SLICE();
TfLiteRegistration* Register_STRIDED_SLICE();
TfLiteRegistration* Register_EXPAND_DIMS();
TfLiteRegistration* Register_SQUEEZE();
TfLiteRegistration* Register_SPLIT();
TfLiteRegistration* Register_PACK();
TfLiteRegistration* Register_UNPACK();
TfLiteRegistration* Register_GATHER();
TfLiteRegistration* Register_DYNAMIC_UPDATE_SLICE();
TfLiteRegistration* Register_MEAN();
TfLiteRegistration* Register_SUM();
TfLiteRegistration* Register_CAST();
TfLiteRegistration* Register_QUANTIZE();
TfLiteRegistration* Register_DEQUANTIZE();

// Every builtin kernel above, at every operator version. Custom operators are added with
// AddCustom. Lookups are safe from several threads once filling is done.
class BuiltinOpResolver : public MutableOpResolver {
 public:
  BuiltinOpResolver();
};

// The same kernels; the flag is accepted for interface compatibility. This library runs
// its own CPU kernels, so interpreters built with it behave as with BuiltinOpResolver.
class BuiltinOpResolverWithXNNPACK : public BuiltinOpResolver {
 public:
  explicit BuiltinOpResolverWithXNNPACK(bool enable_xnnpack_unsigned_quantized = false)
      : enable_xnnpack_unsigned_quantized_(enable_xnnpack_unsigned_quantized) {}
  bool enable_xnnpack_unsigned_quantized() const { return enable_xnnpack_unsigned_quantized_; }

 private:
  bool enable_xnnpack_unsigned_quantized_;
};

}  // namespace tflite::ops::builtin

#endif  // LEXORA_TFLITE_KERNELS_REGISTER_H_
