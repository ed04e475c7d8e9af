// The ICANN section of the Public Suffix List, generated at build time from the system's
// copy of the list (see gen_public_suffix.cmake): one rule per line, internationalised
// names in UTF-8. The text begins with an empty line and ends with a line break.
#ifndef LEXORA_NLP_PREPROC_UPP2_PUBLIC_SUFFIX_DATA_H_
#define LEXORA_NLP_PREPROC_UPP2_PUBLIC_SUFFIX_DATA_H_

#include <cstddef>

namespace nlp::universal_preprocessor {

extern const char kIcannSuffixData[];
// Bytes of kIcannSuffixData, without the terminating NUL.
extern const size_t kIcannSuffixDataSize;
// Rules (non-empty lines) of kIcannSuffixData.
extern const int kIcannSuffixRuleCount;

}  // namespace nlp::universal_preprocessor

#endif  // LEXORA_NLP_PREPROC_UPP2_PUBLIC_SUFFIX_DATA_H_
