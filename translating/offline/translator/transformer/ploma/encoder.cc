#include "translating/offline/translator/transformer/ploma/encoder.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "base/strings.h"
#include "quorrel/device/inference/pipeline_file.h"
#include "tflite/interpreter_builder.h"
#include "tflite/interpreter_options.h"
#include "tflite/kernels/register.h"
#include "translating/offline/translator/transformer/ploma/interpreter_util.h"

namespace translating::offline::translator::transformer {

std::vector<std::string> LayerNames(const std::map<std::string, uint32_t>& map,
                                    std::string_view key_prefix, std::string_view value_prefix) {
  std::vector<std::string> names;
  for (int i = 0;; ++i) {
    std::string key = absl::StrCat(lexora::AsAbsl(key_prefix), i);
    if (map.find(key) == map.end()) break;
    names.push_back(std::move(key));
    std::string value = absl::StrCat(lexora::AsAbsl(value_prefix), i);
    if (map.find(value) == map.end()) break;
    names.push_back(std::move(value));
  }
  return names;
}

std::vector<std::string> GetEncoderOutputNames(tflite::impl::Interpreter* interpreter) {
  return LayerNames(interpreter->signature_outputs(kEncMethodName), kCrossAttenKeyPrefix,
                    kCrossAttenValuePrefix);
}

Encoder::Encoder(std::unique_ptr<tflite::FlatBufferModel> model,
                 std::unique_ptr<tflite::Interpreter> interpreter, tflite::SignatureRunner* runner)
    : model_(std::move(model)), interpreter_(std::move(interpreter)), runner_(runner) {}

Encoder::~Encoder() {
  interpreter_.reset();
  model_.reset();
  files_.clear();
}

absl::StatusOr<std::unique_ptr<Encoder>> Encoder::Create(
    const quorrel::device::mt::embedded::ModelFileMap& files,
    const hybrid::HybridModelParams& params, tflite::ExternalCpuBackendContext* context) {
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

absl::StatusOr<std::unique_ptr<Encoder>> Encoder::Create(
    std::string_view directory, const hybrid::HybridModelParams& params,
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
    std::unique_ptr<tflite::FlatBufferModel> model, const hybrid::HybridModelParams& params,
    tflite::ExternalCpuBackendContext* context) {
  static const tflite::ops::builtin::BuiltinOpResolver* const resolver =
      new tflite::ops::builtin::BuiltinOpResolver();
  const hybrid::InferenceParams& inference_params = params.inference_params();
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
  LX_ASSIGN_OR_RETURN(tflite::SignatureRunner * runner, GetRunner(interpreter.get(), kEncMethodName));
  const SignatureMap& inputs = interpreter->signature_inputs(kEncMethodName);
  LX_RETURN_IF_ERROR(ContainsOrError(inputs, kInputIds));
  LX_RETURN_IF_ERROR(ContainsOrError(inputs, kInputPaddings));
  // The copies of a batch into these inputs assume these element types.
  LX_RETURN_IF_ERROR(CheckElementType(runner->input_tensor(kInputIds), kTfLiteInt32, kInputIds));
  LX_RETURN_IF_ERROR(
      CheckElementType(runner->input_tensor(kInputPaddings), kTfLiteFloat32, kInputPaddings));
  LX_RETURN_IF_ERROR(ApplyDelegate(inference_params, interpreter.get()));
  LX_RET_CHECK_AS(runner->AllocateTensors() == kTfLiteOk,
                  "interpreter->AllocateTensors() == kTfLiteOk")
      << "Could not create allocations for the encoder.";
  return std::unique_ptr<Encoder>(new Encoder(std::move(model), std::move(interpreter), runner));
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
  ++resize_count_;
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
    return absl::InternalError("The batches should be batch major for transformer models");
  }
  absl::MutexLock lock(&mutex_);
  const int b = batch.batch_size_ub();
  const int l = batch.sequence_length_ub();
  LX_RETURN_IF_ERROR(MaybeResizeAndAllocateTensors(b, l));
  const int64_t count = int64_t{b} * l;
  LX_ASSIGN_OR_RETURN(absl::Span<int32_t> ids,
                      MutableInt32Elements(runner_->input_tensor(kInputIds), count, kInputIds));
  LX_ASSIGN_OR_RETURN(absl::Span<float> paddings,
                      MutableFloatElements(runner_->input_tensor(kInputPaddings), count,
                                           kInputPaddings));
  std::copy(batch.ids().begin(), batch.ids().end(), ids.begin());
  std::copy(batch.padding().begin(), batch.padding().end(), paddings.begin());
  LX_RET_CHECK_AS(runner_->Invoke() == kTfLiteOk, "interpreter_->Invoke() == kTfLiteOk");
  EncoderOutput output;
  const std::string key_prefix = kCrossAttenKeyPrefix;
  const std::string value_prefix = kCrossAttenValuePrefix;
  for (const std::string& name : GetEncoderOutputNames(interpreter_.get())) {
    if (name.size() <= 7) continue;
    const TfLiteTensor* tensor = runner_->output_tensor(name.c_str());
    if (name.rfind(key_prefix, 0) == 0) {
      output.keys.push_back(tensor);
    } else if (name.rfind(value_prefix, 0) == 0) {
      output.values.push_back(tensor);
    }
  }
  return output;
}

}  // namespace translating::offline::translator::transformer
