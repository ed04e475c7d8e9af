// The neural translator of one language-pair package: checked when it is created from the
// package's model and pre/post-processing specifications, built when the first sentence
// needs it, then asked to translate lists of sentences.
//
// Creation refuses what it can find without building anything (the specifications, the
// language sets, the model files' verifier and signatures, the vocabularies' character
// maps); the back ends' interpreters, the pre- and post-processing and the vocabularies'
// tries are made by Build, which is most of a package's load time, so that a package whose
// requests the dictionary answers never pays for them.
//
// Thread safety: Build may be called from any thread and builds once; Translate and
// IsLanguagePairSupported only read what creation and Build fixed; the caller serialises
// Translate calls on one translator.
#ifndef LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_API_TRANSLATOR_H_
#define LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_API_TRANSLATOR_H_

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "quorrel/device/mt/embedded/file_handle.h"
#include "quorrel/device/mt/embedded/translation_model_spec.pb.h"
#include "translating/offline/prepostprocessor/pre_post_processor_spec.pb.h"
#include "translating/offline/translator/base/translate_instance.h"

namespace translating::offline::translator {

class Translator {
 public:
  virtual ~Translator() = default;
  Translator(const Translator&) = delete;
  Translator& operator=(const Translator&) = delete;

  // Resolves every model file in model_dir. rapid_response_rules may be empty.
  static absl::StatusOr<std::unique_ptr<Translator>> Create(
      quorrel::device::mt::embedded::TranslationModelSpec model_spec,
      prepostprocessor::PrePostProcessorSpec processor_spec, std::string_view model_dir,
      std::string_view rapid_response_rules, int32_t num_models);
  // The same over already opened model files, keyed by bare file name.
  static absl::StatusOr<std::unique_ptr<Translator>> Create(
      quorrel::device::mt::embedded::TranslationModelSpec model_spec,
      prepostprocessor::PrePostProcessorSpec processor_spec,
      const quorrel::device::mt::embedded::ModelFileMap& files,
      std::string_view rapid_response_rules, int32_t num_models);

  // One result per text, in input order.
  virtual absl::StatusOr<std::vector<base::TranslationResult>> Translate(
      std::string_view source_language, std::string_view target_language,
      std::span<const std::string_view> texts) = 0;
  // Builds what translating needs, on the first call: later calls (and Translate, which
  // calls it) return the first call's status without building again.
  virtual absl::Status Build() { return absl::OkStatus(); }
  // Both codes normalised; any listed source with any listed target.
  virtual bool IsLanguagePairSupported(std::string_view source_language,
                                       std::string_view target_language) const = 0;

 protected:
  Translator() = default;
};

}  // namespace translating::offline::translator

#endif  // LEXORA_TRANSLATING_OFFLINE_TRANSLATOR_API_TRANSLATOR_H_
