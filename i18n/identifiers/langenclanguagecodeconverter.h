// Language codes against the closed language enumeration: exact codes map straight to their
// value, any other code to the value whose code matches it best.
#ifndef LEXORA_I18N_IDENTIFIERS_LANGENCLANGUAGECODECONVERTER_H_
#define LEXORA_I18N_IDENTIFIERS_LANGENCLANGUAGECODECONVERTER_H_

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "absl/base/call_once.h"
#include "absl/container/flat_hash_map.h"
#include "base/bounded_concurrent_cache.h"
#include "i18n/identifiers/codeconverter.h"
#include "i18n/identifiers/languagecode.h"
#include "i18n/identifiers/languagecodeconverter.h"
#include "i18n/identifiers/languagematcher.h"
#include "i18n/languages/internal/languages.pb.h"

namespace i18n_identifiers {
namespace langenc_internal {

// A row of the converter's table: a language value, the text that names it, and the code
// the language-code converter reads that text as, written out field by field so that
// making this converter parses nothing (the parses were a twentieth of a one-word
// translation). The test of the table parses every text and prints a row that differs.
struct Row {
  int language;
  const char* text;
  const char* canonical;
  int language_end;
  int parent_end;
  ScriptCode script;  // kNumScriptCodes: no script subtag.
  int region_start;
  int region_length;  // 0: no region subtag.
};

// Mapped both ways; the texts read with FromOther, synonyms folded.
std::span<const Row> BothDirections();
// Code to value only; the texts read keeping synonyms.
std::span<const Row> BackwardsOnly();
// Value to code only; the texts read keeping synonyms.
std::span<const Row> ForwardsOnly();

}  // namespace langenc_internal

// The "code" side is the LanguageCode, the "other" side the enumeration. Immutable after
// construction except for the best-match cache and the matcher made on first need, both
// thread-safe; the singleton may be used from any thread.
class LanguageEnumLanguageCodeConverter
    : public CodeConverter<const LanguageCode&, i18n::languages::Language, const LanguageCode&,
                           i18n::languages::Language> {
 public:
  // Built on first use, never destroyed.
  static const LanguageEnumLanguageCodeConverter* GetSingleton();

  LanguageEnumLanguageCodeConverter();
  LanguageEnumLanguageCodeConverter(const LanguageEnumLanguageCodeConverter&) = delete;
  LanguageEnumLanguageCodeConverter& operator=(const LanguageEnumLanguageCodeConverter&) = delete;

  // The value of a code that names a language exactly; UNKNOWN_LANGUAGE otherwise.
  i18n::languages::Language ToOther(const LanguageCode& code) const override;
  // The code of a language; "und" for values outside the table.
  const LanguageCode& FromOther(i18n::languages::Language language) const override;
  CodeStatus GetStatusFromOther(i18n::languages::Language language) const override;
  CodeStatus GetStatus(const LanguageCode& code) const override;
  const LanguageCode& GetUnknown() const override;

  // The exact value, else the value whose code the language matcher finds best (cached).
  virtual i18n::languages::Language ToOtherBestMatch(const LanguageCode& code) const;

 private:
  void SetToOther(const LanguageCode& code, i18n::languages::Language language);
  void SetFromOther(i18n::languages::Language language, const LanguageCode& code);
  // Built on the first code that is not exact: most processes never ask for one, and its
  // set-up was a tenth of a one-word translation.
  const LanguageMatcher& Matcher() const;

  const LanguageCodeConverter* converter_;
  LanguageCode mappings_[i18n::languages::NUM_LANGUAGES];
  absl::flat_hash_map<std::string, i18n::languages::Language> frozen_cache_;
  mutable lexora::BoundedConcurrentCache<std::string, i18n::languages::Language> best_match_cache_;
  // The supported languages' codes in the order they come, made into the matcher's
  // priority list only with the matcher.
  std::vector<LanguageCode> supported_;
  mutable absl::once_flag matcher_once_;
  mutable std::unique_ptr<LanguageMatcher> matcher_;
};

// The legacy mapping: "pt" gives PORTUGUESE, "pt" with region BR or PT their variants, a
// "pt" without region PORTUGUESE; everything else ToOtherBestMatch().
i18n::languages::Language ZwsEnumFromLanguageCode(const LanguageCode& code);
// PORTUGUESE "pt", CHINESE "zh-CN", CHINESE_T "zh-TW", PORTUGUESE_B "pt-BR"; everything
// else FromOther().
const LanguageCode& ZwsLanguageCodeFromEnum(i18n::languages::Language language);
// ToOtherBestMatch(), with fallbacks for the written forms a language identifier reports
// ("ru-Latn", "el-Latn", ...).
i18n::languages::Language HackEnumFromLangIdLanguageCode(const LanguageCode& code);

}  // namespace i18n_identifiers

#endif  // LEXORA_I18N_IDENTIFIERS_LANGENCLANGUAGECODECONVERTER_H_
