#include "translating/offline/prepostprocessor/pre_post_processor.h"

#include "nlp/preproc/internal/extended_preprocessor.h"

namespace translating::offline::prepostprocessor {

bool IsSentenceEndSymbol(std::string_view /*symbol*/, std::string_view /*target_language*/) {
  return false;
}

std::string ConfigLabel(std::string_view /*source_language*/,
                        std::string_view /*target_language*/) {
  return "";
}

PrePostProcessor::PrePostProcessor(const PrePostProcessorSpec& spec, bool use_spm)
    : spec_(spec), use_spm_(use_spm) {}

PrePostProcessor::~PrePostProcessor() = default;

absl::StatusOr<std::unique_ptr<PrePostProcessor>> PrePostProcessor::Create(
    const PrePostProcessorSpec& spec, bool use_spm) {
  std::unique_ptr<PrePostProcessor> processor(new PrePostProcessor(spec, use_spm));
  if (absl::Status status = processor->Init(); !status.ok()) return status;
  return processor;
}

absl::Status PrePostProcessor::Init() { return absl::UnimplementedError("PrePostProcessor"); }

absl::StatusOr<std::vector<PreProcessorOutput>> PrePostProcessor::Preprocess(
    std::string_view /*source_language*/, std::string_view /*target_language*/,
    std::string_view /*source_text*/) const {
  return absl::UnimplementedError("PrePostProcessor::Preprocess");
}

const PrePostProcessor::Config* PrePostProcessor::GetConfigForLangPair(
    std::string_view /*source_language*/, std::string_view /*target_language*/) const {
  return nullptr;
}

absl::StatusOr<std::string> PrePostProcessor::Postprocess(
    std::string_view /*source_language*/, std::string_view /*target_language*/,
    std::string_view /*source_text*/, std::string_view /*text_to_postprocess*/,
    bool /*has_period_trick*/) const {
  return absl::UnimplementedError("PrePostProcessor::Postprocess");
}

}  // namespace translating::offline::prepostprocessor
