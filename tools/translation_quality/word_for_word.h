// The simplest translation a bilingual dictionary gives: every word replaced by the first
// translation its entry lists, everything else kept. A floor for the phrase-based road.
#ifndef LEXORA_TOOLS_TRANSLATION_QUALITY_WORD_FOR_WORD_H_
#define LEXORA_TOOLS_TRANSLATION_QUALITY_WORD_FOR_WORD_H_

#include <string>
#include <string_view>
#include <vector>

#include "tools/package_builder/freedict.h"

namespace lexora::translation_quality {

// Words joined with spaces, without a space before closing punctuation (", . ; : ! ? ) »
// ” ’ …") or after opening punctuation ("( « “ ‘ ¿ ¡"); plain double quotes open and close
// in turn.
std::string Detokenize(const std::vector<std::string>& words);

// The line's words (punctuation split off, quotes made plain) each looked up as written, then lower-cased;
// a word with an entry becomes its first translation (without the entry's sense number),
// the others stay. The first letter
// is capitalised when the line's is (ASCII and Latin-1 letters).
std::string WordForWord(const package_builder::DictdDictionary& dictionary, std::string_view line);

}  // namespace lexora::translation_quality

#endif  // LEXORA_TOOLS_TRANSLATION_QUALITY_WORD_FOR_WORD_H_
