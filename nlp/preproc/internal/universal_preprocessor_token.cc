/*
 * Prints tokens as tab-separated fields and cuts text at blanks into tokens whose offsets count
 * from each piece's own start.
 */
#include "nlp/preproc/internal/universal_preprocessor_token.h"

namespace nlp::universal_preprocessor {

std::ostream& operator<<(std::ostream& out, const Token& token) {
  return out << token.text << '\t' << token.begin << '\t' << token.end << '\t'
             << (token.is_fixed ? "true" : "false");
}

void TextToTokens(std::string_view text, std::vector<Token>* tokens) {
  size_t start = 0;
  while (start < text.size()) {
    // Without a further blank, find gives npos and min turns it into the text's end.
    const size_t stop = std::min(text.find(' ', start), text.size());
    if (stop > start) tokens->emplace_back(std::string(text.substr(start, stop - start)));
    start = stop + 1;
  }
}

}  // namespace nlp::universal_preprocessor
