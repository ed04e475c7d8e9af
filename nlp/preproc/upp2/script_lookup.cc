#include "nlp/preproc/upp2/script_lookup.h"

#include <array>
#include <cstdint>
#include <vector>

#include "base/logging.h"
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

namespace {

static_assert(UScript_NUM_SCRIPTS < 255, "a script and one more fit in a byte");

// The back-mapped scripts, two loads a look-up: for each 256 code points of the Basic
// Multilingual Plane the block of their scripts (block 0 where none is back-mapped), and
// in a block each code point's script plus one (0 where it is not back-mapped). It is made
// from the ranges in a few thousand steps, where a hash map of their 4,484 code points took
// half a million at every start.
class BackMapping {
 public:
  BackMapping() : blocks_(1) {
    for (const UPP2Utilities::ScriptRange& range : UPP2Utilities::ScriptBackMappingRanges()) {
      LX_CHECK(range.first >= 0 && range.last <= 0xFFFF) << "outside the BMP: " << range.last;
      for (int32_t c = range.first; c <= range.last; ++c) {
        uint16_t& block = block_of_[c >> 8];
        if (block == 0) {
          block = static_cast<uint16_t>(blocks_.size());
          blocks_.emplace_back();
        }
        blocks_[block][c & 255] = static_cast<uint8_t>(range.script + 1);
      }
    }
  }

  // Whether the code point is back-mapped, and then its script in *script.
  bool Find(int code_point, UnicodeScript* script) const {
    if (code_point < 0 || code_point > 0xFFFF) return false;
    const uint8_t value = blocks_[block_of_[code_point >> 8]][code_point & 255];
    if (value == 0) return false;
    *script = static_cast<UnicodeScript>(value - 1);
    return true;
  }

 private:
  std::array<uint16_t, 256> block_of_{};
  std::vector<std::array<uint8_t, 256>> blocks_;
};

}  // namespace

UnicodeScript GetUnicodeScript(int code_point) {
  static const auto* const back_mapping = new BackMapping();
  if (UnicodeScript script; back_mapping->Find(code_point, &script)) return script;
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
