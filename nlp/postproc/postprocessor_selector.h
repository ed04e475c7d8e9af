// Chooses the post-processor of a translated sentence by its target language and runs it.
// Every language of the language table has one post-processing component (eight of the
// nine registered ones are chosen by some language); the components live in the
// process-wide PostprocComponentFactory.
//
// Thread safety: the selector has no mutable state; it is built once under a once-only
// guard (which creates every component) and may then be used from any thread.
#ifndef LEXORA_NLP_POSTPROC_POSTPROCESSOR_SELECTOR_H_
#define LEXORA_NLP_POSTPROC_POSTPROCESSOR_SELECTOR_H_

#include <string>
#include <string_view>

#include "absl/status/status.h"
#include "i18n/languages/internal/languages.pb.h"
#include "nlp/preproc/internal/preproc_text.h"

namespace nlp::legacy_postproc {

class PostProcessorSelector {
 public:
  // The process-wide selector. It makes each language's component in the component
  // factory when the language's first text comes.
  static const PostProcessorSelector& GetSingletonPostProcessorSelector();

  // The registered component name for a language ("LatinPostprocessor" unless the
  // language has a script post-processor of its own).
  static const char* ComponentNameForLanguage(i18n::languages::Language language);
  // "<Component>/<LanguageCode>:language=<LanguageName>".
  static std::string ComponentSpecForLanguage(i18n::languages::Language language);

  // Replaces *pptext by target_text (units at tabs, tokens at blanks), then PostProcess.
  absl::Status PostProcessString(const i18n::languages::Language& language,
                                 std::string_view target_text, std::string_view source_text,
                                 bool is_partial_sentence, bool is_title_or_headline,
                                 PreProcText* pptext) const;
  // Post-processes the tokens of *pptext in place. INVALID_ARGUMENT for a null text or a
  // language without a component. A component that changes the number of tokens gives
  // INTERNAL "Postprocessing changed the number of tokens." (and a report in the log that
  // names lengths and counts, never text).
  absl::Status PostProcess(const i18n::languages::Language& language,
                           std::string_view source_text, bool is_partial_sentence,
                           bool is_title_or_headline, PreProcText* pptext) const;

 private:
  PostProcessorSelector();
};

}  // namespace nlp::legacy_postproc

#endif  // LEXORA_NLP_POSTPROC_POSTPROCESSOR_SELECTOR_H_
