#include "translating/offline/prepostprocessor/wpm_processor.h"

#include "nlp/glossight/nmt_decoder/vocab.h"
#include "nlp/preproc/wpm/wpm_preprocessor.h"

namespace translating::offline::prepostprocessor {

WpmProcessor::WpmProcessor() = default;
WpmProcessor::~WpmProcessor() = default;

absl::Status WpmProcessor::Load(const quorrel::device::ops::WpmProcessorParams& /*params*/,
                                const quorrel::device::mt::embedded::ModelFileMap& /*files*/) {
  return absl::UnimplementedError("WpmProcessor::Load");
}

absl::Status WpmProcessor::Load(const quorrel::device::ops::WpmProcessorParams& /*params*/,
                                std::string_view /*model_dir*/) {
  return absl::UnimplementedError("WpmProcessor::Load");
}

absl::Status WpmProcessor::ConvertTokensToSequence(absl::Span<const std::string> /*tokens*/,
                                                   std::vector<int32_t>* /*ids*/,
                                                   std::vector<int32_t>* /*word_starts*/) const {
  return absl::UnimplementedError("WpmProcessor::ConvertTokensToSequence");
}

absl::Status WpmProcessor::ConvertSequenceToTokens(absl::Span<const int32_t> /*ids*/,
                                                   std::vector<std::string>* /*words*/,
                                                   std::vector<int32_t>* /*word_starts*/) const {
  return absl::UnimplementedError("WpmProcessor::ConvertSequenceToTokens");
}

}  // namespace translating::offline::prepostprocessor
