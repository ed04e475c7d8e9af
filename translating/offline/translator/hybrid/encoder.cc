#include "translating/offline/translator/hybrid/encoder.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "quorrel/device/inference/pipeline_file.h"
#include "tflite/interpreter_builder.h"
#include "tflite/interpreter_options.h"
#include "tflite/kernels/register.h"
#include "translating/offline/translator/transformer/ploma/interpreter_util.h"

namespace translating::offline::translator::hybrid {

using transformer::CheckElementType;
using transformer::ContainsOrError;
using transformer::SignatureMap;

Encoder::Encoder(bool batch_major_encodings, std::unique_ptr<tflite::FlatBufferModel> model,
                 std::unique_ptr<tflite::Interpreter> interpreter, tflite::SignatureRunner* runner)
    : batch_major_encodings_(batch_major_encodings),
      model_(std::move(model)),
      interpreter_(std::move(interpreter)),
      runner_(runner) {}

Encoder::~Encoder() {
  interpreter_.reset();
  model_.reset();
  files_.clear();
}

absl::StatusOr<std::unique_ptr<Encoder>> Encoder::Create(
    const quorrel::device::mt::embedded::ModelFileMap& files, const HybridModelParams& params,
    tflite::ExternalCpuBackendContext* context) {
  auto path = params.model_files().find(kEncMethodName);
  if (path == params.model_files().end()) {
    return absl::InternalError(absl::StrCat("Could not find the path to ", kEncMethodName));
  }
  auto file = files.find(path->second);
  if (file == files.end()) {
    return absl::InternalError(
        absl::StrCat("Could not find uri corresponding to file ", path->second));
  }
  const auto& handle = file->second;
  auto enc_model = tflite::FlatBufferModel::VerifyAndBuildFromBuffer(
      reinterpret_cast<const char*>(handle->data()), handle->length());
  LX_RET_CHECK(enc_model != nullptr) << "Could not read the FlatBufferModel from buffer.";
  LX_ASSIGN_OR_RETURN(std::unique_ptr<Encoder> encoder,
                      Build(std::move(enc_model), params, context));
  encoder->TakeOwnership(path->second, handle);
  return encoder;
}

absl::StatusOr<std::unique_ptr<Encoder>> Encoder::Create(std::string_view directory,
                                                         const HybridModelParams& params,
                                                         tflite::ExternalCpuBackendContext* context) {
  auto path = params.model_files().find(kEncMethodName);
  if (path == params.model_files().end()) {
    return absl::InternalError(absl::StrCat("Could not find the path to ", kEncMethodName));
  }
  LX_ASSIGN_OR_RETURN(const std::string full_path,
                      quorrel::device::inference::ModelFilePath(directory, path->second));
  auto enc_model = tflite::FlatBufferModel::VerifyAndBuildFromFile(full_path.c_str());
  LX_RET_CHECK(enc_model != nullptr) << "Could not read the FlatBufferModel at " << full_path;
  return Build(std::move(enc_model), params, context);
}

absl::StatusOr<std::unique_ptr<Encoder>> Encoder::Build(
    std::unique_ptr<tflite::FlatBufferModel> model, const HybridModelParams& params,
    tflite::ExternalCpuBackendContext* context) {
  static const tflite::ops::builtin::BuiltinOpResolver* const resolver =
      new tflite::ops::builtin::BuiltinOpResolver();
  const InferenceParams& inference_params = params.inference_params();
  const bool batch_major = inference_params.batch_major_encodings();
  std::unique_ptr<tflite::Interpreter> interpreter;
  if (tflite::InterpreterBuilder(*model, *resolver)(&interpreter) != kTfLiteOk ||
      interpreter == nullptr) {
    return absl::InternalError("Could not build the interpreter for the tflite model");
  }
  if (inference_params.release_dynamic_tensors()) {
    tflite::InterpreterOptions options;
    options.SetEnsureDynamicTensorsAreReleased();
    LX_RET_CHECK(interpreter->ApplyOptions(&options) == kTfLiteOk);
  }
  if (context != nullptr) interpreter->SetExternalContext(kTfLiteCpuBackendContext, context);
  LX_RET_CHECK(interpreter->SetNumThreads(inference_params.num_threads()) == kTfLiteOk);
  LX_ASSIGN_OR_RETURN(tflite::SignatureRunner * runner,
                      transformer::GetRunner(interpreter.get(), kEncMethodName));
  const SignatureMap& inputs = interpreter->signature_inputs(kEncMethodName);
  const SignatureMap& outputs = interpreter->signature_outputs(kEncMethodName);
  LX_RETURN_IF_ERROR(ContainsOrError(inputs, kInputIds));
  LX_RETURN_IF_ERROR(ContainsOrError(inputs, kInputPaddings));
  LX_RETURN_IF_ERROR(ContainsOrError(outputs, kOutputEncodings));
  if (!batch_major) {
    LX_RETURN_IF_ERROR(ContainsOrError(outputs, kOutputPaddings));
  }
  LX_RETURN_IF_ERROR(CheckElementType(runner->input_tensor(kInputIds), kTfLiteInt32, kInputIds));
  LX_RETURN_IF_ERROR(
      CheckElementType(runner->input_tensor(kInputPaddings), kTfLiteFloat32, kInputPaddings));
  LX_RETURN_IF_ERROR(transformer::ApplyDelegate(inference_params, interpreter.get()));
  LX_RET_CHECK_AS(runner->AllocateTensors() == kTfLiteOk,
                  "interpreter->AllocateTensors() == kTfLiteOk")
      << "Could not create allocations for the encoder.";
  return std::unique_ptr<Encoder>(
      new Encoder(batch_major, std::move(model), std::move(interpreter), runner));
}

void Encoder::TakeOwnership(std::string_view file_name,
                            std::shared_ptr<const quorrel::device::mt::embedded::FileHandle> handle) {
  files_[std::string(file_name)] = std::move(handle);
}

absl::Status Encoder::MaybeResizeAndAllocateTensors(int batch_size, int sequence_length) {
  const TfLiteTensor* paddings = runner_->input_tensor(kInputPaddings);
  if (paddings->dims != nullptr && paddings->dims->size == 2 &&
      paddings->dims->data[0] == batch_size && paddings->dims->data[1] == sequence_length) {
    return absl::OkStatus();
  }
  LX_RET_CHECK_AS(
      runner_->ResizeInputTensor(kInputIds, {batch_size, sequence_length}) == kTfLiteOk,
      "interpreter_->ResizeInputTensor(input_map.at(kInputIds), {batch_size, sequence_length}) == "
      "kTfLiteOk");
  LX_RET_CHECK_AS(
      runner_->ResizeInputTensor(kInputPaddings, {batch_size, sequence_length}) == kTfLiteOk,
      "interpreter_->ResizeInputTensor(input_map.at(kInputPaddings), {batch_size, "
      "sequence_length}) == kTfLiteOk");
  LX_RET_CHECK_AS(runner_->AllocateTensors() == kTfLiteOk,
                  "interpreter_->AllocateTensors() == kTfLiteOk");
  return absl::OkStatus();
}

absl::StatusOr<EncoderOutput> Encoder::Run(const quorrel::device::mt::embedded::Batch& batch) {
  if (batch.time_major()) {
    return absl::InternalError("The batches should be batch major for hybrid models");
  }
  absl::MutexLock lock(&mutex_);
  const int b = batch.batch_size_ub();
  const int l = batch.sequence_length_ub();
  LX_RETURN_IF_ERROR(MaybeResizeAndAllocateTensors(b, l));
  const int64_t count = int64_t{b} * l;
  LX_ASSIGN_OR_RETURN(absl::Span<int32_t> ids, transformer::MutableInt32Elements(
                                                   runner_->input_tensor(kInputIds), count, kInputIds));
  LX_ASSIGN_OR_RETURN(absl::Span<float> paddings,
                      transformer::MutableFloatElements(runner_->input_tensor(kInputPaddings), count,
                                                        kInputPaddings));
  std::copy(batch.ids().begin(), batch.ids().end(), ids.begin());
  std::copy(batch.padding().begin(), batch.padding().end(), paddings.begin());
  // Trace scope "Fennic::Translator::Encoder": tracing is compiled out.
  LX_RET_CHECK_AS(runner_->Invoke() == kTfLiteOk, "interpreter_->Invoke() == kTfLiteOk");
  EncoderOutput output;
  output.encodings = runner_->output_tensor(kOutputEncodings);
  if (!batch_major_encodings_) output.paddings = runner_->output_tensor(kOutputPaddings);
  return output;
}

}  // namespace translating::offline::translator::hybrid
