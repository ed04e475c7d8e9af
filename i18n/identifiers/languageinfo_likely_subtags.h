// The likely-subtags table: the most likely full language-script-region tag for a language,
// a language and script or region, or all three ("und" standing for any language). The
// rows are languageinfo_likely_subtags.txt (written by generate_likely_subtags.py),
// compiled in as data and read on first use.
#ifndef LEXORA_I18N_IDENTIFIERS_LANGUAGEINFO_LIKELY_SUBTAGS_H_
#define LEXORA_I18N_IDENTIFIERS_LANGUAGEINFO_LIKELY_SUBTAGS_H_

#include <string_view>
#include <vector>

namespace i18n_identifiers {

struct LikelySubtag {
  std::string_view key;
  std::string_view value;
};

// Sorted by key in byte order; keys unique. Built on the first call (thread-safe) and kept.
const std::vector<LikelySubtag>& LikelySubtags();

}  // namespace i18n_identifiers

#endif  // LEXORA_I18N_IDENTIFIERS_LANGUAGEINFO_LIKELY_SUBTAGS_H_
