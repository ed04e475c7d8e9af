#include "translating/offline/translator/transformer/ploma/model.h"

#include <utility>

#include "base/status.h"

namespace translating::offline::translator::transformer {

absl::StatusOr<std::unique_ptr<Model>> Model::Create(
    const quorrel::device::mt::embedded::ModelFileMap& files,
    const hybrid::HybridModelParams& params) {
  return CreateModel<Model>(files, params);
}

absl::StatusOr<std::unique_ptr<Model>> Model::Create(std::string_view directory,
                                                     const hybrid::HybridModelParams& params) {
  return CreateModel<Model>(directory, params);
}

absl::Status Model::Translate(
    const quorrel::device::mt::embedded::Batch& batch,
    std::vector<std::vector<quorrel::device::mt::embedded::DecodedSequence>>* out) {
  LX_ASSIGN_OR_RETURN(EncoderOutput encoded, encoder()->Run(batch));
  return decoder()->Run(batch, std::move(encoded.keys), std::move(encoded.values),
                        batch.padding(), out);
}

}  // namespace translating::offline::translator::transformer
