// Which scripts each language is written in, as a fixed table of (language, script) pairs.
// A pair's position in the table is its class id, the id of a script-and-language class;
// the queries below answer from an index over the table built on first use.
//
// Also here: a coarse script per 16-code-point block of the Basic Multilingual Plane,
// where Latin marks the blocks whose code points need a finer lookup.
//
// Thread safety: every function may be called from any thread; the index is built once
// and only read afterwards.
#ifndef LEXORA_I18N_LANGID_UNICODE_LANGUAGE_SCRIPT_MAPPING_H_
#define LEXORA_I18N_LANGID_UNICODE_LANGUAGE_SCRIPT_MAPPING_H_

#include <array>
#include <cstdint>
#include <vector>

#include "i18n/langid/unicode/unicode_script.h"
#include "i18n/languages/internal/languages.pb.h"

namespace LangId {

struct LanguageScriptPair {
  int32_t language;  // an i18n::languages::Language
  int32_t script;    // an UnicodeScript
};

inline constexpr int kNumLanguageScriptPairs = 174;

// Sorted by language; the pairs of one language are adjacent, in class-id order.
extern const std::array<LanguageScriptPair, kNumLanguageScriptPairs> k_language_to_scripts;

inline constexpr int kUnicodeToScriptsSize = 4096;

// The UnicodeScript of each block of 16 code points of U+0000..U+FFFF (index: code point
// divided by 16).
extern const std::array<uint8_t, kUnicodeToScriptsSize> kUnicodeToScripts;

// The number of pairs of the language; when `scripts` is given it is resized to that
// number and holds their scripts in class-id order. A value outside the table has none.
int ScriptsFromLanguage(i18n::languages::Language language, std::vector<UnicodeScript>* scripts);

// The ascending class ids of the pairs with this script; owned by the index.
// REQUIRES: 0 <= script < UScript_NUM_SCRIPTS (else the process stops).
const std::vector<int>* ClassidsFromScript(UnicodeScript script);

// The number of class ids of the script; when `languages` is given it is resized to that
// number and holds the language of each, in class-id order.
// REQUIRES: 0 <= script < UScript_NUM_SCRIPTS (else the process stops).
int LanguagesFromScript(UnicodeScript script, std::vector<i18n::languages::Language>* languages);

// kNumLanguageScriptPairs.
int ScriptAndLanguageClassSize();

// The class id of (language, script), or -1.
int ScriptAndLanguageToClassid(UnicodeScript script, i18n::languages::Language language);

// True, with both outputs set, for a class id from 0 to 173; false, outputs untouched,
// otherwise.
bool ScriptAndLanguageFromClassid(int classid, UnicodeScript* script,
                                  i18n::languages::Language* language);

// Whether the language has a pair with the script.
// REQUIRES: language < NUM_LANGUAGES (else the process stops).
bool IsLanguageScriptCompatible(i18n::languages::Language language, UnicodeScript script);

// Whether the two languages share a script; false when either has no pair.
bool LanguagesBelongToSameScript(i18n::languages::Language a, i18n::languages::Language b);

}  // namespace LangId

#endif  // LEXORA_I18N_LANGID_UNICODE_LANGUAGE_SCRIPT_MAPPING_H_
