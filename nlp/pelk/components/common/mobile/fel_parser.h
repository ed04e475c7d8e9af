// Parser of the feature specification language, for example
//
//   offset(-2).char-bigram offset(-1).char-bigram char-bigram  # bigrams around the focus
//
// A feature is a type name, an optional parameter list "(argument, name=value, ...)", an
// optional ":name" and optional nested features, either ".feature" or "{ features }".
// Specifications come from model data, so every syntax error is a status.
// A parser is used by one thread at a time.
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_FEL_PARSER_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_FEL_PARSER_H_

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "nlp/pelk/components/common/mobile/feature_descriptors.h"

namespace nlp_pelk::mobile {

class FELParser {
 public:
  // Parses the whole specification into `result`, appending its top-level features. On a
  // syntax error returns InvalidArgument with the report
  //   "Error in feature model, line L, position P: <message>\n    <line so far> <--HERE"
  // and `result` keeps what was added before the error.
  absl::Status Parse(std::string_view source, FeatureExtractorDescriptor* result);

 private:
  enum ItemType { END, NAME, NUMBER, STRING, CHAR };

  // Deeper nesting is refused rather than recursed into (hostile model data).
  static constexpr int kMaxNestingDepth = 64;

  absl::Status NextItem();
  absl::Status ParseFeature(FeatureFunctionDescriptor* result, int depth);
  absl::Status ParseParameter(FeatureFunctionDescriptor* result);
  absl::Status Error(std::string_view message) const;
  bool IsChar(char c) const { return item_type_ == CHAR && item_text_.size() == 1 && item_text_[0] == c; }
  bool AtEnd() const { return pos_ >= source_.size(); }
  // The byte at the read position; 0 at the end.
  char Current() const { return AtEnd() ? '\0' : source_[pos_]; }
  void Advance();

  std::string_view source_;
  size_t pos_ = 0;
  size_t line_start_ = 0;
  int line_number_ = 1;
  size_t item_start_ = 0;
  int item_line_number_ = 1;
  ItemType item_type_ = END;
  std::string item_text_;
};

}  // namespace nlp_pelk::mobile

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_FEL_PARSER_H_
