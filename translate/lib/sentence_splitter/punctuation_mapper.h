// Maps punctuation of many scripts to its ASCII counterpart, as the Chinese sentence
// breaker reads it.
#ifndef LEXORA_TRANSLATE_LIB_SENTENCE_SPLITTER_PUNCTUATION_MAPPER_H_
#define LEXORA_TRANSLATE_LIB_SENTENCE_SPLITTER_PUNCTUATION_MAPPER_H_

#include <string_view>

namespace translate::sentence_splitter {

class PunctuationMapper {
 public:
  // The replacement of one character (a UTF-8 string), or the character itself. The map
  // is built on first use; thread-safe.
  static std::string_view MapPunctuation(std::string_view s);
};

}  // namespace translate::sentence_splitter

#endif  // LEXORA_TRANSLATE_LIB_SENTENCE_SPLITTER_PUNCTUATION_MAPPER_H_
