/*
 * Loads one signature of a model file into an interpreter and feeds batches to it. Both Load
 * overloads find the file name under the signature's method and build the interpreter, then go
 * through Build to Prepare, which checks and allocates it; the constructor takes over the
 * resulting Loaded. For each batch, CopyInputsAndInvoke first settles the input shape, then fills
 * the inputs and invokes. The model file's bytes, the model and the interpreter depend on each
 * other in that order, which fixes how they are kept and released.
 */
#include "translating/offline/translator/transformer/ploma/encoder_interpreter.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "quorrel/device/inference/pipeline_file.h"
#include "tflite/interpreter_options.h"

namespace translating::offline::translator::transformer {

EncoderInterpreter::EncoderInterpreter(const Signature& signature, Loaded loaded)
    : signature_(signature),
      model_(std::move(loaded.model)),
      interpreter_(std::move(loaded.interpreter)),
      runner_(loaded.runner) {
  // The handle is null when the model was read from a directory; there are then no outside bytes
  // to keep alive.
  if (loaded.handle != nullptr) TakeOwnership(loaded.file_name, std::move(loaded.handle));
}

// Releases users before what they use: the interpreter refers to the model, and a model built from
// a buffer refers to the bytes behind the file handles. Another order would leave pointers to
// freed memory during teardown.
EncoderInterpreter::~EncoderInterpreter() {
  interpreter_.reset();
  model_.reset();
  files_.clear();
}

absl::StatusOr<EncoderInterpreter::Loaded> EncoderInterpreter::Load(
    const quorrel::device::mt::embedded::ModelFileMap& files,
    const hybrid::HybridModelParams& params, tflite::ExternalCpuBackendContext* context,
    const Signature& signature, const OutputCheck& check) {
  // Two lookups lead to the bytes: the signature's method gives a file name in the parameters, and
  // that name gives the handle in `files`. Each miss has its own error, so a bad parameter set can
  // be told from an absent file.
  auto path = params.model_files().find(signature.method);
  if (path == params.model_files().end()) {
    return absl::InternalError(absl::StrCat("Could not find the path to ", signature.method));
  }
  auto file = files.find(path->second);
  if (file == files.end()) {
    return absl::InternalError(
        absl::StrCat("Could not find uri corresponding to file ", path->second));
  }
  const auto& handle = file->second;
  LX_ASSIGN_OR_RETURN(BuiltInterpreter built,
                      BuildModelFile(path->second, absl::Span<const uint8_t>(
                                                       handle->data(), handle->length())));
  LX_ASSIGN_OR_RETURN(Loaded loaded, Build(path->second, std::move(built), params, context,
                                           signature, check));
  // The model reads straight from the handle's memory, so a shared reference travels with it; the
  // caller may drop `files` afterwards.
  loaded.file_name = path->second;
  loaded.handle = handle;
  return loaded;
}

absl::StatusOr<EncoderInterpreter::Loaded> EncoderInterpreter::Load(
    std::string_view directory, const hybrid::HybridModelParams& params,
    tflite::ExternalCpuBackendContext* context, const Signature& signature,
    const OutputCheck& check) {
  auto path = params.model_files().find(signature.method);
  if (path == params.model_files().end()) {
    return absl::InternalError(absl::StrCat("Could not find the path to ", signature.method));
  }
  LX_ASSIGN_OR_RETURN(const std::string full_path,
                      quorrel::device::inference::ModelFilePath(directory, path->second));
  LX_ASSIGN_OR_RETURN(BuiltInterpreter built, BuildModelFileAt(path->second, full_path));
  return Build(path->second, std::move(built), params, context, signature, check);
}

absl::StatusOr<EncoderInterpreter::Loaded> EncoderInterpreter::Build(
    std::string_view file_name, BuiltInterpreter built, const hybrid::HybridModelParams& params,
    tflite::ExternalCpuBackendContext* context, const Signature& signature,
    const OutputCheck& check) {
  absl::StatusOr<Loaded> loaded = Prepare(std::move(built), params, context, signature, check);
  if (!loaded.ok()) return ModelFileError(file_name, loaded.status());
  return loaded;
}

// Does the setup that must precede the first allocation: options, the shared CPU context, thread
// count and delegate. Names and element types are checked before the delegate changes the graph,
// so a wrong model fails with a message about its signature. A failure returns without the file
// name, which Build adds.
absl::StatusOr<EncoderInterpreter::Loaded> EncoderInterpreter::Prepare(
    BuiltInterpreter built, const hybrid::HybridModelParams& params,
    tflite::ExternalCpuBackendContext* context, const Signature& signature,
    const OutputCheck& check) {
  const hybrid::InferenceParams& inference_params = params.inference_params();
  Loaded loaded;
  loaded.interpreter = std::move(built.interpreter);
  // The raw pointer stays valid when `loaded` is moved, because moving a unique_ptr does not move
  // the interpreter.
  tflite::Interpreter* interpreter = loaded.interpreter.get();
  if (inference_params.release_dynamic_tensors()) {
    tflite::InterpreterOptions options;
    options.SetEnsureDynamicTensorsAreReleased();
    LX_RET_CHECK(interpreter->ApplyOptions(&options) == kTfLiteOk);
  }
  if (context != nullptr) interpreter->SetExternalContext(kTfLiteCpuBackendContext, context);
  LX_RET_CHECK(interpreter->SetNumThreads(inference_params.num_threads()) == kTfLiteOk);
  LX_ASSIGN_OR_RETURN(tflite::SignatureRunner * runner, GetRunner(interpreter, signature.method));
  const SignatureMap& inputs = interpreter->signature_inputs(signature.method);
  LX_RETURN_IF_ERROR(ContainsOrError(inputs, signature.ids));
  LX_RETURN_IF_ERROR(ContainsOrError(inputs, signature.paddings));
  if (check) {
    LX_RETURN_IF_ERROR(check(interpreter->signature_outputs(signature.method)));
  }
  // The copies of a batch into these inputs assume these element types.
  LX_RETURN_IF_ERROR(CheckElementType(runner->input_tensor(signature.ids), kTfLiteInt32,
                                      signature.ids));
  LX_RETURN_IF_ERROR(CheckElementType(runner->input_tensor(signature.paddings), kTfLiteFloat32,
                                      signature.paddings));
  LX_RETURN_IF_ERROR(ApplyDelegate(inference_params, interpreter));
  LX_RET_CHECK_AS(runner->AllocateTensors() == kTfLiteOk,
                  "interpreter->AllocateTensors() == kTfLiteOk")
      << "Could not create allocations for the encoder.";
  // Until here the model stays in `built`, a parameter that outlives the local `loaded`, so on an
  // early return the interpreter still goes before its model.
  loaded.model = std::move(built.model);
  loaded.runner = runner;
  return loaded;
}

void EncoderInterpreter::TakeOwnership(
    std::string_view file_name,
    std::shared_ptr<const quorrel::device::mt::embedded::FileHandle> handle) {
  // Storing under a name already present replaces the earlier handle and drops this reference to
  // it.
  files_[std::string(file_name)] = std::move(handle);
}

absl::Status EncoderInterpreter::MaybeResizeAndAllocateTensors(int batch_size,
                                                               int sequence_length) {
  // The paddings' shape stands for both inputs, since the two are resized together below. A batch
  // of 8 by 32 after another of 8 by 32 returns here and keeps the existing allocation.
  const TfLiteTensor* paddings = runner_->input_tensor(signature_.paddings);
  if (paddings->dims != nullptr && paddings->dims->size == 2 &&
      paddings->dims->data[0] == batch_size && paddings->dims->data[1] == sequence_length) {
    return absl::OkStatus();
  }
  ++resize_count_;
  LX_RET_CHECK_AS(
      runner_->ResizeInputTensor(signature_.ids, {batch_size, sequence_length}) == kTfLiteOk,
      "interpreter_->ResizeInputTensor(input_map.at(kInputIds), {batch_size, sequence_length}) == "
      "kTfLiteOk");
  LX_RET_CHECK_AS(
      runner_->ResizeInputTensor(signature_.paddings, {batch_size, sequence_length}) == kTfLiteOk,
      "interpreter_->ResizeInputTensor(input_map.at(kInputPaddings), {batch_size, "
      "sequence_length}) == kTfLiteOk");
  // Resizing leaves the tensors without usable memory for the new shape until this call; their
  // data may move, so pointers taken earlier must not be reused.
  LX_RET_CHECK_AS(runner_->AllocateTensors() == kTfLiteOk,
                  "interpreter_->AllocateTensors() == kTfLiteOk");
  return absl::OkStatus();
}

absl::Status EncoderInterpreter::CopyInputsAndInvoke(
    const quorrel::device::mt::embedded::Batch& batch) {
  const int b = batch.batch_size_ub();
  const int l = batch.sequence_length_ub();
  LX_RETURN_IF_ERROR(MaybeResizeAndAllocateTensors(b, l));
  const int64_t count = int64_t{b} * l;
  // The spans are taken after the resize because allocation can move the data. Asking for exactly
  // b * l elements, 8 * 32 = 256 for example, also confirms that the shape took effect.
  LX_ASSIGN_OR_RETURN(absl::Span<int32_t> ids,
                      MutableInt32Elements(runner_->input_tensor(signature_.ids), count,
                                           signature_.ids));
  LX_ASSIGN_OR_RETURN(absl::Span<float> paddings,
                      MutableFloatElements(runner_->input_tensor(signature_.paddings), count,
                                           signature_.paddings));
  // The values go in flat, so row s must start at s * l, which only a batch-major layout gives.
  // std::copy does not look at the destination's end: ids and padding must hold at most `count`
  // values.
  std::copy(batch.ids().begin(), batch.ids().end(), ids.begin());
  std::copy(batch.padding().begin(), batch.padding().end(), paddings.begin());
  LX_RET_CHECK_AS(runner_->Invoke() == kTfLiteOk, "interpreter_->Invoke() == kTfLiteOk");
  return absl::OkStatus();
}

}  // namespace translating::offline::translator::transformer
