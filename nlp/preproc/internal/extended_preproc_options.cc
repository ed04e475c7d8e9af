/*
 * Builds and queries the per-call settings of a pre-processing chain. The constructors keep
 * language and language code in step by deriving one from the other through the identifier
 * converters. The option methods work on one map, in which an entry already present wins over
 * added ones.
 */
#include "nlp/preproc/internal/extended_preproc_options.h"

#include "absl/container/flat_hash_map.h"
#include "i18n/identifiers/langenclanguagecodeconverter.h"
#include "i18n/identifiers/languagecodeconverter.h"
#include "nlp/components/component_utilities.h"
#include "nlp/nmt/data/public/language_util.h"

namespace nlp {
namespace {

// The code of `language`, converted once per language and thread: the translator makes
// options for every sentence, and the conversion walks the converter's tables.
const std::string& CodeOf(i18n::languages::Language language) {
  // Being per thread, the map needs no lock. A later insertion may move its strings, so callers
  // must copy the returned reference at once, as the constructor does.
  thread_local absl::flat_hash_map<int, std::string> codes;
  auto [it, fresh] = codes.try_emplace(static_cast<int>(language));
  if (fresh) {
    it->second = i18n_identifiers::LanguageEnumLanguageCodeConverter::GetSingleton()
                     ->FromOther(language)
                     .ToString();
  }
  return it->second;
}

}  // namespace

ExtendedPreprocOptions::ExtendedPreprocOptions(i18n::languages::Language language)
    : language(language), language_code(CodeOf(language)) {}

ExtendedPreprocOptions::ExtendedPreprocOptions(std::string_view code, bool normalize)
    : language_code(code) {
  if (normalize) language_code = nlp::nmt::data::NormalizeLanguageCode(code);
  const i18n_identifiers::LanguageCode parsed =
      i18n_identifiers::LanguageCodeConverter::GetSingleton()->FromOther(code);
  language = i18n_identifiers::LanguageEnumLanguageCodeConverter::GetSingleton()
                 ->ToOtherBestMatch(parsed);
  // Comes after the best match because it overrides that result.
  if (normalize && language_code == "pt") language = i18n::languages::PORTUGUESE;
}

void ExtendedPreprocOptions::SetHopscotOptions() {
  // Unlike the default, a newline no longer cuts tokens, and a tab cuts only tokens, not segments.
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
  // emplace leaves an existing key alone, so with budget=1 set, adding "budget=5" changes nothing.
  for (const auto& [key, value] : parsed) option_map.emplace(key, value);
}

}  // namespace nlp
