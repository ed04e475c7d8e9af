// The only door into transliteration: whether a language has a romaniser, whether it reads
// model files, and romanisers built and loaded in one call. Holds no state; the
// configuration, the locale tags and the engine registry decide.
#ifndef LEXORA_NLP_AMBRY_TRANSLIT_API_TRANSLIT_MODEL_FACTORY_H_
#define LEXORA_NLP_AMBRY_TRANSLIT_API_TRANSLIT_MODEL_FACTORY_H_

#include <memory>
#include <string_view>

#include "absl/status/statusor.h"
#include "nlp/ambry/translit/api/translit_model.h"
#include "quorrel/device/mt/embedded/file_handle.h"

namespace translit::api {

// Any thread may call; the process initialisation that the first call runs is once-only.
class TranslitModelFactory {
 public:
  // A romaniser can be built for the language under that service. The first call in a
  // process runs the transliteration start-up.
  static bool IsRomanizerSupported(std::string_view language, std::string_view service);
  // False only for rule-based romanisers (and unsupported languages).
  static bool RomanizerNeedsModelFiles(std::string_view language, std::string_view service);
  // A loaded romaniser to Latin script from the "compact" store. rules are serialized
  // rapid-response rules, may be empty; model_path may be empty when the files come in
  // resource_map.
  static absl::StatusOr<std::unique_ptr<TranslitModel>> CompactRomanizer(
      std::string_view language, std::string_view service, std::string_view rules,
      std::string_view model_path,
      const quorrel::device::mt::embedded::ModelFileMap& resource_map);
  // A loaded transducer model from a file or directory.
  static absl::StatusOr<std::unique_ptr<TranslitModel>> FstModel(std::string_view model_path);

  // A loaded model that runs the service's function graph for the transliteration tag of
  // language and scripts. Transliteration through it never fails: where the graph gives
  // nothing, the text comes back unchanged.
  static absl::StatusOr<std::unique_ptr<TranslitModel>> CompositeModel(
      std::string_view language, int top_k, std::string_view service,
      std::string_view src_script, std::string_view tgt_script);
  // CompositeModel(language, top_k, service, "", "Latn").
  static absl::StatusOr<std::unique_ptr<TranslitModel>> Romanizer(std::string_view language,
                                                                  int top_k,
                                                                  std::string_view service);
  // CompositeModel(language, top_k, service, "Latn", "").
  static absl::StatusOr<std::unique_ptr<TranslitModel>> Deromanizer(std::string_view language,
                                                                    int top_k,
                                                                    std::string_view service);
};

}  // namespace translit::api

#endif  // LEXORA_NLP_AMBRY_TRANSLIT_API_TRANSLIT_MODEL_FACTORY_H_
