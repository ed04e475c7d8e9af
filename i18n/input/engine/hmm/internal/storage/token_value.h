// The value a token carries through the decoders, dictionaries and expanders: its encoded
// text, its 64-bit token code (bits 29 to 31 hold the token category), its language and an
// incomplete-match flag.
#ifndef LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_VALUE_H_
#define LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_VALUE_H_

#include <cstdint>
#include <cstdio>
#include <string>

namespace z18a_vuvir::engine::hmm {

struct TokenValue {
  static constexpr int16_t kUnknownLanguage = 26;  // any language

  // Language, then token code, then an unflagged value before a flagged one; the text
  // takes no part.
  static bool LessThan(const TokenValue& a, const TokenValue& b) {
    if (a.language != b.language) return a.language < b.language;
    if (a.token_code != b.token_code) return a.token_code < b.token_code;
    return !a.flag && b.flag;
  }
  // The category bits of the code.
  int32_t category() const { return static_cast<int32_t>((token_code >> 29) & 7); }
  std::string DebugString() const {
    char line[96];
    std::snprintf(line, sizeof(line), "Token id: 0x%llx, language id: %d, category: %d.",
                  static_cast<unsigned long long>(token_code), language, category());
    return line;
  }

  std::string text;
  uint64_t token_code = 0;
  int16_t language = kUnknownLanguage;
  bool flag = false;
};

struct TokenValueComparator {
  bool operator()(const TokenValue& a, const TokenValue& b) const {
    return TokenValue::LessThan(a, b);
  }
};

}  // namespace z18a_vuvir::engine::hmm

#endif  // LEXORA_I18N_INPUT_ENGINE_HMM_INTERNAL_STORAGE_TOKEN_VALUE_H_
