// The embedded decoder: from the projected encodings of a batch, an initial state per
// sentence ("decoder_init_0": feeds "src_enc", "src_enc_padding"), then beam-search steps
// of "decoder_step_embed_ids_0" (feed "step_ids" [R, 1], fetch "embs") and
// "decoder_step_0" (feed "embs" and its state edges; fetches "log_probs", "atten_probs"
// and its state edges), R = batch size x beam size rows. Before every step the state rows
// are gathered by the rows the surviving hypotheses continue.
//
// Each step costs one execution; the beam bookkeeping runs on the host in between.
//
// Thread safety: Run, DescribeProjectedEncodingsTensor and CreateProjectedEncodingsTensor
// hold the decoder's mutex.
#ifndef LEXORA_QUORREL_DEVICE_MT_EMBEDDED_DECODER_H_
#define LEXORA_QUORREL_DEVICE_MT_EMBEDDED_DECODER_H_

#include <memory>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/types/span.h"
#include "quorrel/device/inference/inference_session_encoder.h"
#include "quorrel/device/inference/scheduler.h"
#include "quorrel/device/inference/tensor.h"
#include "quorrel/device/mt/embedded/batch.h"
#include "quorrel/device/mt/embedded/decoded_sequence.h"
#include "quorrel/device/mt/embedded/pipeline_component.h"

namespace quorrel::device::mt::embedded {

class Decoder : public PipelineComponent {
 public:
  static absl::StatusOr<std::unique_ptr<Decoder>> Create(
      std::shared_ptr<inference::Scheduler> scheduler, const TranslationModelSpec& spec,
      std::string_view model_dir);
  static absl::StatusOr<std::unique_ptr<Decoder>> Create(
      std::shared_ptr<inference::Scheduler> scheduler, const TranslationModelSpec& spec,
      const ModelFileMap& files);
  ~Decoder() override;

  // `out` receives one list per sentence of the batch, best first; a sentence whose search
  // finished nothing gets an empty list. A batch without sentences, or whose sentences are
  // empty, and a batch of the wrong capacity leave `out` untouched.
  absl::Status Run(const Batch& batch, const inference::Tensor& projected_encodings,
                   std::vector<std::vector<DecodedSequence>>* out);

  // The attribute of the "src_enc" feed.
  absl::StatusOr<inference::TensorAttr> DescribeProjectedEncodingsTensor();
  // Projected encodings of the caller's own, converted to the feed's type.
  absl::StatusOr<std::unique_ptr<inference::Tensor>> CreateProjectedEncodingsTensor(
      absl::Span<const float> values);

 private:
  Decoder(std::shared_ptr<inference::Scheduler> scheduler, const TranslationModelSpec& spec,
          std::string model_dir, const ModelFileMap& files);
  absl::Status Load();

  std::unique_ptr<inference::InferenceSessionEncoder> init_session_;
  std::unique_ptr<inference::InferenceSessionEncoder> embed_session_;
  std::unique_ptr<inference::InferenceSessionEncoder> step_session_;
};

}  // namespace quorrel::device::mt::embedded

#endif  // LEXORA_QUORREL_DEVICE_MT_EMBEDDED_DECODER_H_
