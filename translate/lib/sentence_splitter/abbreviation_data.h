// The abbreviation list compiled into the sentence splitter: one "<language> <entry>"
// line per entry (fields separated by blanks or tabs), "#" lines are comments.
#ifndef LEXORA_TRANSLATE_LIB_SENTENCE_SPLITTER_ABBREVIATION_DATA_H_
#define LEXORA_TRANSLATE_LIB_SENTENCE_SPLITTER_ABBREVIATION_DATA_H_

namespace translate::sentence_splitter {

extern const char abbreviation_data[];

}  // namespace translate::sentence_splitter

#endif  // LEXORA_TRANSLATE_LIB_SENTENCE_SPLITTER_ABBREVIATION_DATA_H_
