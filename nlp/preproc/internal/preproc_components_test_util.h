// Helpers for the tests of the named pre-processing components.
#ifndef LEXORA_NLP_PREPROC_INTERNAL_PREPROC_COMPONENTS_TEST_UTIL_H_
#define LEXORA_NLP_PREPROC_INTERNAL_PREPROC_COMPONENTS_TEST_UTIL_H_

#include <string>
#include <string_view>
#include <vector>

#include "absl/status/statusor.h"
#include "nlp/preproc/internal/preproc_component.h"
#include "nlp/preproc/internal/preproc_segment.h"
#include "nlp/preproc/internal/preproc_utilities.h"
#include "nlp/segment/segment.pb.h"

namespace nlp::testing {

// Owns segments made from texts (tokens cut at blanks) and the views over them.
class Segments {
 public:
  explicit Segments(const std::vector<std::string>& texts) : segments_(texts.size()) {
    for (size_t i = 0; i < texts.size(); ++i) {
      PreprocUtilities::ConvertTextToSegment(texts[i], &segments_[i], false, false, " ");
    }
    for (Segment& segment : segments_) {
      tokenizable_.emplace_back(&segment);
      annotatable_.emplace_back(&segment);
    }
    for (size_t i = 0; i < segments_.size(); ++i) {
      tokenizable_pointers_.push_back(&tokenizable_[i]);
      annotatable_pointers_.push_back(&annotatable_[i]);
    }
  }
  Segments(const Segments&) = delete;
  Segments& operator=(const Segments&) = delete;

  const std::vector<TokenizableSegment*>& tokenizable() const { return tokenizable_pointers_; }
  const std::vector<AnnotatableSegment*>& annotatable() const { return annotatable_pointers_; }
  Segment& segment(size_t i) { return segments_[i]; }

  // The token surfaces of segment i.
  std::vector<std::string> Surfaces(size_t i = 0) const {
    std::vector<std::string> out;
    for (const Token& token : segments_[i].tokens()) out.push_back(token.surface());
    return out;
  }
  // The tokens of segment i as later stages render them (annotations applied).
  std::vector<std::string> Rendered(size_t i = 0) const {
    std::vector<std::string> out;
    for (const Token& token : segments_[i].tokens()) {
      out.push_back(PreprocUtilities::GetRearrangedSurface(token));
    }
    return out;
  }

 private:
  std::vector<Segment> segments_;
  std::vector<TokenizableSegment> tokenizable_;
  std::vector<AnnotatableSegment> annotatable_;
  std::vector<TokenizableSegment*> tokenizable_pointers_;
  std::vector<AnnotatableSegment*> annotatable_pointers_;
};

// Runs the component's operation of its phase.
inline absl::Status Run(const PreprocComponent& component, const ExtendedPreprocOptions& options,
                        Segments* segments) {
  if (component.GetMode() == PREPROC_ANNOTATE) {
    return component.Annotate(options, segments->annotatable());
  }
  return component.Tokenize(options, segments->tokenizable());
}

}  // namespace nlp::testing

#endif  // LEXORA_NLP_PREPROC_INTERNAL_PREPROC_COMPONENTS_TEST_UTIL_H_
