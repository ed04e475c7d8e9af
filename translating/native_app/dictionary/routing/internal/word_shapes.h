// Tests of a word's shape that the decoding road's rules share: where a sentence ends, and
// the capitals of Latin-1 letters as UTF-8 writes them.
#ifndef LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_ROUTING_INTERNAL_WORD_SHAPES_H_
#define LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_ROUTING_INTERNAL_WORD_SHAPES_H_

#include <string_view>

namespace translating::native_app::mergeddict {

// Whether a word of its own ends a sentence: ".", "?", "!" and runs of them, or "…" (an
// abbreviation's point stays on its word).
inline bool EndsSentence(std::string_view word) {
  return word == "…" ||
         (!word.empty() && word.find_first_not_of(".?!") == std::string_view::npos);
}

// Whether the two bytes `lead` and `next` are the UTF-8 of a Latin-1 capital ("Ä", "Ñ",
// not "×"), whose lower case is `next` + 0x20 after the same lead.
inline bool IsLatin1Capital(unsigned char lead, unsigned char next) {
  return lead == 0xC3 && next >= 0x80 && next <= 0x9E && next != 0x97;
}

}  // namespace translating::native_app::mergeddict

#endif  // LEXORA_TRANSLATING_NATIVE_APP_DICTIONARY_ROUTING_INTERNAL_WORD_SHAPES_H_
