// The abbreviation list compiled into the sentence splitter: one "<language> <entry>"
// line per entry (fields separated by blanks or tabs), "#" lines are comments. The list is
// abbreviation_data.txt, written by generate_abbreviation_data.py and compiled in as data.
#ifndef LEXORA_TRANSLATE_LIB_SENTENCE_SPLITTER_ABBREVIATION_DATA_H_
#define LEXORA_TRANSLATE_LIB_SENTENCE_SPLITTER_ABBREVIATION_DATA_H_

#include <string_view>

namespace translate::sentence_splitter {

std::string_view AbbreviationData();

}  // namespace translate::sentence_splitter

#endif  // LEXORA_TRANSLATE_LIB_SENTENCE_SPLITTER_ABBREVIATION_DATA_H_
