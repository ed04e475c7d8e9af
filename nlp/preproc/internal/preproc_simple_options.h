// What the simple pre-processing components share: reading option values the way every
// one of them reads them, the "mode" option, and the per-call inference gate.
#ifndef LEXORA_NLP_PREPROC_INTERNAL_PREPROC_SIMPLE_OPTIONS_H_
#define LEXORA_NLP_PREPROC_INTERNAL_PREPROC_SIMPLE_OPTIONS_H_

#include <optional>
#include <string_view>

#include "nlp/preproc/internal/extended_preproc_options.h"
#include "nlp/preproc/internal/preproc_component.h"

namespace nlp::preproc_options {

// "true"/"false", "t"/"f", "yes"/"no", "y"/"n", "1"/"0" in any letter case.
std::optional<bool> ParseBool(std::string_view value);
// Base 10, the whole value.
std::optional<int> ParseInt(std::string_view value);
// A decimal number, the whole value.
std::optional<float> ParseFloat(std::string_view value);
// "ANNOTATE" or "TOKENIZE" in any letter case.
std::optional<PreprocComponentProcessMode> ParseMode(std::string_view value);

// The call runs for inference: `inference_mode` or its older name `apply_operation`.
inline bool IsInferenceMode(const ExtendedPreprocOptions& options) {
  return options.inference_mode || options.apply_operation;
}

inline constexpr char kApplyOperationRenamed[] =
    "Option 'apply_operation' has been renamed 'inference_mode'";
inline constexpr char kSkipOperationRenamed[] =
    "Option 'skip_operation' has been renamed 'skip_in_training'";

}  // namespace nlp::preproc_options

#endif  // LEXORA_NLP_PREPROC_INTERNAL_PREPROC_SIMPLE_OPTIONS_H_
