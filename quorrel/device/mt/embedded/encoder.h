// The embedded encoder: embeds a position-major batch of source ids and runs them through
// the bidirectional recurrent layer pipelines, giving the projected encodings that the
// decoder consumes.
//
// Pipelines: "encoder_embed_ids_0" (feed "input", the ids of one position as [1, B];
// fetch "output", their embeddings), and the layers "encoder_swizzled_birnn_*" in byte
// order of their names. At step t a layer advances its forward direction at position t
// and its backward direction at position P - 1 - t (P, the batch's longest sentence);
// its feeds "input_fwd"/"input_bak", "input_residual_fwd"/"_bak", "padding_fwd"/"_bak"
// and fetches "output_fwd"/"output_bak", "output_residual_fwd"/"_bak" are optional except
// "input_fwd" and "output_fwd". All positions of a layer are recorded, then executed at
// once.
//
// Thread safety: Run holds the encoder's mutex, so calls never interleave.
#ifndef LEXORA_QUORREL_DEVICE_MT_EMBEDDED_ENCODER_H_
#define LEXORA_QUORREL_DEVICE_MT_EMBEDDED_ENCODER_H_

#include <memory>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "quorrel/device/inference/inference_session_encoder.h"
#include "quorrel/device/inference/scheduler.h"
#include "quorrel/device/inference/tensor.h"
#include "quorrel/device/mt/embedded/batch.h"
#include "quorrel/device/mt/embedded/pipeline_component.h"

namespace quorrel::device::mt::embedded {

class Encoder : public PipelineComponent {
 public:
  static absl::StatusOr<std::unique_ptr<Encoder>> Create(
      std::shared_ptr<inference::Scheduler> scheduler, const TranslationModelSpec& spec,
      std::string_view model_dir);
  static absl::StatusOr<std::unique_ptr<Encoder>> Create(
      std::shared_ptr<inference::Scheduler> scheduler, const TranslationModelSpec& spec,
      const ModelFileMap& files);
  ~Encoder() override;

  // On success `encoded` owns the projected encodings [S, B, E]: row b at position t holds
  // the last layer's forward output; positions from P on are zero. A batch without
  // sentences, or whose sentences are empty, leaves `encoded` untouched.
  absl::Status Run(const Batch& batch, std::unique_ptr<inference::Tensor>* encoded);

  // The embeddings [S, B, E] of the first P positions.
  absl::StatusOr<std::unique_ptr<inference::Tensor>> EmbedIds(const Batch& batch);
  absl::StatusOr<std::unique_ptr<inference::Tensor>> EncodeSequences(
      const Batch& batch, const inference::Tensor& embeddings);

  size_t layer_count() const { return layer_sessions_.size(); }

 private:
  Encoder(std::shared_ptr<inference::Scheduler> scheduler, const TranslationModelSpec& spec,
          std::string model_dir, const ModelFileMap& files);
  absl::Status Load();

  std::unique_ptr<inference::InferenceSessionEncoder> embed_session_;
  std::vector<std::unique_ptr<inference::InferenceSessionEncoder>> layer_sessions_;
};

}  // namespace quorrel::device::mt::embedded

#endif  // LEXORA_QUORREL_DEVICE_MT_EMBEDDED_ENCODER_H_
