// Small rewriters of text in particular scripts, without state; each may run on any
// thread. Texts are UTF-8 and matched by exact bytes.
#ifndef LEXORA_NLP_PREPROC_INTERNAL_SCRIPT_NORMALIZERS_H_
#define LEXORA_NLP_PREPROC_INTERNAL_SCRIPT_NORMALIZERS_H_

#include <string>
#include <string_view>

#include "text/normalize/normalize_utf8.h"

// Tamil writes a word's final consonant doubled (with virama) before a word that begins
// with the same consonant; the normalised form drops the doubling from the first word.
class TamilPreProcessor {
 public:
  // Four "ending:next-word beginning" pairs separated by ",".
  static const char kTamilDropJoinSuffixes[];

  // Writes into *output (cleared first) the words of `input` (split at spaces, empty
  // pieces dropped) joined by single spaces, each word but the last stripped of the first
  // listed ending it has when the next word begins with the ending's partner. Returns true.
  static bool ApplyTamilNormalization(const std::string& input, std::string* output);
};

namespace nlp {

// `text` with the Ethiopic section mark, wordspace and paragraph separator (U+1360,
// U+1361, U+1368) each replaced by three spaces, so byte lengths stay.
std::string ReplaceEthiopicChars(std::string_view text);

// Rewrites the five Malayalam chillu letters written as consonant, virama and zero-width
// joiner as the atomic chillu code points (U+0D7A..U+0D7E). When `offset_map` is not null,
// it then maps the text it mapped from before to the rewritten text.
// REQUIRES: *s is structurally valid UTF-8.
void NormalizeMalayalamChilluEncoding(std::string* s, OffsetMap* offset_map);

// Replaces every occurrence of `from` in *s (left to right, not overlapping) by `to`. When
// `offset_map` is not null and something was replaced, it is composed with the edit, which
// records each occurrence as an insertion of `to` followed by a deletion of `from`; its
// previous content must map to *s (an empty map stands for "no edit yet"). An empty `from`
// changes nothing.
// REQUIRES: s != nullptr.
void GlobalReplaceWithOffsetMap(std::string_view from, std::string_view to, std::string* s,
                                OffsetMap* offset_map);

}  // namespace nlp

#endif  // LEXORA_NLP_PREPROC_INTERNAL_SCRIPT_NORMALIZERS_H_
