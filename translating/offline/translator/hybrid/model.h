// The recurrent back end: an encoder, a decoder initialiser and a decoder step on three
// interpreters, with the shared beam search keeping beam_size hypotheses per sentence.
#ifndef LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_HYBRID_MODEL_H_
#define LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_HYBRID_MODEL_H_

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
#include "translating/offline/translator/hybrid/decoder.h"
#include "translating/offline/translator/hybrid/encoder.h"
#include "translating/offline/translator/hybrid/hybrid_model_params.pb.h"
#include "translating/offline/translator/transformer/ploma/encoder_decoder_model.h"

namespace translating::offline::translator::hybrid {

// Adds creation and the order of the two stages; the encoder() and decoder() accessors, and the
// Run that callers use, come from the base template.
class Model : public transformer::EncoderDecoderModel<Encoder, Decoder> {
 public:
  // The model_files entries of params are resolved here, so a missing one, such as decoder_init_0,
  // fails creation with INTERNAL before a batch is seen.
  static absl::StatusOr<std::unique_ptr<Model>> Create(
      const quorrel::device::mt::embedded::ModelFileMap& files, const HybridModelParams& params);
  static absl::StatusOr<std::unique_ptr<Model>> Create(std::string_view directory,
                                                       const HybridModelParams& params);

 private:
  // The constructor is private, so the base template needs this to build a Model.
  friend class transformer::EncoderDecoderModel<Encoder, Decoder>;
  explicit Model(const HybridModelParams& params) : EncoderDecoderModel(params) {}

  // Needs a batch-major batch. The decoder reads the encodings straight from the encoder's
  // tensors, so no other encoder run may come between the two stages.
  absl::Status Translate(
      const quorrel::device::mt::embedded::Batch& batch,
      std::vector<std::vector<quorrel::device::mt::embedded::DecodedSequence>>* out) override;
};

}  // namespace translating::offline::translator::hybrid

#endif  // LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_HYBRID_MODEL_H_
