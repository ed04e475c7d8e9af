// The transformer back end: an "encode" interpreter run once per batch and a "decode_step"
// interpreter run once per output position, with the shared beam search choosing the ids.
#ifndef LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_TRANSFORMER_PLOMA_MODEL_H_
#define LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_TRANSFORMER_PLOMA_MODEL_H_

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/synchronization/mutex.h"
#include "quorrel/device/mt/embedded/file_handle.h"
#include "tflite/external_cpu_backend_context.h"
#include "translating/offline/translator/base/mt_model.h"
#include "translating/offline/translator/hybrid/hybrid_model_params.pb.h"
#include "translating/offline/translator/transformer/ploma/decoder.h"
#include "translating/offline/translator/transformer/ploma/encoder.h"
#include "translating/offline/translator/transformer/ploma/encoder_decoder_model.h"

namespace translating::offline::translator::transformer {

// Serves every batch of one translator model instance.
class Model : public EncoderDecoderModel<Encoder, Decoder> {
 public:
  static absl::StatusOr<std::unique_ptr<Model>> Create(
      const quorrel::device::mt::embedded::ModelFileMap& files,
      const hybrid::HybridModelParams& params);
  // What Create refuses without building an interpreter, in Create's words: each
  // signature's file is named, present, passes the flatbuffer verifier and holds the
  // signature with the inputs, outputs and element types the back end reads and writes,
  // and the step takes the cross-attention tensors the encoder gives. A package checks its
  // model with this when it loads and builds it when a sentence first needs it; what only
  // the build finds (an operator no resolver knows, tensors that cannot be allocated, the
  // delegate and the beam of the parameters) fails that build.
  static absl::Status Check(const quorrel::device::mt::embedded::ModelFileMap& files,
                            const hybrid::HybridModelParams& params);
  // Opens every file of `model_files` under `directory`; names that would leave the
  // directory are refused.
  static absl::StatusOr<std::unique_ptr<Model>> Create(std::string_view directory,
                                                       const hybrid::HybridModelParams& params);

 private:
  friend class EncoderDecoderModel<Encoder, Decoder>;
  explicit Model(const hybrid::HybridModelParams& params) : EncoderDecoderModel(params) {}

  absl::Status Translate(
      const quorrel::device::mt::embedded::Batch& batch,
      std::vector<std::vector<quorrel::device::mt::embedded::DecodedSequence>>* out) override;
};

}  // namespace translating::offline::translator::transformer

#endif  // LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_TRANSFORMER_PLOMA_MODEL_H_
