#include "translate/lib/sentence_splitter/sentence_splitter.h"

namespace translate::sentence_splitter {

// Until the splitter's punctuation rules join the build, a text is one sentence.
void SentenceSplitter::BreakTextWithStringPiece(std::string_view text,
                                                i18n::languages::Language /*language*/,
                                                std::vector<std::string_view>* sentences) {
  sentences->clear();
  if (!text.empty()) sentences->push_back(text);
}

}  // namespace translate::sentence_splitter
