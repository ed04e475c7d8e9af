// Cuts every piece of a segment whose length in sub-word tokens exceeds a budget into
// consecutive sub-segments that fit it. Tokens are counted by running an inner to-do list
// (ending in a sub-word tokenizer in annotate mode) over a copy of the piece; cuts fall
// between words, and a word that alone is too long is halved by characters until each
// part fits.
//
// Configured once by Initialize; Split is const and may run on several threads at once.
#ifndef LEXORA_NLP_PREPROC_BREVANE_PREPROC_SUBSENTENCE_SPLITTER_H_
#define LEXORA_NLP_PREPROC_BREVANE_PREPROC_SUBSENTENCE_SPLITTER_H_

#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "base/thread_pool.h"
#include "nlp/preproc/brevane/brevane_light.h"
#include "nlp/preproc/internal/preproc_component.h"

namespace nlp {

class PreprocSubSentenceSplitter : public PreprocComponent {
 public:
  PreprocSubSentenceSplitter() { mode_ = PREPROC_SPLIT; }
  ~PreprocSubSentenceSplitter() override;

  // Option and budget errors are INVALID_ARGUMENT: specifications come from packages.
  absl::Status Initialize(std::string_view options) override;
  absl::Status Split(const ExtendedPreprocOptions& options,
                     SplittableSegment* segment) const override;

  // The inner to-do list for a call.
  absl::StatusOr<std::string> GetToDo(const ExtendedPreprocOptions& options) const;
  // Byte offsets, within `text`, of the ends of its sub-segments; empty when it fits.
  absl::StatusOr<std::list<int>> SplitSegment(const BrevaneLight& brevane,
                                              const ExtendedPreprocOptions& options,
                                              std::string_view text) const;
  static int GetNumTokens(std::string_view text);

 private:
  absl::StatusOr<int> Budget(const ExtendedPreprocOptions& options, int offset) const;
  absl::Status ApplyBrevane(const BrevaneLight& brevane, const ExtendedPreprocOptions& options,
                            std::string_view text, std::string_view todo,
                            std::vector<Segment>* segments) const;
  // The inner list's single result segment for `text`.
  absl::StatusOr<Segment> RunInner(const BrevaneLight& brevane,
                                   const ExtendedPreprocOptions& options, std::string_view text,
                                   std::string_view todo) const;
  absl::StatusOr<int> CombineTokensToSegment(const Segment& segment, int budget, int i,
                                             std::list<int>* offsets) const;
  absl::Status SplitLongToken(const BrevaneLight& brevane, const ExtendedPreprocOptions& options,
                              std::string_view text, const Token& word, std::string_view todo,
                              int budget, std::list<int>* offsets) const;

  bool get_todo_from_options_ = true;
  bool skip_in_training_ = false;
  bool strict_ = false;
  int32_t max_length_ = std::numeric_limits<int32_t>::max();
  int32_t max_length_offset_ = 0;
  int32_t predecessor_cost_offset_ = 0;
  int32_t successor_cost_offset_ = 0;
  std::string todo_;
  std::unique_ptr<BrevaneLight> brevane_;
  std::unique_ptr<lexora::ThreadPool> thread_pool_;
};

}  // namespace nlp

#endif  // LEXORA_NLP_PREPROC_BREVANE_PREPROC_SUBSENTENCE_SPLITTER_H_
