/*
 * Wraps a sentence-piece model so that text can be turned into piece ids and ids back into text
 * pieces. Both forms of Create end in Load, which parses the model bytes from the file handle and
 * sets the encoding options; a processor is handed out only if both succeed. Encode and Decode
 * then work on the loaded model and report library errors as statuses. Check tests the model bytes
 * without building a processor.
 */
#include "translating/offline/prepostprocessor/spm_processor.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "base/status.h"
#include "nlp/spm/spm_isolation.h"
#include "quorrel/device/inference/pipeline_file.h"
#include "translating/offline/caskhold/file_handle.h"

namespace translating::offline::prepostprocessor {
namespace {

using quorrel::device::mt::embedded::FileHandle;

// Decode puts this in place of whatever surface the library gives for the unknown piece.
constexpr char kUnknownSurface[] = "<unk>";

absl::Status NotLoaded() {
  return absl::FailedPreconditionError("The sentence-piece processor is not loaded.");
}

}  // namespace

// Only stores its arguments; nothing can be encoded until Load has run, and Create sees to that.
SpmProcessor::SpmProcessor(const SentencePieceModelParams& params,
                           std::shared_ptr<const FileHandle> handle)
    : params_(params), model_file_handle_(std::move(handle)) {}

SpmProcessor::~SpmProcessor() = default;

absl::StatusOr<std::unique_ptr<SpmProcessor>> SpmProcessor::Create(
    const SentencePieceModelParams& params, std::shared_ptr<const FileHandle> model_file_handle) {
  if (model_file_handle == nullptr) {
    return absl::InvalidArgumentError(
        absl::StrCat("No file handle for the sentence-piece model ", params.model_file()));
  }
  std::unique_ptr<SpmProcessor> processor(new SpmProcessor(params, std::move(model_file_handle)));
  // On failure the half-built object is destroyed here and the caller gets just the status.
  LX_RETURN_IF_ERROR(processor->Load());
  return processor;
}

// Gives the same messages as Create for a missing handle or an unreadable model, but does not try
// the "eos" option that Load sets.
absl::Status SpmProcessor::Check(const SentencePieceModelParams& params,
                                 const std::shared_ptr<const FileHandle>& model_file_handle) {
  if (model_file_handle == nullptr) {
    return absl::InvalidArgumentError(
        absl::StrCat("No file handle for the sentence-piece model ", params.model_file()));
  }
  std::string error;
  if (!lexora::spm::Processor::CheckSerialized(model_file_handle->contents(), &error)) {
    return absl::InternalError(absl::StrCat("Could not load the sentence-piece model ",
                                            params.model_file(), ": ", error));
  }
  return absl::OkStatus();
}

// Finds the model's path from the directory and the file name in the parameters, opens it and
// passes the handle to the other Create. A failure in either step is returned as it is.
absl::StatusOr<std::unique_ptr<SpmProcessor>> SpmProcessor::Create(
    const SentencePieceModelParams& params, std::string_view model_dir) {
  LX_ASSIGN_OR_RETURN(const std::string path,
                      quorrel::device::inference::ModelFilePath(model_dir, params.model_file()));
  LX_ASSIGN_OR_RETURN(std::shared_ptr<const FileHandle> handle, caskhold::FileHandle::Create(path));
  return Create(params, std::move(handle));
}

absl::Status SpmProcessor::Load() {
  // The old model is dropped first and the new one stored only at the very end. A load that fails
  // at any step therefore leaves processor_ null, and Encode and Decode answer with NotLoaded
  // instead of using a model without its options.
  processor_.reset();
  std::string error;
  std::unique_ptr<lexora::spm::Processor> processor =
      lexora::spm::Processor::LoadFromSerialized(model_file_handle_->contents(), &error);
  if (processor == nullptr) {
    return absl::InternalError(absl::StrCat("Could not load the sentence-piece model ",
                                            params_.model_file(), ": ", error));
  }
  // With "eos" the library ends an encoding with the end-of-sentence piece, so callers do not
  // append EosId() themselves.
  if (!processor->SetEncodeExtraOptions("eos", &error)) {
    return absl::InternalError(
        absl::StrCat("Could not set the encode options of the sentence-piece model ",
                     params_.model_file(), ": ", error));
  }
  processor_ = std::move(processor);
  return absl::OkStatus();
}

absl::StatusOr<SpmProcessor::EncodeOutput> SpmProcessor::Encode(std::string_view text) const {
  if (processor_ == nullptr) return NotLoaded();
  std::vector<lexora::spm::Piece> pieces;
  std::string error;
  if (!processor_->Encode(text, &pieces, &error)) {
    return absl::InternalError(absl::StrCat("Sentence-piece encoding failed: ", error));
  }
  // surfaces and ids run in parallel: entry i of one belongs to entry i of the other.
  EncodeOutput output;
  output.surfaces.reserve(pieces.size());
  output.ids.reserve(pieces.size());
  for (const lexora::spm::Piece& piece : pieces) {
    // Ranges come from the library; a range outside the text gives no surface.
    const bool in_text = piece.begin <= piece.end && piece.end <= text.size();
    output.surfaces.emplace_back(in_text ? text.substr(piece.begin, piece.end - piece.begin)
                                         : std::string_view());
    output.ids.push_back(static_cast<int32_t>(piece.id));
  }
  return output;
}

absl::StatusOr<std::vector<std::string>> SpmProcessor::Decode(absl::Span<const int32_t> ids) const {
  if (processor_ == nullptr) return NotLoaded();
  std::vector<lexora::spm::DecodedPiece> pieces;
  std::string error;
  if (!processor_->DecodeIds(std::vector<int>(ids.begin(), ids.end()), &pieces, &error)) {
    return absl::InternalError(absl::StrCat("Sentence-piece decoding failed: ", error));
  }
  const int unk_id = processor_->UnkId();
  std::vector<std::string> surfaces;
  surfaces.reserve(pieces.size());
  for (lexora::spm::DecodedPiece& piece : pieces) {
    // Compares ids, not surfaces, so an ordinary piece is never mistaken for the unknown one
    // because of its text.
    if (static_cast<int>(piece.id) == unk_id) {
      surfaces.emplace_back(kUnknownSurface);
    } else {
      surfaces.push_back(std::move(piece.surface));
    }
  }
  return surfaces;
}

// Returns -1 while no model is loaded, as there is no status here to carry the error.
int32_t SpmProcessor::EosId() const { return processor_ == nullptr ? -1 : processor_->EosId(); }

}  // namespace translating::offline::prepostprocessor
