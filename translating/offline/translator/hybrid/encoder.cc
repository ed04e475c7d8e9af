/*
 * Loads the encoder's interpreter, from a file map or a directory, and runs it on one batch at a
 * time. Both Create overloads give Load the same output check, so a model lacking an output that
 * Run will read is refused at creation. Run returns pointers into the interpreter and copies
 * nothing out.
 */
#include "translating/offline/translator/hybrid/encoder.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "translating/offline/translator/transformer/ploma/interpreter_util.h"

namespace translating::offline::translator::hybrid {

Encoder::OutputCheck Encoder::CheckOutputs(const HybridModelParams& params) {
  const bool batch_major = params.inference_params().batch_major_encodings();
  // The flag is captured by value, so the returned check keeps no reference to params.
  return [batch_major](const transformer::SignatureMap& outputs) -> absl::Status {
    LX_RETURN_IF_ERROR(transformer::ContainsOrError(outputs, kOutputEncodings));
    // Run reads the paddings output only in this layout; with batch-major encodings it leaves that
    // pointer null.
    if (!batch_major) {
      LX_RETURN_IF_ERROR(transformer::ContainsOrError(outputs, kOutputPaddings));
    }
    return absl::OkStatus();
  };
}

absl::StatusOr<std::unique_ptr<Encoder>> Encoder::Create(
    const quorrel::device::mt::embedded::ModelFileMap& files, const HybridModelParams& params,
    tflite::ExternalCpuBackendContext* context) {
  LX_ASSIGN_OR_RETURN(Loaded loaded,
                      Load(files, params, context, kSignature, CheckOutputs(params)));
  return std::unique_ptr<Encoder>(
      new Encoder(params.inference_params().batch_major_encodings(), std::move(loaded)));
}

absl::StatusOr<std::unique_ptr<Encoder>> Encoder::Create(std::string_view directory,
                                                         const HybridModelParams& params,
                                                         tflite::ExternalCpuBackendContext* context) {
  LX_ASSIGN_OR_RETURN(Loaded loaded,
                      Load(directory, params, context, kSignature, CheckOutputs(params)));
  return std::unique_ptr<Encoder>(
      new Encoder(params.inference_params().batch_major_encodings(), std::move(loaded)));
}

absl::StatusOr<EncoderOutput> Encoder::Run(const quorrel::device::mt::embedded::Batch& batch) {
  if (batch.time_major()) {
    return absl::InternalError("The batches should be batch major for hybrid models");
  }
  // The lock must span both the input copy and the invoke, since a second caller could otherwise
  // overwrite the inputs in between.
  absl::MutexLock lock(&mutex_);
  LX_RETURN_IF_ERROR(CopyInputsAndInvoke(batch));
  EncoderOutput output;
  output.encodings = runner()->output_tensor(kOutputEncodings);
  if (!batch_major_encodings_) output.paddings = runner()->output_tensor(kOutputPaddings);
  return output;
}

}  // namespace translating::offline::translator::hybrid
