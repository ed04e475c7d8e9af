// Breaks running text into sentences.
#ifndef LEXORA_TRANSLATE_LIB_SENTENCE_SPLITTER_SENTENCE_SPLITTER_H_
#define LEXORA_TRANSLATE_LIB_SENTENCE_SPLITTER_SENTENCE_SPLITTER_H_

#include <string_view>
#include <vector>

#include "i18n/languages/internal/languages.pb.h"

namespace translate::sentence_splitter {

class SentenceSplitter {
 public:
  // The sentences of text, in text order, as views into it.
  static void BreakTextWithStringPiece(std::string_view text, i18n::languages::Language language,
                                       std::vector<std::string_view>* sentences);
};

}  // namespace translate::sentence_splitter

#endif  // LEXORA_TRANSLATE_LIB_SENTENCE_SPLITTER_SENTENCE_SPLITTER_H_
