/*
 * Passes a batch through the encoder and then the decoder, and chooses the paddings that go with
 * the encodings. An error from either stage is returned as it is and ends the translation.
 */
#include "translating/offline/translator/hybrid/model.h"

#include <utility>

#include "base/status.h"
#include "translating/offline/translator/transformer/ploma/interpreter_util.h"

namespace translating::offline::translator::hybrid {

absl::StatusOr<std::unique_ptr<Model>> Model::Create(
    const quorrel::device::mt::embedded::ModelFileMap& files, const HybridModelParams& params) {
  return CreateModel<Model>(files, params);
}

absl::StatusOr<std::unique_ptr<Model>> Model::Create(std::string_view directory,
                                                     const HybridModelParams& params) {
  return CreateModel<Model>(directory, params);
}

absl::Status Model::Translate(
    const quorrel::device::mt::embedded::Batch& batch,
    std::vector<std::vector<quorrel::device::mt::embedded::DecodedSequence>>* out) {
  LX_ASSIGN_OR_RETURN(EncoderOutput encoded, encoder()->Run(batch));
  // The decoder takes the encodings by reference, so null has to be caught before the dereference
  // below.
  if (encoded.encodings == nullptr) return absl::InternalError("The encoder gave no encodings");
  absl::Span<const float> paddings = batch.padding();
  // Position-major encoders supply their own paddings, which replace the batch's. The expected
  // count is the tensor's own, so no particular size is demanded here.
  if (encoded.paddings != nullptr) {
    LX_ASSIGN_OR_RETURN(paddings, transformer::FloatElements(
                                      encoded.paddings, transformer::ElementCount(*encoded.paddings),
                                      kOutputPaddings));
  }
  return decoder()->Run(batch, *encoded.encodings, paddings, out);
}

}  // namespace translating::offline::translator::hybrid
