// Knowledge about a language code beyond the tag itself: its likely full and shortest
// forms, likely script and region, writing direction, capitalisation, script density,
// currency and Chinese script.
#ifndef LEXORA_I18N_IDENTIFIERS_LANGUAGEINFO_H_
#define LEXORA_I18N_IDENTIFIERS_LANGUAGEINFO_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "i18n/identifiers/currencycode.h"
#include "i18n/identifiers/languagecode.h"
#include "i18n/identifiers/regioncode.h"
#include "i18n/identifiers/scriptcode.h"

namespace i18n_identifiers {

class LanguageInfoImpl;

// The likely and minimal forms of each code asked about are computed once and then served
// from a process-wide memo table with lock-free reads. Thread-safe.
class LanguageInfo {
 public:
  // Built on first use, never destroyed.
  static const LanguageInfo* GetSingleton();

  LanguageInfo();
  ~LanguageInfo();

  // "zh" -> "zh-Hans-CN", "und-RU" -> "ru-Cyrl-RU"; extensions are kept. Empty for the
  // root code and for languages without likely-subtags data.
  std::optional<LanguageCode> AddLikelySubtags(const LanguageCode& code) const;
  // The shortest code with the same likely form: "zh-Hans-CN" -> "zh", "zh-Hant-TW" ->
  // "zh-TW". Empty where AddLikelySubtags() is.
  std::optional<LanguageCode> MinimizeSubtags(const LanguageCode& code) const;
  // The code's own script (other than "Zzzz"), else the likely one, else Zzzz.
  ScriptCode GetLikelyScriptCode(const LanguageCode& code) const;
  // The code's own region, else the likely one, else "ZZ".
  RegionCode GetLikelyRegionCode(const LanguageCode& code) const;
  // Zzzz unless the language is "zh"; then the code's script or its likely one.
  ScriptCode GetChineseScriptCode(const LanguageCode& code) const;
  static bool IsRightToLeftScript(ScriptCode script);
  static bool ScriptHasCapitalization(ScriptCode script);
  bool IsRightToLeftLanguage(const LanguageCode& code) const;
  bool HasCapitalization(const LanguageCode& code) const;
  // 3 for ideographic scripts, 2 for syllabic ones, 1 for the rest.
  int GetScriptDensity(const LanguageCode& code) const;
  CurrencyCode GetCurrency(const LanguageCode& code) const;
  // A code from parts; each absent part is taken from `code`, whose extensions are kept.
  LanguageCode CreateLanguageCode(const std::optional<LanguageCode>& language,
                                  const std::optional<ScriptCode>& script,
                                  const std::optional<RegionCode>& region,
                                  const std::optional<std::vector<std::string>>& variants,
                                  const LanguageCode& code) const;
  // Stops the process unless the likely-subtags keys strictly increase.
  void CheckIntegrity() const;

 private:
  std::unique_ptr<LanguageInfoImpl> impl_;
};

}  // namespace i18n_identifiers

#endif  // LEXORA_I18N_IDENTIFIERS_LANGUAGEINFO_H_
