// Helpers of the universal preprocessor that are not steps.
#ifndef LEXORA_NLP_PREPROC_UPP2_UPP2_UTILITIES_H_
#define LEXORA_NLP_PREPROC_UPP2_UPP2_UTILITIES_H_

#include <cstdint>

#include "absl/container/flat_hash_map.h"
#include "i18n/langid/unicode/unicode_script.h"

namespace nlp::universal_preprocessor {

class UPP2Utilities {
 public:
  // Number of entries of GetScriptEnumMap().
  static constexpr int kScriptBackMappingSize = 4484;

  // The code points whose script the preprocessor keeps at its pre-Unicode-8.0 value,
  // with that value. Built anew on every call from a compiled-in range table; keeps
  // nothing, so it may run on several threads at once.
  static absl::flat_hash_map<int32_t, UnicodeScript> GetScriptEnumMap();
};

}  // namespace nlp::universal_preprocessor

#endif  // LEXORA_NLP_PREPROC_UPP2_UPP2_UTILITIES_H_
