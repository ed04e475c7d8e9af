// Converts the text of every token between simplified and traditional Chinese script.
//
// Configured once by Initialize, then read-only: one instance serves several threads.
#ifndef LEXORA_NLP_PREPROC_INTERNAL_PREPROC_C2C_H_
#define LEXORA_NLP_PREPROC_INTERNAL_PREPROC_C2C_H_

#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "i18n/cjk/c2c/base/c2c_converter.h"
#include "i18n/languages/internal/languages.pb.h"
#include "nlp/preproc/internal/preproc_component.h"

namespace nlp {

class PreprocC2C : public PreprocComponent {
 public:
  PreprocC2C() { mode_ = PREPROC_TOKENIZE; }
  ~PreprocC2C() override = default;

  absl::Status Initialize(std::string_view options) override;
  absl::Status Tokenize(const ExtendedPreprocOptions& options,
                        const std::vector<TokenizableSegment*>& segments) const override;

 private:
  // Empty means every language.
  std::set<i18n::languages::Language> active_languages_;
  int direction_ = 0;  // 0 until set, else a C2CDirection
  std::unique_ptr<C2CConverter> converter_;
};

}  // namespace nlp

#endif  // LEXORA_NLP_PREPROC_INTERNAL_PREPROC_C2C_H_
