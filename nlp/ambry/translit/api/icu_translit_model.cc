/*
 * Romanises text with ICU transforms. LoadLanguage picks a chain from the table, or the generic
 * one, and hands it to LoadIds; LoadFile reads rule text and hands it to LoadRules. Both routes
 * end by replacing the single transliterator that Rewrite uses, and they do so only after the new
 * one was built without error. ICUTranslitModel wraps this for the model interface: its Load runs
 * the base class first and then LoadLanguage, and its ApplyModel turns a Rewrite error into
 * unchanged text.
 */
#include "nlp/ambry/translit/api/icu_translit_model.h"

#include "absl/strings/str_cat.h"
#include "base/file.h"
#include "base/logging.h"
#include "base/status.h"
#include "base/strings.h"
#include "nlp/ambry/translit/api/config_reader.h"
#include "nlp/ambry/translit/api/portable_init.h"
#include "nlp/ambry/translit/api/uniform_model.h"

namespace translit::api {

// The steps of a chain run from left to right, each on the output of the one before. A language's
// own transform therefore comes first, "Any-Latin" picks up the letters it left in another script,
// and clean-up steps such as the removal of nonspacing marks for Greek come last. The map is
// allocated once and never freed, so it stays usable while other static objects are destroyed.
const absl::flat_hash_map<std::string, std::string>& kLangIdToICUId =
    *new absl::flat_hash_map<std::string, std::string>{
        {"am", "Amharic-Latin/BGN; Any-Latin"},
        {"az", "Azerbaijani-Latin/BGN; Any-Latin"},
        {"be", "Belarusian-Latin; Any-Latin"},
        {"bg", "Bulgarian-Latin/BGN; Any-Latin"},
        {"bn", "Bengali-Latin; Any-Latin; PostprocessHan"},
        {"dv", "Maldivian-Latin/BGN; Any-Latin"},
        {"el", "Greek-Latin/UNGEGN; Any-Latin; [:Nonspacing Mark:]Remove"},
        {"fa", "Persian-Latin/BGN; Any-Latin"},
        {"gu", "Gujarati-Latin; Any-Latin; PostprocessHan"},
        {"hi", "PreprocessHindi; Any-Latin; PostprocessHindi"},
        {"hy", "Armenian-Latin/BGN; Any-Latin"},
        {"iw", "Hebrew-Latin/BGN;Any-Latin"},
        {"ka", "Georgian-Latin/BGN; Any-Latin"},
        {"kk", "Kazakh-Latin; Any-Latin"},
        {"kn", "Kannada-Latin; Any-Latin; PostprocessHan"},
        {"ko", "Hanja-Hangul; Any-Latin"},
        {"ky", "Kyrgyz-Latin; Any-Latin"},
        {"mk", "Macedonian-Latin/BGN; Any-Latin"},
        {"ml", "Malayalam-Latin_additional; Any-Latin"},
        {"mn", "Mongolian-Latin; Any-Latin"},
        {"mr", "Devanagari-Latin; Any-Latin; PostprocessHan"},
        {"ne", "Devanagari-Latin; Any-Latin; PostprocessHan"},
        {"or", "Oriya-Latin; Any-Latin; PostprocessHan"},
        {"pa", "Gurmukhi-Latin; Any-Latin; PostprocessHan"},
        {"ps", "Pashto-Latin/BGN; Any-Latin"},
        {"ru", "Russian-Latin_BGNplorvfix; Any-Latin"},
        {"si", "Sinhalese-Latin; Any-Latin"},
        {"sr", "Serbian-Latin/BGN; Any-Latin"},
        {"ta", "Tamil-Latin; Any-Latin; PostprocessHan"},
        {"te", "Telugu-Latin; Any-Latin; PostprocessHan"},
        {"tg", "Tajik-Latin; Any-Latin"},
        {"th", "Thai-Latin; Any-Latin; PostprocessHan"},
        {"tk", "Turkmen-Latin/BGN; Any-Latin"},
        {"ug", "Uyghur-UyghurPhonemic; Any-Latin"},
        {"uk", "Ukrainian-Latin/BGN; Any-Latin"},
        {"uz", "Uzbek-Latin; Any-Latin"},
        {"yue", "Han-JyutpingBase; Any-Latin"},
        {"zh", "PolyphoneHan-Latin; Any-Latin"},
    };

absl::Status IcuRewrite::LoadLanguage(std::string_view language) {
  std::string chain = kIcuGenericChain;
  // The code is looked up exactly as given. Hebrew is listed as "iw", so "he" would get the
  // generic chain, as would a code with a region such as "zh-TW".
  if (const auto it = kLangIdToICUId.find(lexora::AsAbsl(language)); it != kLangIdToICUId.end()) {
    chain = it->second;
  } else {
    LX_LOG(INFO) << "No ICU translit ID available for language: '" << language
                 << "'. Using the generic rule 'Any-Latin' for romanization.";
  }
  nlp_ambry::utils::PortableInitCorvane();
  // Has to come before LoadIds, which does not register the custom transforms itself: chains such
  // as the Hindi one name transforms that ICU does not know until then.
  LX_RETURN_IF_ERROR(i18n_translit::ICUTransliteration::Init());
  return LoadIds(chain);
}

// Usable on its own as well as from LoadLanguage, so it repeats the portable initialisation; on
// the LoadLanguage path that call runs twice.
absl::Status IcuRewrite::LoadIds(std::string_view ids) {
  nlp_ambry::utils::PortableInitCorvane();
  absl::StatusOr<std::unique_ptr<i18n_translit::ICUTransliteration>> created =
      i18n_translit::CreateICUInstance(ids);
  // Whatever code the creation failed with, the caller sees kInternal, with the chain named first
  // and the cause appended. The current transliterator is not touched.
  if (!created.ok()) {
    return LX_STATUS_BUILDER(absl::InternalError(
               absl::StrCat("Could not init ICU transliterator with the ID list string: ",
                            lexora::AsAbsl(ids))))
           << created.status().message();
  }
  transliteration_ = *std::move(created);
  return absl::OkStatus();
}

absl::Status IcuRewrite::LoadRules(std::string_view rules) {
  nlp_ambry::utils::PortableInitCorvane();
  LX_RETURN_IF_ERROR(i18n_translit::ICUTransliteration::Init());
  absl::Status status;
  // The constructor reports through the status argument, so an object exists even when the rules
  // are bad. It is held in a local and moved into the member only after the check; otherwise a
  // failed load would replace a working transliterator.
  auto transliteration = std::make_unique<i18n_translit::ICUTransliteration>(rules, &status);
  if (!status.ok()) {
    LX_LOG(ERROR) << "Error: " << status;
    // Keeps the code of the original error, unlike LoadIds, so bad rule text can reach the caller
    // as kInvalidArgument.
    return LX_STATUS_BUILDER(status) << "Error: " << status.message();
  }
  transliteration_ = std::move(transliteration);
  return absl::OkStatus();
}

absl::Status IcuRewrite::LoadFile(std::string_view path) {
  absl::StatusOr<std::string> rules = lexora::file::GetContents(path);
  // A file that cannot be read returns here, before LoadRules, so the loaded transliterator stays
  // in place.
  if (!rules.ok()) return LX_STATUS_BUILDER(rules.status());
  return LoadRules(*rules);
}

absl::StatusOr<std::string> IcuRewrite::Rewrite(std::string_view text) const {
  if (transliteration_ == nullptr) {
    return absl::FailedPreconditionError("No ICU transliterator is loaded.");
  }
  return transliteration_->Transliterate(text);
}

ICUTranslitModel::ICUTranslitModel(std::string_view language, const TranslitModelConfig& config,
                                   std::string_view rapid_response, int32_t top_k,
                                   std::string_view service)
    : TranslitModelInterface(language, config, rapid_response, top_k, service,
                             /*accepts_whole_text=*/true) {}

absl::Status ICUTranslitModel::Load() {
  // If the rapid-response rules are bad, the chain is not loaded at all, and the error returned is
  // that of the rules.
  LX_RETURN_IF_ERROR(TranslitModelInterface::Load());
  LX_RETURN_IF_ERROR(rewrite_.LoadLanguage(language()));
  return absl::OkStatus();
}

std::string ICUTranslitModel::ApplyModel(std::string_view text) const {
  absl::StatusOr<std::string> rewritten = rewrite_.Rewrite(text);
  // The error itself is dropped here without a log line; a caller that needs to tell failure from
  // text that needed no change has to look at the status of Load.
  return rewritten.ok() ? *std::move(rewritten) : std::string(text);
}

namespace {

// Runs during static initialisation for its side effect. Tests and factories reach the class
// through this name, so it must stay the same as the one they ask for.
const bool kIcuEngineRegistered = TranslitModelRegistry::Global().Register(
    // Spelled out: kMethodTypeToEngineName may not be built yet during static initialisation.
    "ICUTranslitModel",
    [](std::string_view language, const TranslitModelConfig& config,
       std::string_view rapid_response, int32_t top_k, std::string_view service)
        -> std::unique_ptr<TranslitModelInterface> {
      return std::make_unique<ICUTranslitModel>(language, config, rapid_response, top_k,
                                                service);
    },
    __FILE__, __LINE__);

}  // namespace

}  // namespace translit::api
