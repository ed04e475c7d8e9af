// Unicode script values in the order of the Unicode script list (0 is Common): the values
// the language-to-script table uses.
#ifndef LEXORA_NLP_PREPROC_INTERNAL_UNICODE_SCRIPT_H_
#define LEXORA_NLP_PREPROC_INTERNAL_UNICODE_SCRIPT_H_

#include <cstdint>

enum UnicodeScript : int32_t {
  UScript_COMMON = 0,
  UScript_LATIN = 1,
  UScript_GREEK = 2,
  UScript_CYRILLIC = 3,
  UScript_ARMENIAN = 4,
  UScript_HEBREW = 5,
  UScript_ARABIC = 6,
  UScript_SYRIAC = 7,
  UScript_THAANA = 8,
  UScript_DEVANAGARI = 9,
  UScript_BENGALI = 10,
  UScript_GURMUKHI = 11,
  UScript_GUJARATI = 12,
  UScript_ORIYA = 13,
  UScript_TAMIL = 14,
  UScript_TELUGU = 15,
  UScript_KANNADA = 16,
  UScript_MALAYALAM = 17,
  UScript_SINHALA = 18,
  UScript_THAI = 19,
  UScript_LAO = 20,
  UScript_TIBETAN = 21,
  UScript_MYANMAR = 22,
  UScript_GEORGIAN = 23,
  UScript_HANGUL = 24,
  UScript_ETHIOPIC = 25,
  UScript_CHEROKEE = 26,
  UScript_CANADIAN_ABORIGINAL = 27,
  UScript_KHMER = 30,
  UScript_MONGOLIAN = 31,
  UScript_HIRAGANA = 32,
  UScript_KATAKANA = 33,
  UScript_BOPOMOFO = 34,
  UScript_HAN = 35,
  UScript_TAGALOG = 41,
  UScript_LIMBU = 45,
  UScript_NUM_SCRIPTS = 163,
};

#endif  // LEXORA_NLP_PREPROC_INTERNAL_UNICODE_SCRIPT_H_
