// The neural back end that runs on the engine's own runtime: an embedded encoder and a
// decoder with beam search, both running the pipelines of the model's pipeline files
// through sessions on one shared scheduler.
//
// Thread safety: the encoder and the decoder each hold their own mutex for a whole run, so
// concurrent Run calls never interleave their recordings; a model instance is meant for
// one worker.
#ifndef LEXORA_QUORREL_DEVICE_MT_EMBEDDED_MODEL_H_
#define LEXORA_QUORREL_DEVICE_MT_EMBEDDED_MODEL_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "quorrel/device/inference/scheduler.h"
#include "quorrel/device/mt/embedded/batch.h"
#include "quorrel/device/mt/embedded/decoded_sequence.h"
#include "quorrel/device/mt/embedded/decoder.h"
#include "quorrel/device/mt/embedded/encoder.h"
#include "quorrel/device/mt/embedded/file_handle.h"
#include "quorrel/device/mt/embedded/translation_model_spec.pb.h"

namespace quorrel::device::mt::embedded {

class Model {
 public:
  // Pipeline files from the directory; each reference's file must lie inside it.
  static absl::StatusOr<std::unique_ptr<Model>> Create(
      std::shared_ptr<inference::Scheduler> scheduler, TranslationModelSpec spec,
      std::string_view model_dir);
  // Pipeline files from the map, which the model shares.
  static absl::StatusOr<std::unique_ptr<Model>> Create(
      std::shared_ptr<inference::Scheduler> scheduler, TranslationModelSpec spec,
      const ModelFileMap& files);
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  ~Model();

  // One list of hypotheses per sentence of the batch. An empty batch leaves `out`
  // untouched.
  absl::Status Run(const Batch& batch, std::vector<std::vector<DecodedSequence>>* out);

  Encoder* encoder() const { return encoder_.get(); }
  Decoder* decoder() const { return decoder_.get(); }

 private:
  Model(std::shared_ptr<inference::Scheduler> scheduler, TranslationModelSpec spec,
        std::string model_dir, ModelFileMap files);
  absl::Status Load();

  std::shared_ptr<inference::Scheduler> scheduler_;
  TranslationModelSpec spec_;
  std::string model_dir_;
  ModelFileMap files_;
  std::unique_ptr<Encoder> encoder_;
  std::unique_ptr<Decoder> decoder_;
};

}  // namespace quorrel::device::mt::embedded

#endif  // LEXORA_QUORREL_DEVICE_MT_EMBEDDED_MODEL_H_
