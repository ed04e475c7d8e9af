// Registers custom transforms with ICU from rule files, so that identifier chains can
// name them. Registrations are process-wide and live until the process ends.
#ifndef LEXORA_I18N_TRANSLIT_ICU_TRANSLIT_RULE_LOADER_H_
#define LEXORA_I18N_TRANSLIT_ICU_TRANSLIT_RULE_LOADER_H_

#include <string_view>

#include "absl/status/status.h"
#include "i18n/translit/transliterator_spec.pb.h"

namespace i18n_translit {

// Every LoadRules holds one process-wide lock, so enumerating, compiling and registering
// never interleave.
class ICUTranslitRuleLoader {
 public:
  // Registers `id` from "<--translit_rules_dir>/<id>.txt", forward.
  static absl::Status load(std::string_view id);

  // Registers `id` from the rule file at `path`, compiled in `direction`. An identifier
  // ICU already knows is left as it is. The file is read line by line; empty lines and
  // lines whose first character is "#" are dropped. A file that cannot be read, rules that
  // do not compile or a direction that is neither FORWARD nor REVERSE give an error naming
  // the identifier and the file; nothing is registered then.
  static absl::Status LoadRules(std::string_view id, std::string_view path,
                                TransDirection direction);
};

}  // namespace i18n_translit

#endif  // LEXORA_I18N_TRANSLIT_ICU_TRANSLIT_RULE_LOADER_H_
