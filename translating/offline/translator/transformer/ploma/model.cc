/*
 * Builds and runs a transformer package kept in two model files, one for each signature. Creation
 * and the load-time check end in the same comparison of cross-attention names: creation reads them
 * from the built encoder and decoder, the check from the signatures in the flatbuffers. The first
 * failure is returned, so the order of the checks decides which message a caller sees. Translating
 * needs a created model and hands the encoder's keys and values straight to the decoder.
 */
#include "translating/offline/translator/transformer/ploma/model.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "translating/offline/translator/transformer/ploma/interpreter_util.h"

namespace translating::offline::translator::transformer {

namespace {

// The two files of a package must agree on the cross-attention tensors, or every sentence
// would fail: such a package is refused when it loads, naming the first tensor at odds.
absl::Status CheckCrossAttentionNames(const std::vector<std::string>& given,
                                      const std::vector<std::string>& taken) {
  // Only membership counts, not order. What the step lacks is looked for first, so when each list
  // holds a name unknown to the other, the message names the tensor the decoder would get no value
  // for.
  for (const std::string& name : taken) {
    if (std::find(given.begin(), given.end(), name) == given.end()) {
      return absl::InvalidArgumentError(absl::StrCat(
          "The ", kStepMethod, " model takes ", name, ", which the ", kEncMethodName,
          " model does not give"));
    }
  }
  // Given cross_k_0, cross_v_0 and cross_k_1 while cross_k_0 and cross_v_0 are taken, the loop
  // above finds nothing and this one refuses cross_k_1.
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
  // The names are read from the built encoder and decoder, so this comes last; on a mismatch the
  // finished model is destroyed with the local pointer.
  LX_RETURN_IF_ERROR(CheckCrossAttentionNames(model->encoder()->output_names(),
                                              model->decoder()->cross_attention_names()));
  return model;
}

namespace {

// The file of `method` in `files`, read as a signature; the failures as the encoder's or the
// decoder's load words them (`missing_file` before the file's name), the file's name first
// where the load names it.
absl::StatusOr<FileSignature> ReadSignature(const quorrel::device::mt::embedded::ModelFileMap& files,
                                            const hybrid::HybridModelParams& params,
                                            const char* method, const char* missing_file,
                                            std::string* file_name) {
  const auto path = params.model_files().find(method);
  if (path == params.model_files().end()) {
    return absl::InternalError(absl::StrCat("Could not find the path to ", method));
  }
  const auto file = files.find(path->second);
  // A name mapped to a null handle counts as a missing file, so the dereference below never meets
  // one.
  if (file == files.end() || file->second == nullptr) {
    return absl::InternalError(absl::StrCat(missing_file, path->second));
  }
  *file_name = path->second;
  // The caller's file_name is set by now, so its later signature checks can name the file; a
  // failed lookup above leaves it as it was.
  std::string reports;
  absl::StatusOr<FileSignature> signature = ReadFileSignature(
      absl::Span<const uint8_t>(file->second->data(), file->second->length()), method, &reports);
  if (!signature.ok()) return ModelFileError(path->second, signature.status(), reports);
  return signature;
}

// The inputs and types the encoder's load requires of its signature.
absl::Status CheckEncodeSignature(const FileSignature& encode) {
  // The presence of both inputs is settled before either type, so an absent one is reported with
  // the list of inputs and not as a tensor of the wrong type.
  LX_RETURN_IF_ERROR(ContainsOrError(encode.inputs, kInputIds));
  LX_RETURN_IF_ERROR(ContainsOrError(encode.inputs, kInputPaddings));
  LX_RETURN_IF_ERROR(
      CheckElementType(FindTensor(encode.input_tensors, kInputIds), kTfLiteInt32, kInputIds));
  return CheckElementType(FindTensor(encode.input_tensors, kInputPaddings), kTfLiteFloat32,
                          kInputPaddings);
}

// The inputs, outputs and types the decoder's load requires of its signature.
absl::Status CheckStepSignature(const FileSignature& step) {
  // The cache names come from the signature itself. If there are none, both loops over them do
  // nothing, and the check for the first key below refuses the signature.
  const std::vector<std::string> states =
      LayerNames(step.inputs, kSelfAttenKeyPrefix, kSelfAttenValuePrefix);
  for (const char* name : {kStepIds, kTimeStep, kInputPaddings}) {
    LX_RETURN_IF_ERROR(ContainsOrError(step.inputs, name));
  }
  // The caches' names are read from the inputs: each must be an output too.
  for (const std::string& name : states) {
    LX_RETURN_IF_ERROR(ContainsOrError(step.outputs, name));
  }
  LX_RETURN_IF_ERROR(ContainsOrError(step.outputs, kLogProbs));
  LX_RETURN_IF_ERROR(
      CheckElementType(FindTensor(step.input_tensors, kStepIds), kTfLiteInt32, kStepIds));
  LX_RETURN_IF_ERROR(
      CheckElementType(FindTensor(step.input_tensors, kTimeStep), kTfLiteInt32, kTimeStep));
  LX_RETURN_IF_ERROR(CheckElementType(FindTensor(step.input_tensors, kInputPaddings),
                                      kTfLiteFloat32, kInputPaddings));
  for (const std::string& name : states) {
    LX_RETURN_IF_ERROR(
        CheckElementType(FindTensor(step.input_tensors, name), kTfLiteFloat32, name));
    LX_RETURN_IF_ERROR(
        CheckElementType(FindTensor(step.output_tensors, name), kTfLiteFloat32, name));
  }
  const std::string first_key = absl::StrCat(kSelfAttenKeyPrefix, 0);
  const FileSignature::Tensor* key = FindTensor(step.input_tensors, first_key);
  if (key == nullptr) {
    return absl::InvalidArgumentError(
        absl::StrCat("The ", kStepMethod, " signature has no input ", first_key,
                     ", which gives the width of the attention keys"));
  }
  // A tensor without a shape has rank -1 and is refused here too. A key cache of 4 x 6 x 1 has 4
  // rows, 6 positions and a key width of 1.
  if (key->rank != 3) return absl::InternalError("Key vector should have dimension of size 3");
  return absl::OkStatus();
}

}  // namespace

absl::Status Model::Check(const quorrel::device::mt::embedded::ModelFileMap& files,
                          const hybrid::HybridModelParams& params) {
  std::string file_name;
  LX_ASSIGN_OR_RETURN(const FileSignature encode,
                      ReadSignature(files, params, kEncMethodName,
                                    "Could not find uri corresponding to file ", &file_name));
  // ReadSignature words its own errors in full, so only the status of the signature's contents
  // still needs the file's name. The second read overwrites file_name, which makes the later error
  // name the step's file.
  if (const absl::Status status = CheckEncodeSignature(encode); !status.ok()) {
    return ModelFileError(file_name, status);
  }
  LX_ASSIGN_OR_RETURN(const FileSignature step,
                      ReadSignature(files, params, kStepMethod, "Could not find the uri of ",
                                    &file_name));
  if (const absl::Status status = CheckStepSignature(step); !status.ok()) {
    return ModelFileError(file_name, status);
  }
  // This disagreement lies between two files, so it carries no file prefix, just as in Create.
  return CheckCrossAttentionNames(
      LayerNames(encode.outputs, kCrossAttenKeyPrefix, kCrossAttenValuePrefix),
      LayerNames(step.inputs, kCrossAttenKeyPrefix, kCrossAttenValuePrefix));
}

absl::StatusOr<std::unique_ptr<Model>> Model::Create(std::string_view directory,
                                                     const hybrid::HybridModelParams& params) {
  LX_ASSIGN_OR_RETURN(const auto files, OpenModelFiles(directory, params));
  return Create(files, params);
}

absl::Status Model::Translate(
    const quorrel::device::mt::embedded::Batch& batch,
    std::vector<std::vector<quorrel::device::mt::embedded::DecodedSequence>>* out) {
  // A failed encoder run returns here, before the decoder is given the output vector. The keys and
  // values are moved on because nothing reads them after the decoder's run.
  LX_ASSIGN_OR_RETURN(EncoderOutput encoded, encoder()->Run(batch));
  return decoder()->Run(batch, std::move(encoded.keys), std::move(encoded.values),
                        batch.padding(), out);
}

}  // namespace translating::offline::translator::transformer
