// Makes the engines of other subsystems that a language-pair package's components run on:
// the neural translator and its inference driver, the older neural decoder, the offline
// dictionary, the language model, the phrase-based decoders, the pre-processing chain, the
// Chinese script converter and the romanisers. The package loader makes every engine
// through the process-wide factory, so that tests can stand recording fakes in for them.
//
// Engines whose constructors cannot fail but which this build does not carry yet answer
// UNAVAILABLE here, so that a package needing one fails its load with that status instead
// of translating with an engine that does nothing.
//
// Thread safety: the factory is used on the loading thread; replacing it while a load runs
// is not allowed.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_STATE_COMPONENT_FACTORY_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_STATE_COMPONENT_FACTORY_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "absl/status/statusor.h"
#include "i18n/cjk/c2c/base/c2c_converter.h"
#include "nlp/ambry/translit/api/translit_model.h"
#include "nlp/glossight/decoder/glossight_decoder.h"
#include "nlp/glossight/nmt_decoder/offline_batch_decoder_eigen.h"
#include "nlp/preproc/internal/extended_preprocessor.h"
#include "nlp/prodlm/offline_lm_approx_map.h"
#include "quorrel/device/mt/embedded/file_handle.h"
#include "quorrel/device/mt/embedded/translation_model_spec.pb.h"
#include "translating/offline/dictionary/dictionary.h"
#include "translating/offline/prepostprocessor/pre_post_processor_spec.pb.h"
#include "translating/offline/translator/api/translator.h"

namespace translating::native_app::mergeddict {

class ComponentFactory {
 public:
  virtual ~ComponentFactory() = default;

  // The factory in place: the real engines unless a ScopedComponentFactory has put another.
  static const ComponentFactory& Get();

  // Neural translator.
  virtual absl::StatusOr<std::unique_ptr<translating::offline::translator::Translator>>
  CreateTranslator(quorrel::device::mt::embedded::TranslationModelSpec model_spec,
                   translating::offline::prepostprocessor::PrePostProcessorSpec processor_spec,
                   std::string_view model_dir, std::string_view rapid_response_rules,
                   int32_t num_models) const;
  virtual absl::StatusOr<std::unique_ptr<translating::offline::translator::Translator>>
  CreateTranslator(quorrel::device::mt::embedded::TranslationModelSpec model_spec,
                   translating::offline::prepostprocessor::PrePostProcessorSpec processor_spec,
                   const quorrel::device::mt::embedded::ModelFileMap& files,
                   std::string_view rapid_response_rules, int32_t num_models) const;
  virtual void RegisterTfliteDriver(int tflite_kernel_threads) const;

  // Offline dictionary.
  virtual absl::StatusOr<std::unique_ptr<translating::offline::dictionary::Dictionary>>
  CreateDictionary(std::string_view source_language, std::string_view target_language,
                   std::string_view path) const;
  virtual absl::StatusOr<std::unique_ptr<translating::offline::dictionary::Dictionary>>
  CreateDictionary(std::string_view source_language, std::string_view target_language,
                   std::shared_ptr<const quorrel::device::mt::embedded::FileHandle> file) const;

  // The older neural decoder over the blobs the spec points to.
  virtual absl::StatusOr<std::unique_ptr<ostrel_nmt::OfflineBatchDecoderEigen>>
  CreateLegacyNmtDecoder(const ostrel_nmt::OfflineBatchDecoderSpec& spec) const;

  // The phrase-based side: language model (read in place), decoders, pre-processing chain.
  virtual std::unique_ptr<OfflineLMApproxMap> CreateLanguageModel(void* data, uint64_t size,
                                                                  int padding_factor, bool* ok,
                                                                  uint64_t* bytes_loaded) const;
  virtual absl::StatusOr<std::unique_ptr<GlossightDecoder>> CreateDecoder(
      const DecoderOptions& options) const;
  // A malformed specification or a component that fails to build is an error; NOT_FOUND
  // names the classes this build does not register.
  virtual absl::StatusOr<std::unique_ptr<nlp::ExtendedPreprocessor>> CreatePreprocessor(
      std::string_view preproc_spec) const;

  virtual std::unique_ptr<C2CConverter> CreateC2CConverter() const;

  // Romanisers.
  virtual bool IsRomanizerSupported(std::string_view language, std::string_view service) const;
  virtual bool RomanizerNeedsModelFiles(std::string_view language,
                                        std::string_view service) const;
  virtual absl::StatusOr<std::unique_ptr<translit::api::TranslitModel>> CompactRomanizer(
      std::string_view language, std::string_view service, std::string_view rules,
      std::string_view model_path,
      const quorrel::device::mt::embedded::ModelFileMap& resource_map) const;
};

// Puts factory in place of the process-wide one for the scope's lifetime (tests).
class ScopedComponentFactory {
 public:
  explicit ScopedComponentFactory(const ComponentFactory* factory);
  ~ScopedComponentFactory();
  ScopedComponentFactory(const ScopedComponentFactory&) = delete;
  ScopedComponentFactory& operator=(const ScopedComponentFactory&) = delete;

 private:
  const ComponentFactory* previous_;
};

}  // namespace translating::native_app::mergeddict

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_STATE_COMPONENT_FACTORY_H_
