// Script codes against their four-letter ISO 15924 names ("Latn", "Hant"), ignoring ASCII
// case on input and giving canonical case (first letter upper case) on output.
#ifndef LEXORA_I18N_IDENTIFIERS_SCRIPTCODECONVERTER_H_
#define LEXORA_I18N_IDENTIFIERS_SCRIPTCODECONVERTER_H_

#include <string_view>

#include "i18n/identifiers/codeconverter.h"
#include "i18n/identifiers/scriptcode.h"

namespace i18n_identifiers {

// Immutable after construction; the singleton may be used from any thread.
class ScriptCodeConverter : public CaseNormalizingStringConverter<ScriptCode, ScriptCode> {
 public:
  // Built on first use, never destroyed.
  static const ScriptCodeConverter* GetSingleton();

  ScriptCodeConverter();

  // 0 (ILL_FORMED) unless the text is exactly four ASCII letters; then 4 (CANONICAL) for a
  // known code in any case, else 1 (UNKNOWN).
  CodeStatus GetStatusFromOther(std::string_view text) const override;
  // 4 for the script codes 0 to 200, 0 otherwise.
  CodeStatus GetStatus(ScriptCode code) const override;
  // ScriptCode::kZzzz.
  ScriptCode GetUnknown() const override;
};

}  // namespace i18n_identifiers

#endif  // LEXORA_I18N_IDENTIFIERS_SCRIPTCODECONVERTER_H_
