// Tells a multilingual model which language to translate into: puts the meta token
// "<2" + target code + ">" in front of the first non-empty segment. The code comes with
// each call under ExtendedPreprocOptions::k2xx.
//
// Configured once by Initialize, then read-only: one instance serves several threads.
#ifndef LEXORA_NLP_PREPROC_INTERNAL_PREPROC_ADD_TRG_LANG_TOKEN_H_
#define LEXORA_NLP_PREPROC_INTERNAL_PREPROC_ADD_TRG_LANG_TOKEN_H_

#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "nlp/preproc/internal/preproc_component.h"

namespace nlp {

class PreprocAddTrgLangToken : public PreprocComponent {
 public:
  PreprocAddTrgLangToken() { mode_ = PREPROC_TOKENIZE; }
  ~PreprocAddTrgLangToken() override = default;

  absl::Status Initialize(std::string_view options) override;
  absl::Status Tokenize(const ExtendedPreprocOptions& options,
                        const std::vector<TokenizableSegment*>& segments) const override;

 private:
  bool skip_in_training_ = false;
  // Older models were trained with "tl" for Filipino and "jw" for Javanese.
  bool enforce_backward_compatible_language_code_ = true;
  bool strict_ = false;
};

}  // namespace nlp

#endif  // LEXORA_NLP_PREPROC_INTERNAL_PREPROC_ADD_TRG_LANG_TOKEN_H_
