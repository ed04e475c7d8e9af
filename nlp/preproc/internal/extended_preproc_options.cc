#include "nlp/preproc/internal/extended_preproc_options.h"

#include "i18n/identifiers/langenclanguagecodeconverter.h"
#include "i18n/identifiers/languagecodeconverter.h"
#include "nlp/components/component_utilities.h"
#include "nlp/nmt/data/public/language_util.h"

namespace nlp {

ExtendedPreprocOptions::ExtendedPreprocOptions(i18n::languages::Language language)
    : language(language),
      language_code(std::string(
          i18n_identifiers::LanguageEnumLanguageCodeConverter::GetSingleton()
              ->FromOther(language)
              .ToString())) {}

ExtendedPreprocOptions::ExtendedPreprocOptions(std::string_view code, bool normalize)
    : language_code(code) {
  if (normalize) language_code = nlp::nmt::data::NormalizeLanguageCode(code);
  const i18n_identifiers::LanguageCode parsed =
      i18n_identifiers::LanguageCodeConverter::GetSingleton()->FromOther(code);
  language = i18n_identifiers::LanguageEnumLanguageCodeConverter::GetSingleton()
                 ->ToOtherBestMatch(parsed);
  if (normalize && language_code == "pt") language = i18n::languages::PORTUGUESE;
}

void ExtendedPreprocOptions::SetHopscotOptions() {
  token_delimiters = " \t";
  segment_delimiters = "";
}

bool ExtendedPreprocOptions::HasOption(std::string_view key) const {
  return option_map.find(key) != option_map.end();
}

std::optional<std::string> ExtendedPreprocOptions::GetOption(std::string_view key) const {
  auto it = option_map.find(key);
  if (it == option_map.end()) return std::nullopt;
  return it->second;
}

void ExtendedPreprocOptions::AddOptions(std::string_view options) {
  ComponentUtilities::OptionList parsed;
  if (!ComponentUtilities::ParseOptionsString(options, &parsed).ok()) return;
  for (const auto& [key, value] : parsed) option_map.emplace(key, value);
}

}  // namespace nlp
