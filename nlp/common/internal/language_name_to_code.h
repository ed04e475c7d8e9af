// Language codes from the loose names configuration text uses: display names ("chinese
// (taiwan)", "farsi"), enumeration names ("German") and codes in any historic or BCP-47
// form. All functions may be called from any thread.
#ifndef LEXORA_NLP_COMMON_INTERNAL_LANGUAGE_NAME_TO_CODE_H_
#define LEXORA_NLP_COMMON_INTERNAL_LANGUAGE_NAME_TO_CODE_H_

#include <set>
#include <string>
#include <string_view>

#include "i18n/identifiers/languagecode.h"

namespace nlp {

// The canonical code of a display name (any ASCII case), enumeration name or code.
i18n_identifiers::LanguageCode GetLanguageCode(std::string_view name_or_code);

// The display names whose code is `code`, compared without regard to ASCII case.
std::set<std::string> GetDisplayLanguageNames(std::string_view code);

// The normalised code, with "fil" given as "tl" and "jv" as "jw" as the enumeration's
// table writes them.
std::string GetBackwardsCompatibleLanguageCode(std::string_view name_or_code);

}  // namespace nlp

#endif  // LEXORA_NLP_COMMON_INTERNAL_LANGUAGE_NAME_TO_CODE_H_
