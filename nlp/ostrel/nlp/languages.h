// A string-based view of the language enumeration's table for the phrase-based framework:
// it reads language lists from configuration text and names languages.
//
// Its lookups are narrower than the enumeration's own (no alternates such as "he" or
// "zh-CN", no "_" folding, no extra spellings) and naming a value outside the table is a
// precondition violation, not a fallback text. The table and maps are built during static
// initialisation and read-only afterwards, so every member may be called from any thread;
// no other static initializer may use them.
#ifndef LEXORA_NLP_OSTREL_NLP_LANGUAGES_H_
#define LEXORA_NLP_OSTREL_NLP_LANGUAGES_H_

#include <map>
#include <string>
#include <string_view>

#include "i18n/languages/internal/languages.pb.h"

namespace ostrel_nlp {

class Languages {
 public:
  struct LanguageEntry {
    i18n::languages::Language language;  // Equal to the entry's index.
    std::string name;
    std::string code;       // Empty when none.
    std::string iso_639_2;  // Empty when none.
    std::string other;      // Empty when none.
  };

  static constexpr int kNumEntries = 183;
  static const LanguageEntry kLanguageTable[kNumEntries];

  // Lower-cased names, plus "chinese_t".
  static const std::map<std::string, i18n::languages::Language> kNameToLang;
  // Lower-cased codes and ISO 639-2 codes; the other code only for rows with neither.
  static const std::map<std::string, i18n::languages::Language> kCodeToLang;

  // ASCII case-insensitive lookups. On failure `*out` is UNKNOWN_LANGUAGE.
  static bool LanguageFromName(std::string_view name, i18n::languages::Language* out);
  static bool LanguageFromCode(std::string_view code, i18n::languages::Language* out);
  // LanguageFromCode, then LanguageFromName.
  static bool LanguageFromCodeOrName(std::string_view text, i18n::languages::Language* out);

  // REQUIRES: l < kNumEntries. The references stay valid for the life of the process.
  static const std::string& LanguageName(const i18n::languages::Language& l);
  // The code, else the ISO 639-2 code, else the other code.
  static const std::string& LanguageCode(const i18n::languages::Language& l);

  // Build the contents of kNameToLang and kCodeToLang from kLanguageTable.
  static std::map<std::string, i18n::languages::Language> GetNameToLang();
  static std::map<std::string, i18n::languages::Language> GetCodeToLang();
};

}  // namespace ostrel_nlp

#endif  // LEXORA_NLP_OSTREL_NLP_LANGUAGES_H_
