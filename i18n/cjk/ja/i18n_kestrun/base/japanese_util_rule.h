// Double-array tables of the kana and width conversions, generated from UnicodeData.txt
// by generate_japanese_util_rule.py.
//
// Unit x has base b = unit[x].base. Its child on byte c is unit b + c + 1 when that unit's
// check equals b; the node ends a key when unit[b] has check b and a negative base, and
// then ~base is the offset of the key's entry in the string table: the output bytes, a
// zero byte and one rewind byte. The root is unit 0.
#ifndef LEXORA_I18N_CJK_JA_I18N_KESTRUN_BASE_JAPANESE_UTIL_RULE_H_
#define LEXORA_I18N_CJK_JA_I18N_KESTRUN_BASE_JAPANESE_UTIL_RULE_H_

#include <cstddef>
#include <cstdint>

namespace i18n_kestrun::japanese_util_rule {

struct DoubleArray {
  int32_t base;
  uint32_t check;
};

#define I18N_KESTRUN_DECLARE_RULE(name)   \
  extern const DoubleArray name##_da[];   \
  extern const size_t name##_da_size;     \
  extern const char name##_table[]

I18N_KESTRUN_DECLARE_RULE(katakana_to_hiragana);
I18N_KESTRUN_DECLARE_RULE(hiragana_to_katakana);
I18N_KESTRUN_DECLARE_RULE(normalize_voiced_sound);
I18N_KESTRUN_DECLARE_RULE(fullwidthascii_to_halfwidthascii);
I18N_KESTRUN_DECLARE_RULE(halfwidthascii_to_fullwidthascii);
I18N_KESTRUN_DECLARE_RULE(fullwidthkatakana_to_halfwidthkatakana);
I18N_KESTRUN_DECLARE_RULE(halfwidthkatakana_to_fullwidthkatakana);

#undef I18N_KESTRUN_DECLARE_RULE

}  // namespace i18n_kestrun::japanese_util_rule

#endif  // LEXORA_I18N_CJK_JA_I18N_KESTRUN_BASE_JAPANESE_UTIL_RULE_H_
