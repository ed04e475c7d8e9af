// Tiny SentencePiece models for tests, trained in test set-up through a test-only module.
#ifndef LEXORA_NLP_SPM_SPM_TESTING_H_
#define LEXORA_NLP_SPM_SPM_TESTING_H_

#include <string>
#include <string_view>
#include <vector>

namespace lexora::spm::testing {

// Twenty short English lines.
const std::vector<std::string>& TestCorpus();

// A serialized model of `model_type` ("unigram" or "bpe") trained on `corpus`, or "" with
// *error set.
std::string TrainModel(std::string_view model_type, int vocab_size,
                       const std::vector<std::string>& corpus, std::string* error);

}  // namespace lexora::spm::testing

#endif  // LEXORA_NLP_SPM_SPM_TESTING_H_
