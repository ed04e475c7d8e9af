#include "translating/offline/translator/api/translator.h"

#include <utility>

#include "absl/status/status.h"

namespace translating::offline::translator {

namespace {

// The model back ends are not part of this build yet.
absl::Status NotAvailable() {
  return absl::UnavailableError("the neural translator is not available in this build");
}

}  // namespace

absl::StatusOr<std::unique_ptr<Translator>> Translator::Create(
    quorrel::device::mt::embedded::TranslationModelSpec /*model_spec*/,
    prepostprocessor::PrePostProcessorSpec /*processor_spec*/, std::string_view /*model_dir*/,
    std::string_view /*rapid_response_rules*/, int32_t /*num_models*/) {
  return NotAvailable();
}

absl::StatusOr<std::unique_ptr<Translator>> Translator::Create(
    quorrel::device::mt::embedded::TranslationModelSpec /*model_spec*/,
    prepostprocessor::PrePostProcessorSpec /*processor_spec*/,
    const quorrel::device::mt::embedded::ModelFileMap& /*files*/,
    std::string_view /*rapid_response_rules*/, int32_t /*num_models*/) {
  return NotAvailable();
}

}  // namespace translating::offline::translator
