/*
 * Casts between the two script numberings once the exchanged pair has been picked out.
 */
#include "i18n/identifiers/i18n_utils.h"

namespace i18n_utils {

using i18n_identifiers::kNumScriptCodes;
using i18n_identifiers::ScriptCode;

ScriptCode ScriptCodeFromUScriptCode(UScriptCode code) {
  // Has to come before the cast, which would turn ICU's 0 into kZzzz instead of kZyyy.
  if (code == USCRIPT_COMMON) return ScriptCode::kZyyy;
  if (code == USCRIPT_UNKNOWN) return ScriptCode::kZzzz;
  if (code < 0 || code >= kNumScriptCodes) return ScriptCode::kZzzz;
  return static_cast<ScriptCode>(code);
}

UScriptCode UScriptCodeFromScriptCode(ScriptCode code) {
  if (code == ScriptCode::kZzzz) return USCRIPT_UNKNOWN;
  if (code == ScriptCode::kZyyy) return USCRIPT_COMMON;
  return static_cast<UScriptCode>(code);
}

}  // namespace i18n_utils
