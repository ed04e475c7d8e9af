// Splits compound words in the tokens of a segment ("Haustür" -> "Haus Tür") with the
// compound splitter built from the package's model. A split token keeps its own text and
// gets the parts, separated by spaces, as its replacement surface; with suffix annotations
// the parts are also recorded tagged as truncated members and the head.
//
// Configured once by Initialize, then read-only: one instance serves several threads.
#ifndef LEXORA_NLP_PREPROC_INTERNAL_PREPROC_DECOMPOUNDER_H_
#define LEXORA_NLP_PREPROC_INTERNAL_PREPROC_DECOMPOUNDER_H_

#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "nlp/morphology/compound_splitting/compound_splitter.h"
#include "nlp/preproc/internal/preproc_component.h"

namespace nlp {

inline constexpr char kTruncTag[] = "~~POS=TRUNC";
inline constexpr char kHeadCompTag[] = "~~POS=HEADCOMP";

class PreprocDecompounder : public PreprocComponent {
 public:
  PreprocDecompounder() = default;
  ~PreprocDecompounder() override = default;

  // A model that does not parse or is malformed, an unknown option or language, and a
  // specification without `model_spec` give INVALID_ARGUMENT: the model comes from the
  // package.
  absl::Status Initialize(std::string_view options) override;
  absl::Status Annotate(const ExtendedPreprocOptions& options,
                        const std::vector<AnnotatableSegment*>& segments) const override;

 private:
  bool use_suffix_annotations_ = false;
  bool activate_all_languages_ = true;
  std::set<i18n::languages::Language> activated_languages_;
  std::unique_ptr<CompoundSplitter> splitter_;
};

}  // namespace nlp

#endif  // LEXORA_NLP_PREPROC_INTERNAL_PREPROC_DECOMPOUNDER_H_
