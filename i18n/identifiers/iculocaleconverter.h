// Language codes against ICU locales, so that ICU services can be asked about a code.
#ifndef LEXORA_I18N_IDENTIFIERS_ICULOCALECONVERTER_H_
#define LEXORA_I18N_IDENTIFIERS_ICULOCALECONVERTER_H_

#include <string>
#include <utility>

#include "base/bounded_concurrent_cache.h"
#include "i18n/identifiers/codeconverter.h"
#include "i18n/identifiers/languagecode.h"
#include "i18n/identifiers/languagecodeconverter.h"
#include "unicode/locid.h"

namespace i18n_identifiers {

// Results of both directions are kept in one bounded concurrent cache keyed by tag text
// (canonical strings and ICU language tags share one syntax). Thread-safe.
class IcuLocaleConverter : public CodeConverter<const LanguageCode&, const icu::Locale&,
                                                LanguageCode, icu::Locale> {
 public:
  // Built on first use, never destroyed.
  static const IcuLocaleConverter* GetSingleton();

  IcuLocaleConverter();

  // ICU's locale for the canonical string; the locale "und" for a tag ICU rejects.
  icu::Locale ToOther(const LanguageCode& code) const override;
  // The code of the locale's language tag; "und" for a bogus locale.
  LanguageCode FromOther(const icu::Locale& locale) const override;
  CodeStatus GetStatusFromOther(const icu::Locale& locale) const override;
  CodeStatus GetStatus(const LanguageCode& code) const override;
  LanguageCode GetUnknown() const override;

 private:
  mutable lexora::BoundedConcurrentCache<std::string, std::pair<LanguageCode, icu::Locale>> cache_;
  const LanguageCodeConverter* converter_;
};

}  // namespace i18n_identifiers

#endif  // LEXORA_I18N_IDENTIFIERS_ICULOCALECONVERTER_H_
