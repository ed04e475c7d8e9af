#include "translating/offline/translator/hybrid/model.h"

#include <algorithm>
#include <utility>

#include "base/status.h"
#include "translating/offline/translator/transformer/ploma/interpreter_util.h"

namespace translating::offline::translator::hybrid {

Model::Model(std::vector<int32_t> batch_sizes, std::vector<int32_t> sequence_lengths,
             std::unique_ptr<tflite::ExternalCpuBackendContext> context)
    : supported_batch_sizes_(std::move(batch_sizes)),
      supported_sequence_lengths_(std::move(sequence_lengths)),
      context_(std::move(context)) {}

Model::~Model() {
  decoder_.reset();
  encoder_.reset();
  context_.reset();
}

absl::StatusOr<std::unique_ptr<Model>> Model::Create(
    const quorrel::device::mt::embedded::ModelFileMap& files, const HybridModelParams& params) {
  const InferenceParams& inference = params.inference_params();
  std::vector<int32_t> batch_sizes(inference.supported_batch_sizes().begin(),
                                   inference.supported_batch_sizes().end());
  std::vector<int32_t> lengths(inference.supported_sequence_lengths().begin(),
                               inference.supported_sequence_lengths().end());
  std::sort(batch_sizes.begin(), batch_sizes.end());
  std::sort(lengths.begin(), lengths.end());
  std::unique_ptr<Model> model(new Model(std::move(batch_sizes), std::move(lengths),
                                         std::make_unique<tflite::ExternalCpuBackendContext>()));
  LX_ASSIGN_OR_RETURN(model->encoder_, Encoder::Create(files, params, model->context_.get()));
  LX_ASSIGN_OR_RETURN(model->decoder_, Decoder::Create(files, params, model->context_.get()));
  return model;
}

absl::StatusOr<std::unique_ptr<Model>> Model::Create(std::string_view directory,
                                                     const HybridModelParams& params) {
  LX_ASSIGN_OR_RETURN(const auto files, transformer::OpenModelFiles(directory, params));
  return Create(files, params);
}

bool Model::IsSupportedBatchAndSeqLen(int batch_size, int sequence_length) const {
  return transformer::IsSupportedShape(supported_batch_sizes_, supported_sequence_lengths_,
                                       batch_size, sequence_length);
}

absl::Status Model::Run(
    const quorrel::device::mt::embedded::Batch& batch,
    std::vector<std::vector<quorrel::device::mt::embedded::DecodedSequence>>* out) {
  absl::MutexLock lock(&mutex_);
  const int batch_size = batch.batch_size_ub();
  const int sequence_length = batch.sequence_length_ub();
  LX_RET_CHECK(IsSupportedBatchAndSeqLen(batch_size, sequence_length))
      << "Batch size of " << batch_size << " and sequence length of " << sequence_length
      << "is not supported by this model.";
  LX_ASSIGN_OR_RETURN(EncoderOutput encoded, encoder_->Run(batch));
  if (encoded.encodings == nullptr) return absl::InternalError("The encoder gave no encodings");
  absl::Span<const float> paddings = batch.padding();
  if (encoded.paddings != nullptr) {
    LX_ASSIGN_OR_RETURN(paddings, transformer::FloatElements(
                                      encoded.paddings, transformer::ElementCount(*encoded.paddings),
                                      kOutputPaddings));
  }
  return decoder_->Run(batch, *encoded.encodings, paddings, out);
}

}  // namespace translating::offline::translator::hybrid
