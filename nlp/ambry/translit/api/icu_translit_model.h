// The rule-based engine: each language is mapped to a chain of ICU transform identifiers
// (kLangIdToICUId, "Any-Latin" for the rest), compiled once at Load and run on each text.
// It reads no model files. Registered as "ICUTranslitModel".
#ifndef LEXORA_NLP_AMBRY_TRANSLIT_API_ICU_TRANSLIT_MODEL_H_
#define LEXORA_NLP_AMBRY_TRANSLIT_API_ICU_TRANSLIT_MODEL_H_

#include <memory>
#include <string>
#include <string_view>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "i18n/translit/icu_transliteration.h"
#include "nlp/ambry/translit/api/translit_model.h"

namespace translit::api {

inline constexpr char kIcuGenericChain[] = "Any-Latin";

// Identifier chain by language code; filled during static initialisation, then only read.
extern const absl::flat_hash_map<std::string, std::string>& kLangIdToICUId;

// Chooses, loads and applies one ICU transliterator. Empty until a load succeeds; a later
// successful load replaces the transliterator. Rewrite is const and safe to share once
// loaded.
class IcuRewrite {
 public:
  // The language's chain; custom transforms are registered first.
  absl::Status LoadLanguage(std::string_view language);
  // A chain as given; custom transforms must have been registered by an earlier load.
  absl::Status LoadIds(std::string_view ids);
  // Rule text; custom transforms are registered first.
  absl::Status LoadRules(std::string_view rules);
  // Rule text read from a file.
  absl::Status LoadFile(std::string_view path);
  // FAILED_PRECONDITION before a successful load.
  absl::StatusOr<std::string> Rewrite(std::string_view text) const;

 private:
  std::unique_ptr<i18n_translit::ICUTransliteration> transliteration_;
};

class ICUTranslitModel : public TranslitModelInterface {
 public:
  ICUTranslitModel(std::string_view language, const TranslitModelConfig& config,
                   std::string_view rapid_response, int32_t top_k, std::string_view service);

  // The rapid-response rules, then the language's chain.
  absl::Status Load() override;
  // The input unchanged when the model is not loaded.
  std::string ApplyModel(std::string_view text) const override;

 private:
  IcuRewrite rewrite_;
};

}  // namespace translit::api

#endif  // LEXORA_NLP_AMBRY_TRANSLIT_API_ICU_TRANSLIT_MODEL_H_
