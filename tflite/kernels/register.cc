/*
 * Fills the builtin operator resolver: the constructor walks a table that pairs operator codes
 * with registration functions, calls each function once and adds the result under the same version
 * range.
 */
#include "tflite/kernels/register.h"

namespace tflite::ops::builtin {
namespace {
// Versions a model may declare for our builtins; every kernel here handles each of them
// for the types it supports, and Prepare refuses the rest.
constexpr int kMaxVersion = 16;
}  // namespace

BuiltinOpResolver::BuiltinOpResolver() {
  // A new builtin needs a row here as well as its Register_ declaration in register.h; without the
  // row the resolver has no entry for that operator. The rows store function pointers, so the
  // registrations are fetched in the loop below and not while the table is built.
  const struct {
    BuiltinOperator op;
    TfLiteRegistration* (*registration)();
  } kKernels[] = {
      {BuiltinOperator::ADD, Register_ADD},
      {BuiltinOperator::SUB, Register_SUB},
      {BuiltinOperator::MUL, Register_MUL},
      {BuiltinOperator::DIV, Register_DIV},
      {BuiltinOperator::SQUARED_DIFFERENCE, Register_SQUARED_DIFFERENCE},
      {BuiltinOperator::TANH, Register_TANH},
      {BuiltinOperator::LOGISTIC, Register_LOGISTIC},
      {BuiltinOperator::RELU, Register_RELU},
      {BuiltinOperator::RSQRT, Register_RSQRT},
      {BuiltinOperator::SOFTMAX, Register_SOFTMAX},
      {BuiltinOperator::LOG_SOFTMAX, Register_LOG_SOFTMAX},
      {BuiltinOperator::FULLY_CONNECTED, Register_FULLY_CONNECTED},
      {BuiltinOperator::BATCH_MATMUL, Register_BATCH_MATMUL},
      {BuiltinOperator::RESHAPE, Register_RESHAPE},
      {BuiltinOperator::TRANSPOSE, Register_TRANSPOSE},
      {BuiltinOperator::CONCATENATION, Register_CONCATENATION},
      {BuiltinOperator::SLICE, Register_SLICE},
      {BuiltinOperator::STRIDED_SLICE, Register_STRIDED_SLICE},
      {BuiltinOperator::EXPAND_DIMS, Register_EXPAND_DIMS},
      {BuiltinOperator::SQUEEZE, Register_SQUEEZE},
      {BuiltinOperator::SPLIT, Register_SPLIT},
      {BuiltinOperator::PACK, Register_PACK},
      {BuiltinOperator::UNPACK, Register_UNPACK},
      {BuiltinOperator::GATHER, Register_GATHER},
      {BuiltinOperator::DYNAMIC_UPDATE_SLICE, Register_DYNAMIC_UPDATE_SLICE},
      {BuiltinOperator::MEAN, Register_MEAN},
      {BuiltinOperator::SUM, Register_SUM},
      {BuiltinOperator::CAST, Register_CAST},
      {BuiltinOperator::QUANTIZE, Register_QUANTIZE},
      {BuiltinOperator::DEQUANTIZE, Register_DEQUANTIZE},
  };
  for (const auto& kernel : kKernels) {
    // Versions 1 to 16 map to the same registration, so a kernel that handles versions differently
    // has to tell them apart by its tensors and params.
    AddBuiltin(kernel.op, kernel.registration(), 1, kMaxVersion);
  }
}

}  // namespace tflite::ops::builtin
