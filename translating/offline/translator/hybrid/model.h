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

namespace translating::offline::translator::hybrid {

// Run is serialised by the model's lock (then the encoder's, then the decoder's).
class Model : public base::MTModel {
 public:
  static absl::StatusOr<std::unique_ptr<Model>> Create(
      const quorrel::device::mt::embedded::ModelFileMap& files, const HybridModelParams& params);
  static absl::StatusOr<std::unique_ptr<Model>> Create(std::string_view directory,
                                                       const HybridModelParams& params);
  ~Model() override;

  bool IsSupportedBatchAndSeqLen(int batch_size, int sequence_length) const;
  absl::Status Run(
      const quorrel::device::mt::embedded::Batch& batch,
      std::vector<std::vector<quorrel::device::mt::embedded::DecodedSequence>>* out) override;

  Encoder* encoder() const { return encoder_.get(); }
  Decoder* decoder() const { return decoder_.get(); }

 private:
  Model(std::vector<int32_t> batch_sizes, std::vector<int32_t> sequence_lengths,
        std::unique_ptr<tflite::ExternalCpuBackendContext> context);

  const std::vector<int32_t> supported_batch_sizes_;
  const std::vector<int32_t> supported_sequence_lengths_;
  std::unique_ptr<tflite::ExternalCpuBackendContext> context_;
  std::unique_ptr<Encoder> encoder_;
  std::unique_ptr<Decoder> decoder_;
  absl::Mutex mutex_;
};

}  // namespace translating::offline::translator::hybrid

#endif  // LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_HYBRID_MODEL_H_
