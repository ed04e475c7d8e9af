// Feature functions over sentences for the framework's tests, registered by test_features.cc:
//
//   "test-word-length(max=M)"  min(word length in bytes, M), M = 3 by default; domain M + 1
//   "test-first-byte"          0 letter, 1 digit, 2 anything else, read from a workspace that
//                              Preprocess fills; kNone outside the sentence; domain 3.
//                              digits_as_other=true counts digits as "anything else".
//   "test-offset(n)"           a locator moving the focus by n tokens
#ifndef LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_TEST_FEATURES_H_
#define LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_TEST_FEATURES_H_

#include <atomic>
#include <string>
#include <vector>

#include "nlp/pelk/components/common/mobile/sentence.pb.h"

namespace nlp_pelk::mobile::testing {

// How often "test-first-byte" filled its workspace, across all instances.
extern std::atomic<int> first_byte_workspace_fills;

// A sentence of the given words separated by single blanks.
Sentence MakeSentence(const std::vector<std::string>& words);

}  // namespace nlp_pelk::mobile::testing

#endif  // LEXORA_NLP_PELK_COMPONENTS_COMMON_MOBILE_TEST_FEATURES_H_
