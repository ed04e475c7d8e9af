/*
 * Forwards each request for an engine to that engine's own creation function, and keeps the
 * pointer that decides which factory answers. ComponentFactory::Get reads that pointer and falls
 * back to a default built on first use, whose methods are the forwarders defined here. A
 * ScopedComponentFactory swaps the pointer when built and puts the earlier value back when
 * destroyed, so nested scopes must end in the reverse order of their creation. Error statuses from
 * the creation functions reach the caller unchanged.
 */
#include "translating/native_app/dictionary/state/component_factory.h"

#include <atomic>
#include <utility>

#include "absl/status/status.h"
#include "nlp/ambry/translit/api/translit_model_factory.h"
#include "translating/offline/translator/qnmtv2/tflite_driver_register.h"

namespace translating::native_app::mergeddict {

namespace translator = ::translating::offline::translator;
namespace offline_dictionary = ::translating::offline::dictionary;
namespace embedded = ::quorrel::device::mt::embedded;

namespace {

const ComponentFactory& DefaultFactory() {
  // Built on first use and never deleted, so the reference stays valid even for code that runs
  // during static destruction.
  static const ComponentFactory* const factory = new ComponentFactory();
  return *factory;
}

// Null means that no replacement is in place. The pointer does not own its target.
std::atomic<const ComponentFactory*> current_factory{nullptr};

}  // namespace

const ComponentFactory& ComponentFactory::Get() {
  // Acquire pairs with the release side of the writes in ScopedComponentFactory, so a thread that
  // sees a replacement also sees it fully built. Loading once keeps the null test and the
  // dereference on the same value.
  const ComponentFactory* factory = current_factory.load(std::memory_order_acquire);
  return factory != nullptr ? *factory : DefaultFactory();
}

absl::StatusOr<std::unique_ptr<translator::Translator>> ComponentFactory::CreateTranslator(
    embedded::TranslationModelSpec model_spec,
    translating::offline::prepostprocessor::PrePostProcessorSpec processor_spec,
    std::string_view model_dir, std::string_view rapid_response_rules, int32_t num_models) const {
  return translator::Translator::Create(std::move(model_spec), std::move(processor_spec),
                                        model_dir, rapid_response_rules, num_models);
}

absl::StatusOr<std::unique_ptr<translator::Translator>> ComponentFactory::CreateTranslator(
    embedded::TranslationModelSpec model_spec,
    translating::offline::prepostprocessor::PrePostProcessorSpec processor_spec,
    const embedded::ModelFileMap& files, std::string_view rapid_response_rules,
    int32_t num_models) const {
  return translator::Translator::Create(std::move(model_spec), std::move(processor_spec), files,
                                        rapid_response_rules, num_models);
}

void ComponentFactory::RegisterTfliteDriver(int tflite_kernel_threads) const {
  translator::qnmtv2::RegisterTfliteDriver(tflite_kernel_threads);
}

absl::StatusOr<std::unique_ptr<offline_dictionary::Dictionary>> ComponentFactory::CreateDictionary(
    std::string_view source_language, std::string_view target_language,
    std::string_view path) const {
  return offline_dictionary::Dictionary::Create(source_language, target_language, path);
}

absl::StatusOr<std::unique_ptr<offline_dictionary::Dictionary>> ComponentFactory::CreateDictionary(
    std::string_view source_language, std::string_view target_language,
    std::shared_ptr<const embedded::FileHandle> file) const {
  return offline_dictionary::Dictionary::Create(source_language, target_language,
                                                std::move(file));
}

absl::StatusOr<std::unique_ptr<ostrel_nmt::OfflineBatchDecoderEigen>>
ComponentFactory::CreateLegacyNmtDecoder(const ostrel_nmt::OfflineBatchDecoderSpec& spec) const {
  return ostrel_nmt::OfflineBatchDecoderEigen::Create(spec);
}

std::unique_ptr<OfflineLMApproxMap> ComponentFactory::CreateLanguageModel(
    void* data, uint64_t size, int padding_factor, bool* ok, uint64_t* bytes_loaded) const {
  // make_unique never yields null, so the pointer tells nothing about a failed load; ok and
  // bytes_loaded go to the constructor for that.
  return std::make_unique<OfflineLMApproxMap>(data, size, padding_factor, ok, bytes_loaded);
}

absl::StatusOr<std::unique_ptr<GlossightDecoder>> ComponentFactory::CreateDecoder(
    const DecoderOptions& options) const {
  return GlossightDecoder::Create(options);
}

absl::StatusOr<std::unique_ptr<nlp::ExtendedPreprocessor>> ComponentFactory::CreatePreprocessor(
    std::string_view preproc_spec) const {
  nlp::ExtendedPreprocSpec spec;
  spec.preproc_spec = std::string(preproc_spec);
  return nlp::ExtendedPreprocessor::Create(spec, /*use_shared_factory=*/false);
}

std::unique_ptr<C2CConverter> ComponentFactory::CreateC2CConverter() const {
  return std::make_unique<C2CConverter>();
}

bool ComponentFactory::IsRomanizerSupported(std::string_view language,
                                            std::string_view service) const {
  return translit::api::TranslitModelFactory::IsRomanizerSupported(language, service);
}

bool ComponentFactory::RomanizerNeedsModelFiles(std::string_view language,
                                                std::string_view service) const {
  return translit::api::TranslitModelFactory::RomanizerNeedsModelFiles(language, service);
}

absl::StatusOr<std::unique_ptr<translit::api::TranslitModel>>
ComponentFactory::CompactRomanizer(std::string_view language, std::string_view service,
                                   std::string_view rules, std::string_view model_path,
                                   const embedded::ModelFileMap& resource_map) const {
  return translit::api::TranslitModelFactory::CompactRomanizer(language, service, rules,
                                                               model_path, resource_map);
}

// The exchange installs factory and fetches the one it displaces in a single step. Passing null
// brings the default back for the scope. The factory is not owned and must outlive the scope.
ScopedComponentFactory::ScopedComponentFactory(const ComponentFactory* factory)
    : previous_(current_factory.exchange(factory, std::memory_order_acq_rel)) {}

ScopedComponentFactory::~ScopedComponentFactory() {
  // With scope B nested in A, the end of B puts A's factory back, and the end of A restores null
  // and so the default. Ending A first would let B reinstate A's factory afterwards.
  current_factory.store(previous_, std::memory_order_release);
}

}  // namespace translating::native_app::mergeddict
