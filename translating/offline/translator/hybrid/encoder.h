// The recurrent model's encoder: one interpreter with the signature "encoder_0", run once
// per batch.
#ifndef LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_HYBRID_ENCODER_H_
#define LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_HYBRID_ENCODER_H_

#include <memory>
#include <string_view>
#include <utility>

#include "absl/status/statusor.h"
#include "quorrel/device/mt/embedded/batch.h"
#include "quorrel/device/mt/embedded/file_handle.h"
#include "tflite/external_cpu_backend_context.h"
#include "tflite/interpreter.h"
#include "translating/offline/translator/hybrid/hybrid_model_params.pb.h"
#include "translating/offline/translator/transformer/ploma/encoder_interpreter.h"

namespace translating::offline::translator::hybrid {

// These strings must equal the signature and tensor names inside the model file, because the
// lookups go by name.
inline constexpr char kEncMethodName[] = "encoder_0";
inline constexpr char kInputIds[] = "feeds:src_ids:00";
inline constexpr char kInputPaddings[] = "feeds:src_paddings:00";
inline constexpr char kOutputEncodings[] = "fetches:src_encs:00";
inline constexpr char kOutputPaddings[] = "fetches:src_enc_paddings:00";

// Tensors of the encoder interpreter, valid until its next run; no paddings with
// batch-major encodings.
struct EncoderOutput {
  const TfLiteTensor* encodings = nullptr;
  // Null tells Model::Translate to use the batch's own padding instead.
  const TfLiteTensor* paddings = nullptr;
};

class Encoder : public transformer::EncoderInterpreter {
 public:
  // Fails when Load does, which includes a model without the outputs that CheckOutputs asks for.
  static absl::StatusOr<std::unique_ptr<Encoder>> Create(
      const quorrel::device::mt::embedded::ModelFileMap& files, const HybridModelParams& params,
      tflite::ExternalCpuBackendContext* context);
  static absl::StatusOr<std::unique_ptr<Encoder>> Create(std::string_view directory,
                                                         const HybridModelParams& params,
                                                         tflite::ExternalCpuBackendContext* context);

  // Answers a time-major batch with INTERNAL before the interpreter is touched. The returned
  // tensors are read after the lock is released, so finish with them before the next Run.
  absl::StatusOr<EncoderOutput> Run(const quorrel::device::mt::embedded::Batch& batch);

 private:
  // Static, because Create passes it to Load before an Encoder exists; the constructor then hands
  // the same value to the base.
  static constexpr Signature kSignature = {kEncMethodName, kInputIds, kInputPaddings};
  Encoder(bool batch_major_encodings, Loaded loaded)
      : EncoderInterpreter(kSignature, std::move(loaded)),
        batch_major_encodings_(batch_major_encodings) {}
  // The outputs the encodings' layout needs.
  static OutputCheck CheckOutputs(const HybridModelParams& params);

  // Comes from the same parameter that CheckOutputs reads, so Run asks for the paddings output
  // exactly when loading has required it.
  const bool batch_major_encodings_;
};

}  // namespace translating::offline::translator::hybrid

#endif  // LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_HYBRID_ENCODER_H_
