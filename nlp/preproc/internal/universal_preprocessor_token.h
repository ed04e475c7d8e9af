// The token of the universal preprocessor: a text with byte offsets into the text the
// tokens were made from.
#ifndef LEXORA_NLP_PREPROC_INTERNAL_UNIVERSAL_PREPROCESSOR_TOKEN_H_
#define LEXORA_NLP_PREPROC_INTERNAL_UNIVERSAL_PREPROCESSOR_TOKEN_H_

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nlp::universal_preprocessor {

struct Token {
  Token() = default;
  explicit Token(std::string text, bool is_fixed = false)
      : text(std::move(text)), is_fixed(is_fixed), end(static_cast<int32_t>(this->text.size())) {}
  Token(std::string text, bool is_fixed, int32_t begin)
      : text(std::move(text)),
        is_fixed(is_fixed),
        begin(begin),
        end(begin + static_cast<int32_t>(this->text.size())) {}
  Token(std::string text, bool is_fixed, int32_t begin, int32_t end)
      : text(std::move(text)), is_fixed(is_fixed), begin(begin), end(end) {}

  int32_t GetBegin() const { return begin; }
  int32_t GetEnd() const { return end; }

  bool operator==(const Token&) const = default;

  std::string text;
  // Later universal-preprocessor steps leave a fixed token whole.
  bool is_fixed = false;
  // Byte offsets, end exclusive.
  int32_t begin = 0;
  int32_t end = 0;
};

// Text, tab, begin, tab, end, tab, "true" or "false".
std::ostream& operator<<(std::ostream& out, const Token& token);

// Appends one Token(piece) per non-empty piece of `text` between blanks (U+0020 only).
// The offsets of each token are 0 and the piece's length, not its place in the text.
void TextToTokens(std::string_view text, std::vector<Token>* tokens);

}  // namespace nlp::universal_preprocessor

#endif  // LEXORA_NLP_PREPROC_INTERNAL_UNIVERSAL_PREPROCESSOR_TOKEN_H_
