// Conversions between ScriptCode and ICU's script numbers, which differ only in that the
// unknown (0 here, 103 in ICU) and common (103 here, 0 in ICU) scripts are exchanged.
#ifndef LEXORA_I18N_IDENTIFIERS_I18N_UTILS_H_
#define LEXORA_I18N_IDENTIFIERS_I18N_UTILS_H_

#include "i18n/identifiers/scriptcode.h"
#include "unicode/uscript.h"

namespace i18n_utils {

// ICU's invalid code (negative) and numbers beyond our table give the unknown script.
i18n_identifiers::ScriptCode ScriptCodeFromUScriptCode(UScriptCode code);

// The result may lie beyond what the linked ICU knows: ICU 72 ends before "Aran" (200),
// so callers that ask ICU about a script must handle such numbers themselves.
UScriptCode UScriptCodeFromScriptCode(i18n_identifiers::ScriptCode code);

}  // namespace i18n_utils

#endif  // LEXORA_I18N_IDENTIFIERS_I18N_UTILS_H_
