/*
 * Builds an encoder and a decoder over one shared scheduler and chains them for each batch, the
 * encoder's projected encodings being the decoder's input. Both Create overloads end in Load,
 * which picks the source of the pipeline files; an error there discards the half-built model. A
 * model returned by Create therefore has both components, and Run relies on that.
 */
#include "quorrel/device/mt/embedded/model.h"

#include <utility>

#include "base/status.h"

namespace quorrel::device::mt::embedded {

Model::Model(std::shared_ptr<inference::Scheduler> scheduler, TranslationModelSpec spec,
             std::string model_dir, ModelFileMap files)
    : scheduler_(std::move(scheduler)),
      spec_(std::move(spec)),
      model_dir_(std::move(model_dir)),
      files_(std::move(files)) {}

Model::~Model() {
  // Explicit resets release the encoder first; the implicit reverse member order would start with
  // the decoder.
  encoder_.reset();
  decoder_.reset();
}

absl::StatusOr<std::unique_ptr<Model>> Model::Create(
    std::shared_ptr<inference::Scheduler> scheduler, TranslationModelSpec spec,
    std::string_view model_dir) {
  std::unique_ptr<Model> model(
      new Model(std::move(scheduler), std::move(spec), std::string(model_dir), ModelFileMap()));
  LX_RETURN_IF_ERROR(model->Load());
  return model;
}

absl::StatusOr<std::unique_ptr<Model>> Model::Create(
    std::shared_ptr<inference::Scheduler> scheduler, TranslationModelSpec spec,
    const ModelFileMap& files) {
  std::unique_ptr<Model> model(
      new Model(std::move(scheduler), std::move(spec), std::string(), files));
  LX_RETURN_IF_ERROR(model->Load());
  return model;
}

absl::Status Model::Load() {
  // The directory overload stores an empty map, so a non-empty one marks a model created from
  // shared files.
  if (!files_.empty()) {
    LX_ASSIGN_OR_RETURN(encoder_, Encoder::Create(scheduler_, spec_, files_));
    LX_ASSIGN_OR_RETURN(decoder_, Decoder::Create(scheduler_, spec_, files_));
  } else {
    LX_ASSIGN_OR_RETURN(encoder_, Encoder::Create(scheduler_, spec_, model_dir_));
    LX_ASSIGN_OR_RETURN(decoder_, Decoder::Create(scheduler_, spec_, model_dir_));
  }
  return absl::OkStatus();
}

absl::Status Model::Run(const Batch& batch, std::vector<std::vector<DecodedSequence>>* out) {
  // Encoder::Run leaves `encoded` null for such a batch, and the decoder call below dereferences
  // it.
  if (batch.batch_size() == 0 || batch.max_sequence_length() == 0) return absl::OkStatus();
  std::unique_ptr<inference::Tensor> encoded;
  LX_RETURN_IF_ERROR(encoder_->Run(batch, &encoded));
  return decoder_->Run(batch, *encoded, out);
}

}  // namespace quorrel::device::mt::embedded
