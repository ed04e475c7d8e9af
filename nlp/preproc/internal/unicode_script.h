// The script values shared with the language identifier (0 is Common).
#ifndef LEXORA_NLP_PREPROC_INTERNAL_UNICODE_SCRIPT_H_
#define LEXORA_NLP_PREPROC_INTERNAL_UNICODE_SCRIPT_H_

#include "i18n/langid/unicode/unicode_script.h"

#endif  // LEXORA_NLP_PREPROC_INTERNAL_UNICODE_SCRIPT_H_
