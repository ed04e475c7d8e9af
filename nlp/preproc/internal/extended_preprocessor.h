// A chain of pre-processing components built by name from one specification text: a list of
// entries "ClassName/short_name:key=value:...", each ending with ",". A value written
// "#BINDATA#" + decimal length + ":" is followed by exactly that many raw bytes.
#ifndef LEXORA_NLP_PREPROC_INTERNAL_EXTENDED_PREPROCESSOR_H_
#define LEXORA_NLP_PREPROC_INTERNAL_EXTENDED_PREPROCESSOR_H_

#include <string_view>

namespace nlp {

class ExtendedPreprocessor {
 public:
  ExtendedPreprocessor(std::string_view preproc_spec, std::string_view, std::string_view,
                       std::string_view, bool use_shared_factory, bool);
  ExtendedPreprocessor(const ExtendedPreprocessor&) = delete;
  ExtendedPreprocessor& operator=(const ExtendedPreprocessor&) = delete;
};

}  // namespace nlp

#endif  // LEXORA_NLP_PREPROC_INTERNAL_EXTENDED_PREPROCESSOR_H_
