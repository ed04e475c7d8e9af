// A dictionary token and the information that decides how its record is encoded.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_DICTIONARY_SYSTEM_TOKEN_INFO_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_DICTIONARY_SYSTEM_TOKEN_INFO_H_

#include <cstdint>
#include <string>

namespace i18n_kestrun {

struct Token {
  // Bit 0 is the one attribute a token record can carry.
  enum Attribute : uint8_t { NONE = 0, SPELLING_CORRECTION = 1 };

  std::string key;
  std::string value;
  int cost = 0;
  uint16_t lid = 0;
  uint16_t rid = 0;
  uint8_t attributes = NONE;
};

namespace dictionary {

struct TokenInfo {
  enum PosType { DEFAULT_POS = 0, FREQUENT_POS = 1, SAME_AS_PREV_POS = 2 };
  enum ValueType {
    DEFAULT_VALUE = 0,       // stored in the value trie
    SAME_AS_PREV_VALUE = 1,
    AS_IS_HIRAGANA = 2,      // the key itself
    AS_IS_KATAKANA = 3,      // the key in katakana
  };
  enum CostType { DEFAULT_COST = 0, CAN_USE_SMALL_ENCODING = 1 };
  enum AccentEncodingType { NO_ACCENT = 0, EMBEDDED_IN_TOKEN = 1 };

  explicit TokenInfo(Token* t) : token(t) { Clear(); }

  void Clear() {
    id_in_value_trie = -1;
    id_in_frequent_pos_map = -1;
    pos_type = DEFAULT_POS;
    value_type = DEFAULT_VALUE;
    cost_type = DEFAULT_COST;
    accent_encoding_type = NO_ACCENT;
    accent_type = -1;
  }

  Token* token;  // not owned
  int id_in_value_trie;
  int id_in_frequent_pos_map;
  PosType pos_type;
  ValueType value_type;
  CostType cost_type;
  AccentEncodingType accent_encoding_type;
  int accent_type;
};

}  // namespace dictionary
}  // namespace i18n_kestrun

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_DICTIONARY_SYSTEM_TOKEN_INFO_H_
