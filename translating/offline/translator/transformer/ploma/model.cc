#include "translating/offline/translator/transformer/ploma/model.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/status.h"

namespace translating::offline::translator::transformer {

namespace {

// The two files of a package must agree on the cross-attention tensors, or every sentence
// would fail: such a package is refused when it loads, naming the first tensor at odds.
absl::Status CheckCrossAttention(const Encoder& encoder, const Decoder& decoder) {
  const std::vector<std::string> given = encoder.output_names();
  const std::vector<std::string>& taken = decoder.cross_attention_names();
  for (const std::string& name : taken) {
    if (std::find(given.begin(), given.end(), name) == given.end()) {
      return absl::InvalidArgumentError(absl::StrCat(
          "The ", kStepMethod, " model takes ", name, ", which the ", kEncMethodName,
          " model does not give"));
    }
  }
  for (const std::string& name : given) {
    if (std::find(taken.begin(), taken.end(), name) == taken.end()) {
      return absl::InvalidArgumentError(absl::StrCat("The ", kEncMethodName, " model gives ",
                                                     name, ", which the ", kStepMethod,
                                                     " model does not take"));
    }
  }
  return absl::OkStatus();
}

}  // namespace

absl::StatusOr<std::unique_ptr<Model>> Model::Create(
    const quorrel::device::mt::embedded::ModelFileMap& files,
    const hybrid::HybridModelParams& params) {
  LX_ASSIGN_OR_RETURN(std::unique_ptr<Model> model, CreateModel<Model>(files, params));
  LX_RETURN_IF_ERROR(CheckCrossAttention(*model->encoder(), *model->decoder()));
  return model;
}

absl::Status Model::Check(const quorrel::device::mt::embedded::ModelFileMap& files,
                          const hybrid::HybridModelParams& params) {
  // The messages are those of the encoder's and the decoder's loads, which make the same
  // lookups.
  const struct {
    const char* method;
    const char* missing_file;
  } signatures[] = {{kEncMethodName, "Could not find uri corresponding to file "},
                    {kStepMethod, "Could not find the uri of "}};
  for (const auto& signature : signatures) {
    const auto path = params.model_files().find(signature.method);
    if (path == params.model_files().end()) {
      return absl::InternalError(absl::StrCat("Could not find the path to ", signature.method));
    }
    const auto file = files.find(path->second);
    if (file == files.end() || file->second == nullptr) {
      return absl::InternalError(absl::StrCat(signature.missing_file, path->second));
    }
    LX_RETURN_IF_ERROR(VerifyModelFile(
        path->second, absl::Span<const uint8_t>(file->second->data(), file->second->length()),
        signature.method));
  }
  return absl::OkStatus();
}

absl::StatusOr<std::unique_ptr<Model>> Model::Create(std::string_view directory,
                                                     const hybrid::HybridModelParams& params) {
  LX_ASSIGN_OR_RETURN(const auto files, OpenModelFiles(directory, params));
  return Create(files, params);
}

absl::Status Model::Translate(
    const quorrel::device::mt::embedded::Batch& batch,
    std::vector<std::vector<quorrel::device::mt::embedded::DecodedSequence>>* out) {
  LX_ASSIGN_OR_RETURN(EncoderOutput encoded, encoder()->Run(batch));
  return decoder()->Run(batch, std::move(encoded.keys), std::move(encoded.values),
                        batch.padding(), out);
}

}  // namespace translating::offline::translator::transformer
