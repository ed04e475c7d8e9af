/*
 * Turns a flatbuffer model into a ready Interpreter, reporting the first problem found and giving
 * up there. The call operator builds into a private Interpreter and hands it over only on success.
 * Operator codes are resolved first into registrations_, then each subgraph gets its tensors, its
 * input and output lists and its nodes, and signatures come last because they refer to finished
 * subgraphs. Nodes find their kernel through registrations_, and subgraph_ tells Report which
 * subgraph an error belongs to. Data stored outside the flatbuffer is located through file_data_
 * and file_size_.
 */
#include "tflite/interpreter_builder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "tflite/builtin_op_data.h"

namespace tflite {
namespace impl {
namespace {

// Leaves *out untouched when it returns false. Callers that treat a failed conversion as "keep the
// default" depend on this, while ParseTensors turns it into an error.
bool ConvertTensorType(TensorType type, TfLiteType* out) {
  switch (type) {
    case TensorType::FLOAT32: *out = kTfLiteFloat32; return true;
    case TensorType::FLOAT16: *out = kTfLiteFloat16; return true;
    case TensorType::INT32: *out = kTfLiteInt32; return true;
    case TensorType::UINT8: *out = kTfLiteUInt8; return true;
    case TensorType::INT64: *out = kTfLiteInt64; return true;
    case TensorType::STRING: *out = kTfLiteString; return true;
    case TensorType::BOOL: *out = kTfLiteBool; return true;
    case TensorType::INT16: *out = kTfLiteInt16; return true;
    case TensorType::COMPLEX64: *out = kTfLiteComplex64; return true;
    case TensorType::INT8: *out = kTfLiteInt8; return true;
    case TensorType::FLOAT64: *out = kTfLiteFloat64; return true;
    case TensorType::COMPLEX128: *out = kTfLiteComplex128; return true;
    case TensorType::UINT64: *out = kTfLiteUInt64; return true;
    case TensorType::UINT32: *out = kTfLiteUInt32; return true;
    case TensorType::UINT16: *out = kTfLiteUInt16; return true;
    case TensorType::INT4: *out = kTfLiteInt4; return true;
    default: return false;  // RESOURCE and VARIANT tensors are not supported here.
  }
}

// The switch has no default, so a number read from the model that matches no case falls through to
// the final return and counts as no activation.
TfLiteFusedActivation ConvertActivation(ActivationFunctionType activation) {
  switch (activation) {
    case ActivationFunctionType::NONE: return kTfLiteActNone;
    case ActivationFunctionType::RELU: return kTfLiteActRelu;
    case ActivationFunctionType::RELU_N1_TO_1: return kTfLiteActReluN1To1;
    case ActivationFunctionType::RELU6: return kTfLiteActRelu6;
    case ActivationFunctionType::TANH: return kTfLiteActTanh;
    case ActivationFunctionType::SIGN_BIT: return kTfLiteActSignBit;
  }
  return kTfLiteActNone;
}

template <typename T>
T* NewParams() {
  // Zeroed memory means a field no case sets reads as 0, false or kTfLiteActNone, so only non-zero
  // defaults need explicit assignment. The memory comes from the C allocator and must be released
  // with free, not delete.
  return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// Parses the operator's options into the parameter struct its kernel expects. Returns
// false for options that cannot be represented; *out stays null for operators without
// parameters.
bool ParseBuiltinData(BuiltinOperator op, const Operator& node, void** out, std::string* error) {
  *out = nullptr;
  switch (op) {
    case BuiltinOperator::FULLY_CONNECTED: {
      auto* p = NewParams<TfLiteFullyConnectedParams>();
      // This default is set before the options are looked at, so it holds both when there are no
      // options and when the stored bias type cannot be converted.
      p->quantized_bias_type = kTfLiteFloat32;
      if (const auto* o = node.builtin_options_as_FullyConnectedOptions()) {
        p->activation = ConvertActivation(o->fused_activation_function());
        // The number is cast rather than mapped through a switch, so the schema enum and the
        // TfLite enum must keep the same values.
        p->weights_format =
            static_cast<TfLiteFullyConnectedWeightsFormat>(o->weights_format());
        p->keep_num_dims = o->keep_num_dims();
        p->asymmetric_quantize_inputs = o->asymmetric_quantize_inputs();
        // A separate local keeps the float32 default intact unless the conversion succeeds.
        TfLiteType bias_type;
        if (ConvertTensorType(o->quantized_bias_type(), &bias_type)) {
          p->quantized_bias_type = bias_type;
        }
      }
      *out = p;
      return true;
    }
    case BuiltinOperator::BATCH_MATMUL: {
      auto* p = NewParams<TfLiteBatchMatMulParams>();
      if (const auto* o = node.builtin_options_as_BatchMatMulOptions()) {
        p->adj_x = o->adj_x();
        p->adj_y = o->adj_y();
        p->asymmetric_quantize_inputs = o->asymmetric_quantize_inputs();
      }
      *out = p;
      return true;
    }
    case BuiltinOperator::ADD: {
      auto* p = NewParams<TfLiteAddParams>();
      // calloc would leave this false, so the true default has to be written by hand. It applies
      // to a node without AddOptions; when options exist, their value replaces it.
      p->pot_scale_int16 = true;
      if (const auto* o = node.builtin_options_as_AddOptions()) {
        p->activation = ConvertActivation(o->fused_activation_function());
        p->pot_scale_int16 = o->pot_scale_int16();
      }
      *out = p;
      return true;
    }
    case BuiltinOperator::SUB: {
      auto* p = NewParams<TfLiteSubParams>();
      // Needs the same explicit true as ADD, for a node that carries no SubOptions.
      p->pot_scale_int16 = true;
      if (const auto* o = node.builtin_options_as_SubOptions()) {
        p->activation = ConvertActivation(o->fused_activation_function());
        p->pot_scale_int16 = o->pot_scale_int16();
      }
      *out = p;
      return true;
    }
    case BuiltinOperator::MUL: {
      auto* p = NewParams<TfLiteMulParams>();
      if (const auto* o = node.builtin_options_as_MulOptions()) {
        p->activation = ConvertActivation(o->fused_activation_function());
      }
      *out = p;
      return true;
    }
    case BuiltinOperator::DIV: {
      auto* p = NewParams<TfLiteDivParams>();
      if (const auto* o = node.builtin_options_as_DivOptions()) {
        p->activation = ConvertActivation(o->fused_activation_function());
      }
      *out = p;
      return true;
    }
    case BuiltinOperator::SOFTMAX: {
      auto* p = NewParams<TfLiteSoftmaxParams>();
      // Softmax multiplies its input by beta, so the zero from calloc would flatten every output
      // to the same value. 1 leaves the input unscaled when no options are given.
      p->beta = 1.0f;
      if (const auto* o = node.builtin_options_as_SoftmaxOptions()) p->beta = o->beta();
      *out = p;
      return true;
    }
    case BuiltinOperator::CONCATENATION: {
      auto* p = NewParams<TfLiteConcatenationParams>();
      if (const auto* o = node.builtin_options_as_ConcatenationOptions()) {
        p->axis = o->axis();
        p->activation = ConvertActivation(o->fused_activation_function());
      }
      *out = p;
      return true;
    }
    case BuiltinOperator::RESHAPE: {
      auto* p = NewParams<TfLiteReshapeParams>();
      // -1 records that the options gave no shape. It differs from 0, which results from a
      // new_shape vector that is present but empty. For example, new_shape {2, -1} gives
      // num_dimensions 2 with shape[0] = 2 and shape[1] = -1.
      p->num_dimensions = -1;
      if (const auto* o = node.builtin_options_as_ReshapeOptions()) {
        if (const auto* shape = o->new_shape()) {
          // p->shape is a fixed array, so the length has to be checked before the copy loop. A
          // vector of exactly kTfLiteReshapeMaxDims entries still passes.
          if (shape->size() > kTfLiteReshapeMaxDims) {
            // p has not been stored in *out yet, so the caller cannot reach it and it must be
            // freed here.
            std::free(p);
            *error = "Reshape options hold too many dimensions.";
            return false;
          }
          p->num_dimensions = static_cast<int>(shape->size());
          for (flatbuffers::uoffset_t i = 0; i < shape->size(); ++i) p->shape[i] = shape->Get(i);
        }
      }
      *out = p;
      return true;
    }
    case BuiltinOperator::GATHER: {
      auto* p = NewParams<TfLiteGatherParams>();
      if (const auto* o = node.builtin_options_as_GatherOptions()) {
        p->axis = o->axis();
        p->batch_dims = o->batch_dims();
      }
      *out = p;
      return true;
    }
    // The five reductions share one parameter struct, and keep_dims is the only setting taken from
    // the options. The axes to reduce reach the kernel as an input tensor.
    case BuiltinOperator::MEAN:
    case BuiltinOperator::SUM:
    case BuiltinOperator::REDUCE_MAX:
    case BuiltinOperator::REDUCE_MIN:
    case BuiltinOperator::REDUCE_PROD: {
      auto* p = NewParams<TfLiteReducerParams>();
      if (const auto* o = node.builtin_options_as_ReducerOptions()) p->keep_dims = o->keep_dims();
      *out = p;
      return true;
    }
    case BuiltinOperator::SQUEEZE: {
      auto* p = NewParams<TfLiteSqueezeParams>();
      if (const auto* o = node.builtin_options_as_SqueezeOptions()) {
        if (const auto* dims = o->squeeze_dims()) {
          // squeeze_dims is a fixed array of 8, so a ninth entry would be written past its end.
          // With no list at all, num_squeeze_dims stays 0 from calloc.
          if (dims->size() > 8) {
            std::free(p);
            *error = "Squeeze options hold too many dimensions.";
            return false;
          }
          p->num_squeeze_dims = static_cast<int>(dims->size());
          for (flatbuffers::uoffset_t i = 0; i < dims->size(); ++i) {
            p->squeeze_dims[i] = dims->Get(i);
          }
        }
      }
      *out = p;
      return true;
    }
    case BuiltinOperator::STRIDED_SLICE: {
      auto* p = NewParams<TfLiteStridedSliceParams>();
      if (const auto* o = node.builtin_options_as_StridedSliceOptions()) {
        // The masks are bit sets indexed by position in the slice specification. A begin_mask of
        // 5, binary 101, makes the kernel ignore the begin values at positions 0 and 2.
        p->begin_mask = o->begin_mask();
        p->end_mask = o->end_mask();
        p->ellipsis_mask = o->ellipsis_mask();
        p->new_axis_mask = o->new_axis_mask();
        p->shrink_axis_mask = o->shrink_axis_mask();
        p->offset = o->offset();
      }
      *out = p;
      return true;
    }
    case BuiltinOperator::SPLIT: {
      auto* p = NewParams<TfLiteSplitParams>();
      if (const auto* o = node.builtin_options_as_SplitOptions()) p->num_splits = o->num_splits();
      *out = p;
      return true;
    }
    case BuiltinOperator::CAST: {
      auto* p = NewParams<TfLiteCastParams>();
      if (const auto* o = node.builtin_options_as_CastOptions()) {
        // t is shared by both conversions and read only after one succeeds. A type that cannot be
        // converted leaves its field at the zero from calloc, which is kTfLiteNoType, and the
        // parse still succeeds.
        TfLiteType t;
        if (ConvertTensorType(o->in_data_type(), &t)) p->in_data_type = t;
        if (ConvertTensorType(o->out_data_type(), &t)) p->out_data_type = t;
      }
      *out = p;
      return true;
    }
    case BuiltinOperator::PACK: {
      auto* p = NewParams<TfLitePackParams>();
      if (const auto* o = node.builtin_options_as_PackOptions()) {
        p->values_count = o->values_count();
        p->axis = o->axis();
      }
      *out = p;
      return true;
    }
    case BuiltinOperator::UNPACK: {
      auto* p = NewParams<TfLiteUnpackParams>();
      if (const auto* o = node.builtin_options_as_UnpackOptions()) {
        p->num = o->num();
        p->axis = o->axis();
      }
      *out = p;
      return true;
    }
    default:
      return true;
  }
}

}  // namespace

// model_ and file_data_ point into memory that belongs to the FlatBufferModel, so that object has
// to stay alive while the builder is in use. Having the file bytes lets buffers and custom options
// be found by file offset.
InterpreterBuilder::InterpreterBuilder(const FlatBufferModel& model, const OpResolver& op_resolver,
                                       const InterpreterOptions* options)
    : model_(model.GetModel()),
      op_resolver_(op_resolver),
      error_reporter_(model.error_reporter()),
      file_data_(model.data()),
      file_size_(model.size()) {
  if (options != nullptr) {
    // The options are copied, so the caller's object may go away after construction. has_options_
    // remembers that some were given, since options_ alone cannot show it.
    options_ = *options;
    has_options_ = true;
  }
}

// Takes a bare model without its file bytes, so file_data_ and file_size_ are not set from the
// arguments. A null model is accepted here and rejected in BuildLocked, when a build is attempted.
InterpreterBuilder::InterpreterBuilder(const ::tflite::Model* model, const OpResolver& op_resolver,
                                       ErrorReporter* error_reporter,
                                       const InterpreterOptions* options)
    : model_(model),
      op_resolver_(op_resolver),
      error_reporter_(error_reporter != nullptr ? error_reporter : DefaultErrorReporter()) {
  if (options != nullptr) {
    options_ = *options;
    has_options_ = true;
  }
}

// The message is formatted first and then passed on as a "%s" argument, so a percent sign in a
// tensor or operator name is not read as a format directive. vsnprintf cuts text longer than 1023
// characters. While subgraph_ is 0 or more, the message is prefixed with that index.
void InterpreterBuilder::Report(const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (subgraph_ >= 0) {
    error_reporter_->Report("Subgraph %d: %s", subgraph_, text);
  } else {
    error_reporter_->Report("%s", text);
  }
}

TfLiteStatus InterpreterBuilder::SetNumThreads(int num_threads) {
  // -1, 0 and positive counts pass. A value such as -2 is refused before the assignment, so the
  // earlier setting stays in force.
  if (num_threads < -1) {
    Report("num_threads should be >= 0 or just -1 to let TFLite runtime set the value.");
    return kTfLiteError;
  }
  num_threads_ = num_threads;
  return kTfLiteOk;
}

// The count is stored in the builder, so it also applies to later calls that pass no count.
TfLiteStatus InterpreterBuilder::operator()(std::unique_ptr<Interpreter>* interpreter,
                                            int num_threads) {
  if (SetNumThreads(num_threads) != kTfLiteOk) {
    interpreter->reset();
    return kTfLiteError;
  }
  return (*this)(interpreter);
}

TfLiteStatus InterpreterBuilder::operator()(std::unique_ptr<Interpreter>* interpreter) {
  if (interpreter == nullptr) {
    Report("Null output pointer passed to InterpreterBuilder.");
    return kTfLiteError;
  }
  // Building into a local object keeps a half-filled interpreter away from the caller. If any step
  // fails, built is destroyed on return with everything added so far.
  auto built = std::make_unique<Interpreter>(error_reporter_);
  if (BuildLocked(built.get()) != kTfLiteOk) {
    // On failure the caller ends up with null, even if the pointer held a working interpreter
    // before the call.
    interpreter->reset();
    return kTfLiteError;
  }
  *interpreter = std::move(built);
  return kTfLiteOk;
}

// The order of steps matters: codes before nodes, all subgraphs created before any is filled, and
// signatures after the last subgraph.
TfLiteStatus InterpreterBuilder::BuildLocked(Interpreter* interpreter) {
  if (model_ == nullptr) {
    Report("Null pointer passed in as model.");
    return kTfLiteError;
  }
  if (model_->version() != 3) {
    Report("Model provided is schema version %u not equal to supported version 3.",
           model_->version());
    return kTfLiteError;
  }
  // Runs before the interpreter is touched, so a model with an unavailable operator fails before
  // any tensor is set up.
  TF_LITE_ENSURE_STATUS(ResolveOperatorCodes());
  const auto* subgraphs = model_->subgraphs();
  if (subgraphs == nullptr || subgraphs->size() == 0) {
    Report("No subgraph in the model.");
    return kTfLiteError;
  }
  if (has_options_) interpreter->ApplyOptions(&options_);
  interpreter->SetNumThreads(num_threads_);
  // A new Interpreter already owns its primary subgraph, so one fewer is added than the model
  // holds. For a model with 3 subgraphs this adds 2, and the loop then fills indexes 0 to 2.
  interpreter->AddSubgraphs(static_cast<int>(subgraphs->size()) - 1);
  for (flatbuffers::uoffset_t i = 0; i < subgraphs->size(); ++i) {
    const ::tflite::SubGraph* subgraph = subgraphs->Get(i);
    Subgraph* target = interpreter->subgraph(static_cast<int>(i));
    // Set before the null check so that every message from here on, including those from
    // ParseTensors and ParseNodes, carries the subgraph number.
    subgraph_ = static_cast<int>(i);
    if (subgraph == nullptr) {
      Report("Subgraph %u is empty.", i);
      return kTfLiteError;
    }
    if (subgraph->name() != nullptr) target->SetName(subgraph->name()->str());
    // Tensors come first because the input and output lists and the nodes refer to them by index.
    TF_LITE_ENSURE_STATUS(ParseTensors(*subgraph, target));
    std::vector<int> inputs, outputs;
    if (subgraph->inputs() != nullptr) {
      inputs.assign(subgraph->inputs()->begin(), subgraph->inputs()->end());
    }
    if (subgraph->outputs() != nullptr) {
      outputs.assign(subgraph->outputs()->begin(), subgraph->outputs()->end());
    }
    TF_LITE_ENSURE_STATUS(target->SetInputs(std::move(inputs)));
    TF_LITE_ENSURE_STATUS(target->SetOutputs(std::move(outputs)));
    TF_LITE_ENSURE_STATUS(ParseNodes(*subgraph, target));
  }
  // Signatures belong to the whole model, so their errors should not carry the number of the last
  // subgraph.
  subgraph_ = -1;
  return ParseSignatures(interpreter);
}

// Fills registrations_ with one entry per operator code in the same order, so a node's
// opcode_index can be used directly as an index. The larger of the two code fields wins: 9 in the
// deprecated field with 0 in the other gives 9, and 127 with 150 gives 150.
TfLiteStatus InterpreterBuilder::ResolveOperatorCodes() {
  // A builder may be called more than once. Without clearing, a second run over 2 codes would
  // leave 4 entries, and an opcode_index of 2 or 3 would wrongly pass the range check in
  // ParseNodes.
  registrations_.clear();
  const auto* codes = model_->operator_codes();
  // A model without codes is accepted here. If it does have an operator, ParseNodes rejects it
  // because registrations_ is empty.
  if (codes == nullptr) return kTfLiteOk;
  for (flatbuffers::uoffset_t i = 0; i < codes->size(); ++i) {
    const OperatorCode* code = codes->Get(i);
    if (code == nullptr) {
      Report("Operator code %u is empty.", i);
      return kTfLiteError;
    }
    // Files written before the builtin code field grew past a byte carry the code in the
    // deprecated field; newer writers fill both (the old one capped at 127).
    const int builtin =
        std::max(static_cast<int>(code->builtin_code()),
                 static_cast<int>(code->deprecated_builtin_code()));
    const int version = code->version();
    const TfLiteRegistration* registration = nullptr;
    // Custom operators all share one builtin code, so the resolver needs their name to tell them
    // apart.
    if (builtin == static_cast<int>(BuiltinOperator::CUSTOM)) {
      if (code->custom_code() == nullptr) {
        Report("Operator with CUSTOM builtin_code has no custom_code.");
        return kTfLiteError;
      }
      registration = op_resolver_.FindOp(code->custom_code()->c_str(), version);
      if (registration == nullptr) {
        Report("Didn't find custom operator '%s' version %d.", code->custom_code()->c_str(),
               version);
        return kTfLiteError;
      }
    } else {
      registration = op_resolver_.FindOp(static_cast<BuiltinOperator>(builtin), version);
      if (registration == nullptr) {
        const char* name = EnumNameBuiltinOperator(static_cast<BuiltinOperator>(builtin));
        // The code is a number from the file and may match no known operator, in which case the
        // name lookup yields an empty string that would make the message useless.
        if (name == nullptr || name[0] == '\0') name = "UNKNOWN";
        Report("Didn't find op for builtin opcode '%s' version '%d'.", name, version);
        return kTfLiteError;
      }
    }
    registrations_.push_back(registration);
  }
  return kTfLiteOk;
}

TfLiteStatus InterpreterBuilder::ParseTensors(const ::tflite::SubGraph& subgraph,
                                              Subgraph* target) {
  const auto* tensors = subgraph.tensors();
  if (tensors == nullptr) return kTfLiteOk;
  const auto* buffers = model_->buffers();
  target->AddTensors(static_cast<int>(tensors->size()));
  for (flatbuffers::uoffset_t i = 0; i < tensors->size(); ++i) {
    const ::tflite::Tensor* tensor = tensors->Get(i);
    if (tensor == nullptr) {
      Report("Tensor %u is empty.", i);
      return kTfLiteError;
    }
    // A missing name becomes an empty string, so the "%s" messages below never receive null.
    const char* name = tensor->name() != nullptr ? tensor->name()->c_str() : "";
    TfLiteType type;
    if (!ConvertTensorType(tensor->type(), &type)) {
      Report("Tensor %u \"%s\" has unsupported type %d.", i, name,
             static_cast<int>(tensor->type()));
      return kTfLiteError;
    }
    // Stays empty when the tensor has no shape. Zero is allowed as a dimension; only negative
    // sizes are refused.
    std::vector<int> dims;
    if (tensor->shape() != nullptr) {
      for (int d : *tensor->shape()) {
        if (d < 0) {
          Report("Tensor %u \"%s\" has negative dimension %d.", i, name, d);
          return kTfLiteError;
        }
        dims.push_back(d);
      }
    }

    TfLiteQuantization quantization{kTfLiteNoQuantization, nullptr};
    // Parameters without any scale count as no quantization, so the tensor keeps
    // kTfLiteNoQuantization.
    if (const QuantizationParameters* q = tensor->quantization();
        q != nullptr && q->scale() != nullptr && q->scale()->size() > 0) {
      const int count = static_cast<int>(q->scale()->size());
      const auto* zero_points = q->zero_point();
      // Missing zero points are allowed and read as 0 below. If present, there must be one per
      // scale, which keeps the Get(c) calls in range.
      if (zero_points != nullptr && zero_points->size() != q->scale()->size()) {
        Report("Tensor %u \"%s\" has %d scales but %u zero points.", i, name, count,
               zero_points->size());
        return kTfLiteError;
      }
      const int qdim = q->quantized_dimension();
      // With several scales, each belongs to one slice along the quantized dimension. For dims {1,
      // 8, 8, 3} and 3 scales, dimension 3 matches, while dimension 0 has size 1 and is rejected.
      // The range tests come first so that dims[qdim] is a valid access. A single scale covers the
      // whole tensor and skips the check.
      if (count > 1 && (qdim < 0 || static_cast<size_t>(qdim) >= dims.size() ||
                        dims[qdim] != count)) {
        Report("Tensor %u \"%s\" has %d scales that do not match quantized dimension %d.", i,
               name, count, qdim);
        return kTfLiteError;
      }
      auto* affine =
          static_cast<TfLiteAffineQuantization*>(std::calloc(1, sizeof(TfLiteAffineQuantization)));
      affine->scale = TfLiteFloatArrayCreate(count);
      affine->zero_point = TfLiteIntArrayCreate(count);
      affine->quantized_dimension = qdim;
      // Type and params are set before the loop because TfLiteQuantizationFree goes by the type.
      // Error paths from here on must call it, or the affine struct and its two arrays leak.
      quantization.type = kTfLiteAffineQuantization;
      quantization.params = affine;
      for (int c = 0; c < count; ++c) {
        affine->scale->data[c] = q->scale()->Get(c);
        const int64_t zp = zero_points != nullptr ? zero_points->Get(c) : 0;
        // The schema stores zero points as 64-bit values but the runtime array holds 32-bit ints,
        // so the range is checked before narrowing.
        if (zp < std::numeric_limits<int32_t>::min() || zp > std::numeric_limits<int32_t>::max()) {
          TfLiteQuantizationFree(&quantization);
          Report("Tensor %u \"%s\" has zero point %lld out of range.", i, name,
                 static_cast<long long>(zp));
          return kTfLiteError;
        }
        affine->zero_point->data[c] = static_cast<int>(zp);
      }
    }

    const char* data = nullptr;
    size_t data_size = 0;
    const uint32_t buffer_index = tensor->buffer();
    // Only index 0 in a model with no buffer list skips the lookup, which leaves the tensor
    // without constant data. Any other index must exist in the list.
    if (buffer_index != 0 || buffers != nullptr) {
      if (buffers == nullptr || buffer_index >= buffers->size()) {
        TfLiteQuantizationFree(&quantization);
        Report("Tensor %u \"%s\" refers to buffer %u of %u.", i, name, buffer_index,
               buffers == nullptr ? 0u : buffers->size());
        return kTfLiteError;
      }
      const ::tflite::Buffer* buffer = buffers->Get(buffer_index);
      // Bytes stored inside the flatbuffer win over an external offset. An offset of 0 or 1 is
      // treated as no external data.
      if (buffer != nullptr && buffer->data() != nullptr && buffer->data()->size() > 0) {
        data = reinterpret_cast<const char*>(buffer->data()->data());
        data_size = buffer->data()->size();
      } else if (buffer != nullptr && buffer->offset() > 1) {
        const uint64_t offset = buffer->offset();
        const uint64_t size = buffer->size();
        // Subtracting avoids the wrap-around that offset + size could suffer with 64-bit values,
        // and testing the offset first keeps the subtraction from going below zero. In a 1000-byte
        // file, offset 900 with size 200 fails because 200 is more than the 100 bytes left.
        if (file_data_ == nullptr || offset > file_size_ || size > file_size_ - offset) {
          TfLiteQuantizationFree(&quantization);
          Report("Buffer %u lies outside the model file.", buffer_index);
          return kTfLiteError;
        }
        // This points straight into the model's bytes; nothing is copied here.
        data = file_data_ + offset;
        data_size = static_cast<size_t>(size);
      }
    }
    // The presence of data decides between the two kinds of tensor: constants are registered
    // read-only, the rest read-write.
    if (data != nullptr) {
      // A variable tensor is written while the model runs, which conflicts with read-only constant
      // data.
      if (tensor->is_variable()) {
        TfLiteQuantizationFree(&quantization);
        Report("Tensor %u is a variable tensor with buffer. It's not supported now.", i);
        return kTfLiteError;
      }
      TF_LITE_ENSURE_STATUS(target->SetTensorParametersReadOnly(
          static_cast<int>(i), type, name, dims, quantization, data, data_size));
    } else {
      std::vector<int> signature;
      if (tensor->shape_signature() != nullptr) {
        signature.assign(tensor->shape_signature()->begin(), tensor->shape_signature()->end());
      }
      // Passing null instead of an empty vector keeps "no shape signature" distinct from a
      // signature with no dimensions.
      TF_LITE_ENSURE_STATUS(target->SetTensorParametersReadWrite(
          static_cast<int>(i), type, name, dims, quantization, tensor->is_variable(),
          tensor->shape_signature() != nullptr ? &signature : nullptr));
    }
  }
  return kTfLiteOk;
}

// Adds nodes in the order the model lists them. Needs registrations_ from ResolveOperatorCodes and
// the tensors from ParseTensors.
TfLiteStatus InterpreterBuilder::ParseNodes(const ::tflite::SubGraph& subgraph, Subgraph* target) {
  const auto* operators = subgraph.operators();
  if (operators == nullptr) return kTfLiteOk;
  for (flatbuffers::uoffset_t i = 0; i < operators->size(); ++i) {
    const Operator* op = operators->Get(i);
    if (op == nullptr) {
      Report("Operator %u is empty.", i);
      return kTfLiteError;
    }
    const uint32_t index = op->opcode_index();
    if (index >= registrations_.size()) {
      Report("Missing registration for opcode_index %u", index);
      return kTfLiteError;
    }
    const TfLiteRegistration& registration = *registrations_[index];
    // Indexes are copied as they stand, including -1, which marks an optional input that was left
    // out.
    std::vector<int> inputs, outputs;
    if (op->inputs() != nullptr) inputs.assign(op->inputs()->begin(), op->inputs()->end());
    if (op->outputs() != nullptr) outputs.assign(op->outputs()->begin(), op->outputs()->end());
    // The branch follows the code in the resolved registration, not the one in the model, so a
    // registration must carry the builtin code it is meant to handle.
    const auto builtin = static_cast<BuiltinOperator>(registration.builtin_code);
    if (builtin == BuiltinOperator::CUSTOM) {
      const char* init_data = nullptr;
      size_t init_size = 0;
      // Inline options take precedence whenever the vector is present, even if it is empty. Only
      // without it is the file offset considered.
      if (op->custom_options() != nullptr) {
        init_data = reinterpret_cast<const char*>(op->custom_options()->data());
        init_size = op->custom_options()->size();
      } else if (op->large_custom_options_offset() > 1) {
        const uint64_t offset = op->large_custom_options_offset();
        const uint64_t size = op->large_custom_options_size();
        // Same wrap-proof bounds test as for external tensor buffers.
        if (file_data_ == nullptr || offset > file_size_ || size > file_size_ - offset) {
          Report("Custom options of operator %u lie outside the model file.", i);
          return kTfLiteError;
        }
        init_data = file_data_ + offset;
        init_size = static_cast<size_t>(size);
      }
      // Custom operators receive their raw option bytes and a null builtin_data. Builtin operators
      // get the reverse, a parsed struct and no bytes.
      TF_LITE_ENSURE_STATUS(target->AddNodeWithParameters(inputs, outputs, init_data, init_size,
                                                          nullptr, registration));
    } else {
      void* builtin_data = nullptr;
      std::string error;
      // On failure ParseBuiltinData has already freed its struct and left builtin_data null, so
      // nothing needs releasing here.
      if (!ParseBuiltinData(builtin, *op, &builtin_data, &error)) {
        Report("Operator %u: %s", i, error.c_str());
        return kTfLiteError;
      }
      TF_LITE_ENSURE_STATUS(target->AddNodeWithParameters(inputs, outputs, nullptr, 0,
                                                          builtin_data, registration));
    }
  }
  return kTfLiteOk;
}

// Checks tensor indexes against the finished subgraphs, which is why it must run after every
// subgraph has its tensors.
TfLiteStatus InterpreterBuilder::ParseSignatures(Interpreter* interpreter) {
  const auto* defs = model_->signature_defs();
  if (defs == nullptr) return kTfLiteOk;
  for (flatbuffers::uoffset_t i = 0; i < defs->size(); ++i) {
    const ::tflite::SignatureDef* def = defs->Get(i);
    if (def == nullptr || def->signature_key() == nullptr) {
      Report("Signature %u has no key.", i);
      return kTfLiteError;
    }
    // The null check below covers a signature that names a subgraph the interpreter does not have.
    Subgraph* subgraph = interpreter->subgraph(static_cast<int>(def->subgraph_index()));
    if (subgraph == nullptr) {
      Report("Signature '%s' refers to subgraph %u.", def->signature_key()->c_str(),
             def->subgraph_index());
      return kTfLiteError;
    }
    Interpreter::SignatureDef parsed;
    parsed.signature_key = def->signature_key()->str();
    parsed.subgraph_index = static_cast<int>(def->subgraph_index());
    // Pass 0 handles inputs and pass 1 outputs, so both go through the same checks. A missing list
    // leaves its map empty and is not an error.
    for (int pass = 0; pass < 2; ++pass) {
      const auto* maps = pass == 0 ? def->inputs() : def->outputs();
      auto& target = pass == 0 ? parsed.inputs : parsed.outputs;
      if (maps == nullptr) continue;
      for (const TensorMap* map : *maps) {
        // The index is unsigned, so an upper bound is enough: with 10 tensors, 9 passes and 10 is
        // rejected.
        if (map == nullptr || map->name() == nullptr ||
            map->tensor_index() >= subgraph->tensors_size()) {
          Report("Signature '%s' has an invalid tensor entry.", parsed.signature_key.c_str());
          return kTfLiteError;
        }
        // If a name occurs twice in one list, the later entry replaces the earlier one.
        target[map->name()->str()] = map->tensor_index();
      }
    }
    // Added only once both lists have passed, so signature_defs_ never holds a partly read
    // signature.
    interpreter->signature_defs_.push_back(std::move(parsed));
  }
  return kTfLiteOk;
}

}  // namespace impl
}  // namespace tflite
