// The likely-subtags table: the most likely full language-script-region tag for a language,
// a language and script or region, or all three ("und" standing for any language).
#ifndef LEXORA_I18N_IDENTIFIERS_LANGUAGEINFO_LIKELY_SUBTAGS_H_
#define LEXORA_I18N_IDENTIFIERS_LANGUAGEINFO_LIKELY_SUBTAGS_H_

namespace i18n_identifiers {

struct LikelySubtag {
  const char* key;
  const char* value;
};

extern const int kNumLikelySubtags;
// Sorted by key in byte order; keys unique.
extern const LikelySubtag kLikelySubtags[];

}  // namespace i18n_identifiers

#endif  // LEXORA_I18N_IDENTIFIERS_LANGUAGEINFO_LIKELY_SUBTAGS_H_
