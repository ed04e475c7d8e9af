// The script of a code point as the universal preprocessor sees it: the back-mapped value
// where one exists, then Latin or Common for ASCII, then the coarse block table of the
// Basic Multilingual Plane, then the Unicode script property.
#ifndef LEXORA_NLP_PREPROC_UPP2_SCRIPT_LOOKUP_H_
#define LEXORA_NLP_PREPROC_UPP2_SCRIPT_LOOKUP_H_

#include "i18n/langid/unicode/unicode_script.h"

namespace nlp::universal_preprocessor {

// Thread-safe; the first call builds the back-mapping once for the life of the process.
// A value outside the code space gives Common.
UnicodeScript GetUnicodeScript(int code_point);

// ICU's script code converted by name; codes outside the 163 scripts (Unknown,
// Katakana_Or_Hiragana, codes of later ICU versions) give Common.
UnicodeScript ScriptFromIcuCode(int icu_code);

}  // namespace nlp::universal_preprocessor

#endif  // LEXORA_NLP_PREPROC_UPP2_SCRIPT_LOOKUP_H_
