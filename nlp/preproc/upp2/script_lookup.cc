#include "nlp/preproc/upp2/script_lookup.h"

#include <array>

#include "absl/container/flat_hash_map.h"
#include "i18n/langid/unicode/language_script_mapping.h"
#include "nlp/preproc/upp2/upp2_utilities.h"
#include "unicode/uscript.h"

namespace nlp::universal_preprocessor {

UnicodeScript ScriptFromIcuCode(int icu_code) {
  static const auto* const by_icu_code = [] {
    auto* table = new std::array<UnicodeScript, USCRIPT_CODE_LIMIT>;
    for (int code = 0; code < USCRIPT_CODE_LIMIT; ++code) {
      UnicodeScript script = UScript_COMMON;
      const char* name = uscript_getName(static_cast<UScriptCode>(code));
      if (name == nullptr || !LangId::UnicodeScriptFromName(name, &script)) {
        script = UScript_COMMON;
      }
      (*table)[code] = script;
    }
    return table;
  }();
  if (icu_code < 0 || icu_code >= USCRIPT_CODE_LIMIT) return UScript_COMMON;
  return (*by_icu_code)[icu_code];
}

UnicodeScript GetUnicodeScript(int code_point) {
  static const auto* const back_mapping =
      new absl::flat_hash_map<int32_t, UnicodeScript>(UPP2Utilities::GetScriptEnumMap());
  if (const auto it = back_mapping->find(code_point); it != back_mapping->end()) {
    return it->second;
  }
  if ((code_point >= 'A' && code_point <= 'Z') || (code_point >= 'a' && code_point <= 'z')) {
    return UScript_LATIN;
  }
  if (code_point >= 0 && code_point < 128) return UScript_COMMON;
  if (code_point >= 0 && code_point / 16 < LangId::kUnicodeToScriptsSize) {
    const auto block = static_cast<UnicodeScript>(LangId::kUnicodeToScripts[code_point / 16]);
    // Latin marks blocks that mix scripts; those take the per-code-point property.
    if (block != UScript_LATIN) return block;
  }
  if (code_point < 0 || code_point > 0x10FFFF) return UScript_COMMON;
  UErrorCode error = U_ZERO_ERROR;
  const UScriptCode icu = uscript_getScript(code_point, &error);
  if (U_FAILURE(error)) return UScript_COMMON;
  return ScriptFromIcuCode(icu);
}

}  // namespace nlp::universal_preprocessor
