#include "translating/offline/prepostprocessor/spm_processor.h"

#include <utility>

#include "nlp/spm/spm_isolation.h"

namespace translating::offline::prepostprocessor {

using quorrel::device::mt::embedded::FileHandle;

SpmProcessor::SpmProcessor(const SentencePieceModelParams& params,
                           std::shared_ptr<const FileHandle> handle)
    : params_(params), model_file_handle_(std::move(handle)) {}

SpmProcessor::~SpmProcessor() = default;

absl::StatusOr<std::unique_ptr<SpmProcessor>> SpmProcessor::Create(
    const SentencePieceModelParams& params, std::shared_ptr<const FileHandle> model_file_handle) {
  std::unique_ptr<SpmProcessor> processor(new SpmProcessor(params, std::move(model_file_handle)));
  if (absl::Status status = processor->Load(); !status.ok()) return status;
  return processor;
}

absl::StatusOr<std::unique_ptr<SpmProcessor>> SpmProcessor::Create(
    const SentencePieceModelParams& /*params*/, std::string_view /*model_dir*/) {
  return absl::UnimplementedError("SpmProcessor::Create");
}

absl::Status SpmProcessor::Load() { return absl::UnimplementedError("SpmProcessor::Load"); }

absl::StatusOr<SpmProcessor::EncodeOutput> SpmProcessor::Encode(std::string_view /*text*/) const {
  return absl::UnimplementedError("SpmProcessor::Encode");
}

absl::StatusOr<std::vector<std::string>> SpmProcessor::Decode(
    absl::Span<const int32_t> /*ids*/) const {
  return absl::UnimplementedError("SpmProcessor::Decode");
}

int32_t SpmProcessor::EosId() const { return -1; }

}  // namespace translating::offline::prepostprocessor
