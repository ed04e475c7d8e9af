// Shared tests and conventions of post-processing: punctuation and lower-case starts, and
// the separator and flag annotations through which post-processing reads and writes
// spacing on nlp::Segment messages. Everything here is stateless and thread-safe.
#ifndef LEXORA_NLP_POSTPROC_POSTPROC_UTILITIES_H_
#define LEXORA_NLP_POSTPROC_POSTPROC_UTILITIES_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "nlp/preproc/internal/preproc_text.h"
#include "nlp/segment/segment.pb.h"

namespace nlp {

// How one segment token (with its legacy token, when there is one) asks to be separated
// from its neighbours.
struct UserOutputToken {
  UserOutputToken() = default;
  // Reads the token's annotations; legacy_or_null supplies the spacing flags and the
  // output text of the older text model.
  UserOutputToken(const ::Token* legacy_or_null, const nlp::Token& token, int index);

  bool no_separator_after = false;       // annotation POSTPROC_ATTACH_TO_NEXT_TOKEN
  bool legacy_attached_to_next = false;
  bool separator_before_given = false;   // annotation POSTPROC_HAS_PRECEDING_SPACE
  bool legacy_space_before = false;
  std::string separator = " ";
  int32_t rift_group = -1;
  int32_t index = 0;
  std::string user_output;
};

class PostprocUtilities {
 public:
  inline static constexpr char kDefaultSeparator[] = " ";

  // ASCII sentence marks, the Arabic and CJK commas and stops (also between blanks), and
  // single characters of the quote and bracket classes.
  static bool IsPunctuation(std::string_view text);
  // The first character is in U+10A0..U+10FF or U+2D00..U+2D2F.
  static bool IsGeorgian(const char* text);
  // After leading ASCII blanks and punctuation, the first character is a lower-case letter
  // (Georgian, which has no case in running text, never counts).
  static bool StartsWithLowerCase(std::string_view text);

  static std::string GetDefaultSeparator() { return kDefaultSeparator; }
  static bool IsDefaultSeparator(std::string_view separator) { return separator == " "; }
  static std::string GetSeparator(const UserOutputToken& left, const UserOutputToken& right);
  static std::string GetSeparator(const nlp::Token& left, const nlp::Token& right);
  // REQUIRES: left != nullptr, right != nullptr.
  static void SetSeparator(std::string_view separator, nlp::Token* left, nlp::Token* right);

  static bool IsPartialSentence(const nlp::Segment& segment);
  // REQUIRES: segment != nullptr.
  static void SetPartialSentence(bool value, nlp::Segment* segment);
  static bool IsTitleOrHeadline(const nlp::Segment& segment);
  // REQUIRES: segment != nullptr.
  static void SetTitleOrHeadline(bool value, nlp::Segment* segment);
};

namespace legacy_postproc {

// Headline capitalisation of text units: every word but the small ones ("a", "of", "the",
// ...) gets its first character upper-cased; so does the first word, and a small word
// that ends the title.
class TitleCase {
 public:
  bool Process(PreProcText* pptext) const;
  void ProcessTextUnit(TextUnit* unit) const;
};

}  // namespace legacy_postproc
}  // namespace nlp

#endif  // LEXORA_NLP_POSTPROC_POSTPROC_UTILITIES_H_
