// Gives a short segment that does not end in punctuation a sentence-final mark in the
// script of its language, so that a model trained on sentences sees one, and flags the
// segment with HAS_PERIOD_TRICK so that later steps know the user did not type it.
//
// Configured once by Initialize, then read-only: one instance serves several threads.
#ifndef LEXORA_NLP_PREPROC_INTERNAL_PREPROC_ADD_PERIOD_H_
#define LEXORA_NLP_PREPROC_INTERNAL_PREPROC_ADD_PERIOD_H_

#include <string>
#include <string_view>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "nlp/preproc/internal/preproc_component.h"

namespace nlp {

class PreprocAddPeriod : public PreprocComponent {
 public:
  PreprocAddPeriod();
  ~PreprocAddPeriod() override = default;

  absl::Status Initialize(std::string_view options) override;
  absl::Status Tokenize(const ExtendedPreprocOptions& options,
                        const std::vector<TokenizableSegment*>& segments) const override;
  absl::Status Annotate(const ExtendedPreprocOptions& options,
                        const std::vector<AnnotatableSegment*>& segments) const override;

  // Whether the text, past trailing white space, ends in a punctuation character (general
  // category P). All white space counts as ending in punctuation; "" does not.
  bool EndsWithPunctuation(std::string_view text) const;

 private:
  // Whether the call proceeds past the training and multi-segment gates.
  bool PassesGate(const ExtendedPreprocOptions& options, size_t num_segments) const;
  template <typename SegmentView>
  absl::Status AddPeriod(std::string_view language, SegmentView* segment) const;

  int max_sent_len_ = 5;
  bool ignore_punct_sequences_ = false;
  bool use_wpm_tokens_ = false;
  bool skip_for_multi_segments_ = false;
  bool skip_in_training_ = false;
  absl::flat_hash_map<std::string, std::string> final_marks_;
};

}  // namespace nlp

#endif  // LEXORA_NLP_PREPROC_INTERNAL_PREPROC_ADD_PERIOD_H_
