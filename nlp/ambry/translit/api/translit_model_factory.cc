#include "nlp/ambry/translit/api/translit_model_factory.h"

#include "nlp/ambry/translit/api/uniform_model.h"

namespace translit::api {

bool TranslitModelFactory::IsRomanizerSupported(std::string_view language,
                                                std::string_view service) {
  return UniformModel::IsRomanizerSupported(language, service);
}

bool TranslitModelFactory::RomanizerNeedsModelFiles(std::string_view language,
                                                    std::string_view service) {
  return UniformModel::RomanizerNeedsModelFiles(language, service);
}

absl::StatusOr<std::unique_ptr<TranslitModel>> TranslitModelFactory::CompactRomanizer(
    std::string_view language, std::string_view service, std::string_view rules,
    std::string_view model_path,
    const quorrel::device::mt::embedded::ModelFileMap& resource_map) {
  return ModelBuilder()
      .SetLanguage(language)
      .SetTgtScript("Latn")
      .SetModelStore("compact")
      .SetModelPath(model_path)
      .SetResourceToFileHandle(resource_map)
      .SetService(service)
      .SetRapidResponse(rules)
      .Build();
}

absl::StatusOr<std::unique_ptr<TranslitModel>> TranslitModelFactory::FstModel(
    std::string_view model_path) {
  return ModelBuilder().SetMethodType(METHOD_FST).SetModelPath(model_path).Build();
}

}  // namespace translit::api
