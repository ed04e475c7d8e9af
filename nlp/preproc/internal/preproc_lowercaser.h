// Lower-cases token texts by the case rules of the segment's language (Turkish dotless i,
// German sharp s, ...), for models trained on lower-cased text. Outside inference mode it
// can lower-case a random share of the tokens only, to augment training data.
//
// Configured once by Initialize, then read-only: one instance serves several threads (the
// random generator belongs to each call).
#ifndef LEXORA_NLP_PREPROC_INTERNAL_PREPROC_LOWERCASER_H_
#define LEXORA_NLP_PREPROC_INTERNAL_PREPROC_LOWERCASER_H_

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "i18n/languages/internal/languages.pb.h"
#include "nlp/preproc/internal/preproc_component.h"

struct UCaseMap;

namespace nlp {

class PreprocLowercaser : public PreprocComponent {
 public:
  // One ICU case map for the locale of a language's code; the case map is null when ICU
  // cannot open it.
  class LowerCaseConverter {
   public:
    explicit LowerCaseConverter(i18n::languages::Language language);
    ~LowerCaseConverter();
    LowerCaseConverter(const LowerCaseConverter&) = delete;
    LowerCaseConverter& operator=(const LowerCaseConverter&) = delete;

    absl::StatusOr<std::string> ToLower(std::string_view text) const;

   private:
    UCaseMap* casemap_ = nullptr;
  };

  PreprocLowercaser();
  ~PreprocLowercaser() override;
  PreprocLowercaser(const PreprocLowercaser&) = delete;
  PreprocLowercaser& operator=(const PreprocLowercaser&) = delete;

  absl::Status Initialize(std::string_view options) override;
  absl::Status InitializeCaseConverters(std::string_view activate_languages);
  absl::Status Tokenize(const ExtendedPreprocOptions& options,
                        const std::vector<TokenizableSegment*>& segments) const override;

 private:
  float proportion_train_ = 1.0f;
  bool skip_in_inference_ = false;
  const std::set<i18n::languages::Language> excluded_languages_;
  // The language's converter, opened on its first text: a load set up this step for every
  // language, and opening their case maps cost more than the rest of the step's set-up.
  const LowerCaseConverter& ConverterOf(int value) const;
  void DeleteConverters();

  // Indexed by Language value: whether the language is lower-cased, and its converter once
  // opened (null before).
  std::vector<bool> active_;
  std::unique_ptr<std::atomic<LowerCaseConverter*>[]> converters_;
};

}  // namespace nlp

#endif  // LEXORA_NLP_PREPROC_INTERNAL_PREPROC_LOWERCASER_H_
