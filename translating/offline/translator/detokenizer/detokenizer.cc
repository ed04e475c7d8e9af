#include "translating/offline/translator/detokenizer/detokenizer.h"

#include "translating/offline/prepostprocessor/spm_processor.h"
#include "translating/offline/prepostprocessor/wpm_processor.h"
#include "translating/offline/rapid_response/nmt_rapid_response.h"

namespace translating::offline::translator {

absl::Status InduceTokenAlignment(absl::Span<const int32_t> /*source_starts*/,
                                  absl::Span<const int32_t> /*target_starts*/,
                                  absl::Span<const std::vector<float>> /*attention*/,
                                  std::vector<std::vector<float>>* /*alignment*/) {
  return absl::UnimplementedError("InduceTokenAlignment");
}

bool ReplaceUnkTokens(absl::Span<const std::string> /*source_tokens*/,
                      absl::Span<const std::string> target_tokens,
                      absl::Span<const std::vector<float>> /*alignment*/,
                      std::vector<std::string>* output) {
  output->assign(target_tokens.begin(), target_tokens.end());
  return false;
}

Detokenizer::Detokenizer(const prepostprocessor::SpmProcessor* target_spm,
                         const NMTRapidResponse* rapid_response)
    : target_spm_(target_spm), rapid_response_(rapid_response) {}

Detokenizer::Detokenizer(const prepostprocessor::WpmProcessor* target_wpm,
                         const NMTRapidResponse* rapid_response)
    : target_wpm_(target_wpm), rapid_response_(rapid_response) {}

absl::Status Detokenizer::DetokenizeAndRapidResponse(base::TranslateInstance* /*item*/) const {
  return absl::UnimplementedError("DetokenizeAndRapidResponse");
}

}  // namespace translating::offline::translator
