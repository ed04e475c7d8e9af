// The transform-rule files compiled into the program and where the rule loader finds them.
//
// The init module "icutranslitruleloader" imports the rule-file table under "/memfile"
// when the process initialisation runs, so that a file named
// "corvanedata/i18n/translit/<id>.txt" reads as "/memfile/corvanedata/i18n/translit/<id>.txt",
// the default of --translit_rules_dir.
#ifndef LEXORA_I18N_TRANSLIT_EMBEDDED_RULES_H_
#define LEXORA_I18N_TRANSLIT_EMBEDDED_RULES_H_

#include <cstddef>
#include <string>

#include "absl/flags/declare.h"
#include "base/memfile.h"

// Directory of the custom transform-rule files.
ABSL_DECLARE_FLAG(std::string, translit_rules_dir);

// The rule files and rule specifications of the rule-based engine.
const lexora::FileToc* embedded_transliteration_data_create();
size_t embedded_transliteration_data_size();

#endif  // LEXORA_I18N_TRANSLIT_EMBEDDED_RULES_H_
